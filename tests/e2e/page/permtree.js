// The first-time notice before a guarded folder is expanded in the
// navigation pane: answering no leaves it collapsed and unread. (The notice
// comes once per run of the application, hence a run of its own.)
const vl = window.__vl;
const { home, sleep, until, click } = vl.kit;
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
