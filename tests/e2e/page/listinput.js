// The list's own pointer input beyond selection: the slow second click that
// asks for a rename, the column header (sorting, resizing), the context menu
// record, and the state messages in place of the list.
const vl = window.__vl;
const { home, tab, sleep, until, mouse } = vl.kit;
vl.kit.noPermNotice();
const out = {};
const renames = [];
const opened = [];
vl.commands.register({
  'file.rename': (args) => { renames.push(args.path.slice(args.path.lastIndexOf('/') + 1)); },
});
const item = (name) => [...document.querySelectorAll('#filelist [data-path]')].find((e) => e.dataset.path.normalize().endsWith(`/${name}`));
const at = (el, sel) => {
  const r = (sel ? el.querySelector(sel) : el).getBoundingClientRect();
  return { x: r.left + Math.min(10, r.width / 2), y: r.top + r.height / 2 };
};
async function click(p, mods = []) {
  await mouse('down', p, { mods });
  await mouse('up', p, { mods });
}

vl.store.updateSettings({ view: 'details', compact: false });
vl.store.updateTab(tab().id, { view: 'details' });
await vl.commands.run('nav.go', `${home}/Documents`);
await until('listed', () => tab().status === 'ready' && item('notes.md'));

// Slow second click on the name: rename after 500 ms. On the icon, or with
// a modifier: never.
await click(at(item('notes.md'), '.fl-name'));
await sleep(700);
await click(at(item('notes.md'), '.fl-name'));
await until('rename asked', () => renames.length > 0);
out.slowName = renames.splice(0);
await click(at(item('notes.md'), '.fl-icon'));
await sleep(900);
out.slowIcon = renames.splice(0);
await click(at(item('notes.md'), '.fl-name'), ['shift']);
await sleep(900);
out.slowShift = renames.splice(0);

// The header: a press and release on a column sorts by it (again: flips);
// the folder column does not exist outside search results.
const col = (key) => document.querySelector(`.fl-header .fl-col[data-col="${key}"]`);
await click(at(col('size')));
await until('sorted by size', () => col('size').getAttribute('aria-sort') === 'descending');
out.sortSize = [tab().sort.dir, col('size').getAttribute('aria-sort'), vl.store.get().settings.sort.key];
await click(at(col('size')));
await until('flipped', () => col('size').getAttribute('aria-sort') === 'ascending');
out.sortFlip = [tab().sort.dir, col('size').getAttribute('aria-sort')];
await vl.commands.run('sort.name');

// Dragging the name column's grip widens it and stores the width once.
const grip = col('name').querySelector('.fl-grip').getBoundingClientRect();
const g = { x: grip.left + 2, y: grip.top + grip.height / 2 };
const nameWidth = () => Math.round(col('name').getBoundingClientRect().width);
out.widthBefore = nameWidth();
await mouse('down', g);
await mouse('drag', { x: g.x + 30, y: g.y });
await mouse('drag', { x: g.x + 60, y: g.y });
await until('live width', () => nameWidth() === out.widthBefore + 60);
out.liveStored = vl.store.get().settings.columns.name;
await mouse('up', { x: g.x + 60, y: g.y });
await until('stored', () => vl.store.get().settings.columns.name === out.widthBefore + 60);
out.rowCellWidth = Math.round(item('notes.md').querySelector('.fl-c[data-col="name"]').getBoundingClientRect().width);

// Context menus: on a selected item of several the selection stays; on
// empty space it is the background menu; Ctrl+click toggles instead.
vl.store.updateTab(tab().id, { selection: new Set([item('notes.md').dataset.path, item('empty.txt').dataset.path]) });
const menuAt = async (p, mods = []) => {
  vl.store.update({ overlay: null });
  await mouse('down', p, { button: 2, mods });
  await mouse('up', p, { button: 2, mods });
  // Waited for rather than given a fixed time (a loaded machine is slow to
  // pass the click on); where no menu comes, the wait runs out.
  for (let i = 0; i < 80 && !vl.store.get().overlay; i++) await sleep(25);
  const o = vl.store.get().overlay;
  return o && [o.menuId, o.context.kind, (o.context.path ?? '').split('/').pop(), tab().selection.size];
};
out.menuItem = await menuAt(at(item('notes.md'), '.fl-name'));
out.menuFolder = await menuAt(at(item('Projects'), '.fl-name'));
const vp = document.querySelector('.fl-viewport').getBoundingClientRect();
out.menuBackground = await menuAt({ x: vp.right - 100, y: vp.bottom - 60 });
vl.store.update({ overlay: null });
vl.store.update({ overlay: null });

// State messages.
const state = () => {
  const el = document.querySelector('.fl-state');
  return el.hidden ? null : [el.dataset.kind, el.textContent];
};
await vl.commands.run('nav.go', `${home}/Documents/없는 폴더`);
await until('error', () => state()?.[0] === 'error');
out.error = [state(), tab().crumbs.map((c) => c.label).slice(-2), tab().parent === `${home}/Documents`];
await vl.commands.run('nav.up');
await vl.commands.run('nav.search', 'zzzz-nothing');
// The folder's error stays on screen until the list draws again.
await until('search over', () => tab().search && !tab().search.running && state() && state()[0] !== 'error');
out.noHits = state();
// A refused folder: the permission button runs the guide with the folder;
// the next region after the list is that button, and back again. (The
// commands are run directly: a Tab synthesised by the host does not reach
// the page.)
const guides = [];
vl.commands.register({ 'app.permGuide': (args) => { guides.push([args.reason, args.path.slice(home.length)]); } });
await vl.bridge.call('test.setPerm', { fullDisk: 'missing', denyDirs: ['Projects'] });
await vl.commands.run('nav.go', `${home}/Documents/Projects`);
await until('refused', () => state()?.[0] === 'tcc');
out.tcc = state();
await until('list focused', () => document.activeElement?.matches('textarea.fl-input'));
vl.commands.run('focus.next');
await until('button focused', () => document.activeElement?.matches('.fl-state button'));
out.tabRegion = vl.store.get().focusRegion;
await vl.bridge.call('test.key', { code: 'Enter' });
await until('guide', () => guides.length === 1);
out.guide = guides[0];
vl.commands.run('focus.prev');
await until('back in the list', () => document.activeElement?.matches('textarea.fl-input'));
out.shiftTabRegion = vl.store.get().focusRegion;

// The trash is a list location unless the listing was refused.
await vl.commands.run('nav.go', 'vl:trash');
await until('trash listed', () => tab().status === 'ready' && !document.getElementById('filelist').hidden);
out.trash = [tab().trashStatus, tab().title];
await vl.bridge.call('test.setPerm', { fullDisk: 'missing', denyTrash: true });
await vl.commands.run('nav.refresh');
await until('trash refused', () => tab().trashStatus === 'denied' && document.getElementById('filelist').hidden);
out.trashDenied = true;
await vl.bridge.call('test.setPerm', { fullDisk: 'granted', denyDirs: [], denyTrash: false });

await vl.commands.run('nav.go', 'vl:home');
await until('list hidden at home', () => document.getElementById('filelist').hidden);
out.homeHidden = true;
// Last: after Shift+F10 the host no longer passes keys to the page.
await vl.commands.run('nav.go', `${home}/Documents`);
await until('listed again', () => tab().status === 'ready' && item('notes.md'));
vl.store.updateTab(tab().id, { selection: new Set() });
await until('list focused again', () => document.activeElement?.matches('textarea.fl-input'));
await vl.bridge.call('test.key', { code: 'F10', mods: ['shift'] });
await until('keyboard menu', () => vl.store.get().overlay);
out.menuKeyboard = [vl.store.get().overlay.menuId, vl.store.get().overlay.keyboard];

// The fixture's settings outlive this page: leave the columns as found.
await vl.bridge.call('settings.set', { patch: { columns: { name: 280, mtime: 160, type: 130, size: 90 } } });
out.csp = window.__vlCsp;
return JSON.stringify(out);
