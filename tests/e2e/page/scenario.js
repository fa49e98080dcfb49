// One working session as a person has it, by real keys and clicks, in one
// window on a fixture of its own: from the start view into a folder, a new
// folder named in place, a copy pasted into it, a rename, the Trash and back
// out of it, a permanent delete, opening many files, and quitting while a
// job still waits for an answer. After every step the core reads the file
// system again: the page's word alone proves nothing.
//
// The last step ends the program: the result is returned first, and the
// quit is confirmed just after.
const vl = window.__vl;
const { home, tab, sleep, until, ready, key, pressUntil: press, click, centre, shotsInBoth } = vl.kit;
vl.kit.noPermNotice();
const out = { shots: [] };
const $ = (s) => document.querySelector(s);
const base = (p) => p.slice(p.lastIndexOf('/') + 1).normalize();
const names = (set) => [...set].map(base).sort();
const listed = () => tab().entries.map((e) => e.name.normalize()).sort();
const dialog = () => $('#overlay .dialog');
const dialogId = () => vl.store.get().overlay?.dialogId ?? null;
const dialogText = () => dialog()?.innerText.replace(/\s+/g, ' ').trim() ?? null;
const buttonNamed = (text) => [...(dialog()?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === text);
const focused = () => document.activeElement?.textContent.trim();
const jobs = () => Object.values(vl.store.get().jobs);

// ---- what the core reads on disk ----
// The names in a folder, each with its size for files ('/' for folders).
async function disk(dir) {
  const first = await vl.bridge.call('fs.list', { path: dir });
  const entries = [...first.entries];
  for (let r = first; !r.done;) {
    r = await vl.bridge.call('fs.listMore', { listId: first.listId });
    entries.push(...r.entries);
  }
  return Object.fromEntries(entries.map((e) => [e.name.normalize(), e.isDir ? '/' : e.size]).sort());
}
const opened = async () => (await vl.bridge.call('test.nativeLog')).calls
  .filter((c) => c.method === 'OpenDefault').map((c) => base(c.args[0]));

// ---- real input on list items ----
const item = (name) => [...document.querySelectorAll('#filelist [data-path]')]
  .find((e) => base(e.dataset.path) === name.normalize());
// On the name near its start: in the details view the rest of the row is
// other columns.
const onName = (el) => {
  const r = (el.querySelector('.fl-name') ?? el).getBoundingClientRect();
  return { x: Math.round(r.left + Math.min(r.width / 2, 20)), y: Math.round(r.top + r.height / 2) };
};
async function pick(name) {
  await until(`${name} drawn`, () => item(name));
  await click(item(name), { at: onName(item(name)) });
  await until(`${name} selected`, () => names(tab().selection).join() === name.normalize());
}
// Opened as a person does who does not trust their double click: selected by
// a click, then Enter (double clicks are the browsing test's; under load the
// toolkit may take the pair for two single clicks).
async function openFolder(find, path) {
  await until('item drawn', () => find());
  // On the icon: a press on the name of an item already selected would start a rename.
  await click(find(), { at: centre(find().querySelector('.fl-icon, .sp-tile-icon') ?? find()) });
  await press('Enter', [], `opened ${path}`, () => tab().loc.path === path);
  await ready(path);
}
async function typeText(text) {
  for (const ch of text) await key(`Key${ch.toUpperCase()}`, [], { key: ch });
}
const pictures = async (name) => out.shots.push(...await shotsInBoth(name));

const docs = `${home}/Documents`;
const box = `${docs}/보관함`;
const trashDir = `${home}/.vl-test-trash`;

// ---- start: the home view, then a folder opened from its tile ----
await until('start view', () => tab().loc.type === 'home' && $(`.sp-tile[data-path="${CSS.escape(docs)}"]`));
out.start = tab().loc.type;
await openFolder(() => $(`.sp-tile[data-path="${CSS.escape(docs)}"]`), docs);
out.browse = { listed: listed(), onDisk: Object.keys(await disk(docs)) };

// ---- a new folder, its Korean name composed and entered ----
await press('KeyN', ['ctrl', 'shift'], 'new folder', () => document.activeElement?.matches('.fl-rename'));
const editor = document.activeElement;
out.created = { proposed: editor.value };
const compose = (type, data) => editor.dispatchEvent(new CompositionEvent(type, { data, bubbles: true }));
compose('compositionstart', '');
editor.value = '보관함';
compose('compositionupdate', '함');
compose('compositionend', '함');
await sleep(30);
await key('Enter');
await until('folder named', () => listed().includes('보관함') && !$('.fl-rename'));
await until('named folder selected', () => names(tab().selection).join() === '보관함');
out.created.onDisk = (await disk(docs))['보관함'];

// ---- copy a file and paste it into the new folder ----
await pick('notes.md');
await press('KeyC', ['ctrl'], 'copied', () => vl.store.get().clipboard.refs.map((r) => base(r.path)).join() === 'notes.md');
await openFolder(() => item('보관함'), box);
await press('KeyV', ['ctrl'], 'pasted', () => listed().includes('notes.md') && jobs().length === 0);
await until('copy selected', () => names(tab().selection).join() === 'notes.md');
out.copied = { inBox: await disk(box), source: (await disk(docs))['notes.md'] };

// ---- rename in place: F2 selects the name without its extension, typing replaces it ----
await press('F2', [], 'rename editor', () => document.activeElement?.matches('.fl-rename'));
const ed = document.activeElement;
out.renamed = { selected: ed.value.slice(ed.selectionStart, ed.selectionEnd) };
await typeText('minutes');
out.renamed.typed = ed.value;
await key('Enter');
await until('renamed', () => listed().join() === 'minutes.md' && !$('.fl-rename'));
out.renamed.onDisk = await disk(box);

// ---- Delete moves it to the Trash; the trash view lists it ----
await until('renamed selected', () => names(tab().selection).join() === 'minutes.md');
await press('Delete', [], 'trashed', () => listed().length === 0 && jobs().length === 0);
out.trashed = { inBox: await disk(box), inTrash: await disk(trashDir) };
const trashRow = $('#navpane .nav-item[data-key="vl:trash"]');
await click(trashRow);
await until('trash view', () => tab().loc.type === 'trash' && tab().status === 'ready' && !tab().loading);
await until('trash drawn', () => document.querySelectorAll('#filelist [data-path]').length === tab().entries.length);
out.trashView = listed();

// ---- out of the Trash: the page has no restore, so the trashed file is cut
// from the trash folder and pasted back, then given its name again ----
const addr = $('input.address-input');
await press('KeyL', ['ctrl'], 'address in edit', () => document.activeElement === addr);
addr.value = '~/.vl-test-trash';
addr.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: addr.value }));
await key('Enter');
await ready(trashDir);
const inTrash = listed()[0];
await pick(inTrash);
await press('KeyX', ['ctrl'], 'cut', () => vl.store.get().clipboard.op === 'cut');
await press('ArrowLeft', ['alt'], 'back in the trash view', () => tab().loc.type === 'trash');
await press('ArrowLeft', ['alt'], 'back in the folder', () => tab().loc.path === box);
await ready(box);
await press('KeyV', ['ctrl'], 'moved back', () => listed().includes(inTrash) && jobs().length === 0);
await until('moved selected', () => names(tab().selection).join() === inTrash);
await press('F2', [], 'rename editor again', () => document.activeElement?.matches('.fl-rename'));
out.restored = { selected: document.activeElement.value.slice(document.activeElement.selectionStart, document.activeElement.selectionEnd) };
await typeText('minutes');
await key('Enter');
await until('named again', () => listed().join() === 'minutes.md' && !$('.fl-rename'));
Object.assign(out.restored, { inTrashView: inTrash, inBox: await disk(box), inTrash: await disk(trashDir) });

// ---- Shift+Delete: asked first, then gone for good ----
await until('restored selected', () => names(tab().selection).join() === 'minutes.md');
await press('Delete', ['shift'], 'delete confirmation', () => dialogId() === 'deleteConfirm');
out.deleteConfirm = { text: dialogText(), focus: focused() };
await sleep(600); // the dialog ignores a press in its first moments
await click(buttonNamed('예'));
await until('deleted', () => listed().length === 0 && dialogId() === null && jobs().length === 0);
out.deleted = { inBox: await disk(box), inTrash: await disk(trashDir) };

// ---- opening many files asks first; fifteen do not ----
await press('ArrowUp', ['alt'], 'up to Documents', () => tab().loc.path === docs);
await press('ArrowUp', ['alt'], 'up to home', () => tab().loc.path === home);
await ready(home);
await openFolder(() => item('stack'), `${home}/stack`);
await press('KeyA', ['ctrl'], 'all selected', () => tab().selection.size === 16);
await press('Enter', [], 'open many asked', () => dialogId() === 'openMany');
out.openMany = { text: dialogText(), focus: focused(), ring: getComputedStyle(document.activeElement).outlineStyle };
await pictures('openMany');
await click(buttonNamed('아니요'));
await until('answered no', () => dialogId() === null);
await sleep(300);
out.openMany.afterNo = await opened();
await press('Enter', [], 'open many asked again', () => dialogId() === 'openMany');
await click(buttonNamed('예'));
await until('sixteen opened', () => dialogId() === null);
for (let i = 0; i < 200 && (await opened()).length < 16; i++) await sleep(25);
out.openMany.afterYes = await opened();
await click(item('page-16.txt'), { mods: ['ctrl'], at: onName(item('page-16.txt')) });
await until('fifteen selected', () => tab().selection.size === 15);
await key('Enter');
for (let i = 0; i < 200 && (await opened()).length < 31; i++) await sleep(25);
out.fifteen = { dialog: dialogId(), opened: (await opened()).slice(16) };

// ---- quitting while a job waits on its folder conflict ----
await press('ArrowUp', ['alt'], 'up to home again', () => tab().loc.path === home);
await ready(home);
await openFolder(() => item('Documents'), docs);
await pick('Projects');
await press('KeyC', ['ctrl'], 'Projects copied', () => vl.store.get().clipboard.refs.map((r) => base(r.path)).join() === 'Projects');
await press('ArrowUp', ['alt'], 'up to home once more', () => tab().loc.path === home);
await ready(home);
await openFolder(() => item('Desktop'), `${home}/Desktop`);
await press('KeyV', ['ctrl'], 'folder conflict', () => dialogId() === 'folderConflict');
const quit = async (what) => press('KeyQ', ['ctrl'], what, () => dialogId() === 'quitConfirm');
await quit('quit asked');
// Asked from the keyboard: the focused answer shows its ring.
out.quitAsked = {
  text: dialogText(), focus: focused(), ring: getComputedStyle(document.activeElement).outlineStyle, jobs: jobs().map((j) => j.state),
};
await pictures('quitConfirm');
await sleep(300);
await click(buttonNamed('계속 진행'));
await until('the question comes back', () => dialogId() === 'folderConflict');
out.stayed = { dialog: dialogId(), jobs: jobs().map((j) => j.state), onDisk: await disk(`${home}/Desktop/Projects`) };
await quit('quit asked again');
out.askedAgain = { text: dialogText() };
out.csp = window.__vlCsp;

// The answer that ends the program comes once the result is on its way.
setTimeout(async () => {
  await sleep(400);
  await click(buttonNamed('작업 취소 후 닫기'));
}, 0);
return JSON.stringify(out);
