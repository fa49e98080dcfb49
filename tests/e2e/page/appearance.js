// Events from the core: the window's appearance, and settings changed by
// another window, reach this page's store and recolour it without a reload.
const vl = window.__vl;
const { sleep, until } = vl.kit;
const app = document.getElementById('app');
const bg = () => getComputedStyle(document.body).backgroundColor;
const out = {};
// A reload would start a new document without this mark (the clock origin is
// not a reliable mark: two reads of it have differed in one run).
const mark = {};
window.__appearanceMark = mark;

await vl.bridge.call('test.setAppearance', { appearance: 'light' });
await until('light', () => vl.store.get().win.appearance === 'light');
await sleep(300);
out.light = { marker: app.dataset.appearance, bg: bg(), shot: (await vl.bridge.call('test.snapshot', { name: 'light' })).file };

await vl.bridge.call('test.setAppearance', { appearance: 'dark' });
await until('dark', () => vl.store.get().win.appearance === 'dark' && bg() !== out.light.bg);
await sleep(300);
out.dark = { marker: app.dataset.appearance, bg: bg(), shot: (await vl.bridge.call('test.snapshot', { name: 'dark' })).file };

const seen = [];
vl.bridge.on('settings.changed', (ev) => seen.push(ev.settings?.compact));
const { winId } = await vl.bridge.call('win.open', { loc: 'vl:home' });
// A script sent while the new window's page is still loading is lost with
// the old document: ask again until the page says it is ready.
let ready = 'false';
for (let i = 0; i < 100 && ready !== 'true'; i++) {
  ready = await vl.bridge
    .call('test.callIn', { winId, body: 'return String(window.__ready === true);' })
    .then((r) => r.result, () => 'false');
  if (ready !== 'true') await sleep(100);
}
await vl.bridge.call('test.callIn', {
  winId,
  body: "await window.__vl.bridge.call('settings.set', { patch: { compact: true } }); return 'set';",
});
await until('settings.changed', () => vl.store.get().settings.compact === true);
out.settings = { seen, compact: app.classList.contains('is-compact'), view: vl.store.get().settings.view };
out.sameDocument = window.__appearanceMark === mark;
out.csp = window.__vlCsp;
return JSON.stringify(out);
