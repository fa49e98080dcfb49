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
const missing = await window.__call('test.callIn', { winId: 9, body: 'return 1' });
if (missing.ok || missing.error.detail !== '창 9 이 없다') throw new Error('callIn 9: ' + JSON.stringify(missing));
await window.__call('test.callIn', { winId: id, body: 'window.__call("win.close"); return "closing";' });
await until('window 2 gone', async () => {
  const w = await window.__call('test.windows', {});
  return w.ok && w.data.windows.length === 1 && w.data.windows[0].winId === 1;
});
return 'windows ok';
