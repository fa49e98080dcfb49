// The window operations the page and the test tools use: size, frame,
// maximize with its "win.state" event, title, and the appearance with its
// "appearance" event and the page's colour-scheme query.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, tries = 100) {
  for (let i = 0; i < tries; i++) {
    if (await fn()) return;
    await sleep(50);
  }
  throw new Error('timed out: ' + what + ' events=' + JSON.stringify(window.__events));
}
const ok = (r, what) => { if (!r.ok) throw new Error(what + ': ' + JSON.stringify(r)); return r.data; };

ok(await window.__call('test.setSize', { w: 700, h: 500 }), 'setSize');
await until('700x500', async () => {
  const f = ok(await window.__call('test.windowFrame', {}), 'frame');
  return f.w === 700 && f.h === 500 && innerWidth === 700 && innerHeight === 500;
});

const max = ok(await window.__call('win.toggleMaximize', {}), 'maximize');
if (max.maximized !== true) throw new Error('maximize: ' + JSON.stringify(max));
await until('win.state maximized', () => window.__events.some((e) => e.ev === 'win.state' && e.maximized === true));
const back = ok(await window.__call('win.toggleMaximize', {}), 'restore');
if (back.maximized !== false) throw new Error('restore: ' + JSON.stringify(back));

ok(await window.__call('win.setTitle', { title: '문서 — Vostrel' }), 'setTitle');

const dark = () => matchMedia('(prefers-color-scheme: dark)').matches;
ok(await window.__call('test.setAppearance', { appearance: 'dark' }), 'dark');
await until('dark', () => dark() && window.__events.some((e) => e.ev === 'appearance' && e.appearance === 'dark'));
const init = ok(await window.__call('app.init', {}), 'app.init');
if (init.appearance !== 'dark') throw new Error('app.init appearance ' + init.appearance);
ok(await window.__call('test.setAppearance', { appearance: 'light' }), 'light');
await until('light', () => !dark() && window.__events.some((e) => e.ev === 'appearance' && e.appearance === 'light'));

ok(await window.__call('test.setSize', { w: 900, h: 640 }), 'setSize back');
await until('900x640', () => innerWidth === 900 && innerHeight === 640);
return 'winops ok';
