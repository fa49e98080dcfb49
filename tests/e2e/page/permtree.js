// The first-time notice before a guarded folder is expanded in the
// navigation pane: answering no leaves it collapsed and unread. (The notice
// comes once per run of the application, hence a run of its own.)
const vl = window.__vl;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn) {
  for (let i = 0; i < 400; i++) {
    if (fn()) return;
    await sleep(25);
  }
  throw new Error(`timed out: ${what}`);
}
const home = vl.store.get().env.home;
const mouse = (type, p, more = {}) => vl.bridge.call('test.mouse', { type, x: p.x, y: p.y, button: 0, ...more });
async function click(el) {
  const r = el.getBoundingClientRect();
  const p = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  await mouse('down', p, { clickCount: 1 });
  await mouse('up', p, { clickCount: 1 });
  await sleep(80);
}
const guide = () => document.querySelector('#overlay [data-dialog="permGuide"]');
const out = {};

// ---- expanding a guarded folder in the navigation pane waits for the notice ----
await vl.bridge.call('test.setPerm', { fullDisk: 'missing', denyDirs: [], denyTrash: false });
const navRow = (k) => document.querySelector(`#navpane .nav-item[data-key="${CSS.escape(k)}"]`);
await click(navRow('vl:pc').querySelector('.nav-chevron'));
await until('volume row', () => navRow(`tree:${home}`) !== null);
await click(navRow(`tree:${home}`).querySelector('.nav-chevron'));
await until('Documents row', () => navRow(`tree:${home}/Documents`) !== null);
const docsRow = navRow(`tree:${home}/Documents`);
docsRow.scrollIntoView({ block: 'nearest' });
await click(docsRow.querySelector('.nav-chevron'));
await until('notice for the tree', () => guide() !== null);
await vl.bridge.call('test.key', { code: 'Escape' });
await until('notice closed', () => guide() === null);
await sleep(100);
out.treeNo = {
  expanded: navRow(`tree:${home}/Documents`).getAttribute('aria-expanded'),
  child: navRow(`tree:${home}/Documents/Projects`) !== null,
};
out.csp = window.__vlCsp;
return JSON.stringify(out);
