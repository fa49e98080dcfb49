// A second window through "win.open": it loads the page, answers scripts
// run in it, hears only its own events, and closes through "win.close".
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, tries = 300) {
  for (let i = 0; i < tries; i++) {
    const v = await fn();
    if (v) return v;
    await sleep(100);
  }
  throw new Error('timed out: ' + what);
}
const opened = await window.__call('win.open', { loc: 'vl:home' });
if (!opened.ok) throw new Error('win.open: ' + JSON.stringify(opened));
const id = opened.data.winId;
if (id !== 2) throw new Error('second window id ' + id);
await until('window 2 loaded', async () => {
  const w = await window.__call('test.windows', {});
  return w.ok && w.data.windows.some((x) => x.winId === id && x.loaded);
});
await until('window 2 ready', async () => {
  const r = await window.__call('test.callIn', { winId: id, body: 'return window.__ready === true ? "yes" : "no";' });
  return r.ok && r.data.result === 'yes';
});
const r = await window.__call('test.callIn', { winId: id, body: 'return (await window.__call("app.init")).ok ? "init" : "no";' });
if (!r.ok) throw new Error('callIn: ' + JSON.stringify(r));
// An event for window 2 reaches its page and no other.
const marker = 'file://' + window.__init.data.home + '/.vostrel-fixture';
const dropped = await window.__call('test.drop', { winId: id, urls: [marker], x: 3, y: 4 });
if (!dropped.ok) throw new Error('test.drop: ' + JSON.stringify(dropped));
await until('drop.external in window 2', async () => {
  const e = await window.__call('test.callIn', {
    winId: id,
    body: 'return JSON.stringify(window.__events.filter((e) => e.ev === "drop.external"));',
  });
  return e.ok && JSON.parse(e.data.result).length === 1;
});
if (window.__events.some((e) => e.ev === 'drop.external')) throw new Error('window 1 got window 2\'s event');
const missing = await window.__call('test.callIn', { winId: 9, body: 'return 1' });
if (missing.ok || missing.error.detail !== '창 9 이 없다') throw new Error('callIn 9: ' + JSON.stringify(missing));
await window.__call('test.callIn', { winId: id, body: 'window.__call("win.close"); return "closing";' });
await until('window 2 gone', async () => {
  const w = await window.__call('test.windows', {});
  return w.ok && w.data.windows.length === 1 && w.data.windows[0].winId === 1;
});
await until('window 2 web view released', async () => {
  const w = await window.__call('test.windows', {});
  return w.ok && w.data.released === 1;
});
return 'windows ok';
