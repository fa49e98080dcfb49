// File actions with real input on a fixture of their own: copy and paste,
// conflicts answered in the dialog, trash, permanent delete, rename, the
// progress card of a large copy, properties of a folder; pictures of every
// dialog in both appearances. The test checks the file system afterwards.
const vl = window.__vl;
const { home, tab, sleep, until: wait, key, pressUntil: press, click, shotsInBoth } = vl.kit;
vl.kit.noPermNotice();
const base = (p) => p.slice(p.lastIndexOf('/') + 1).normalize();
const names = (set) => [...set].map(base).sort();
const listed = () => tab().entries.map((e) => e.name.normalize()).sort();
const until = (what, fn, tries) => wait(what, fn, {
  tries,
  detail: () => `clipboard ${vl.store.get().clipboard.refs.map((r) => base(r.path)).join()}, `
    + `listed ${listed().join()}, selected ${names(tab().selection)}`,
});
const at = (dir) => (dir ? `${home}/${dir}` : home);
const pathOf = (dir, name) => tab().entries.find((e) => e.path.normalize() === `${at(dir)}/${name}`.normalize())?.path;
const dialog = () => document.querySelector('#overlay .dialog');
const dialogId = () => vl.store.get().overlay?.dialogId ?? null;
const buttonNamed = (text) => [...dialog().querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const dialogText = () => dialog()?.innerText.replace(/\s+/g, ' ').trim() ?? null;
const shots = [];
const pictures = async (name) => shots.push(...await shotsInBoth(name));
async function go(dir) {
  await vl.commands.run('nav.go', at(dir));
  await until(`listed ${dir}`, () => tab().loc.path === at(dir) && tab().status === 'ready' && !tab().loading);
  document.querySelector('textarea.fl-input').focus();
}
function select(dir, ...files) {
  const paths = files.map((n) => pathOf(dir, n));
  if (paths.some((p) => !p)) throw new Error(`not listed in ${dir}: ${files}`);
  vl.store.updateTab(tab().id, { selection: new Set(paths), focus: paths[0], anchor: paths[0] });
}
const idle = () => Object.keys(vl.store.get().jobs).length === 0;
async function copyKey(...files) {
  const want = files.join();
  await press('KeyC', ['ctrl'], `clipboard ${want}`,
    () => vl.store.get().clipboard.refs.map((r) => base(r.path)).sort().join() === [...files].sort().join());
}
const out = {};

// Copy two files, paste them into another folder: they arrive selected.
await go('Documents');
select('Documents', 'notes.md', 'empty.txt');
await copyKey('notes.md', 'empty.txt');
await go('Desktop');
await press('KeyV', ['ctrl'], 'pasted', () => listed().includes('notes.md') && tab().selection.size === 2);
out.pasted = { listed: listed(), selected: names(tab().selection) };

// Paste into the folder the copies come from: the copy names.
select('Desktop', '메모.txt');
await copyKey('메모.txt');
await press('KeyV', ['ctrl'], 'copy made', () => listed().includes('메모 - 복사본.txt'));
await until('copy selected', () => names(tab().selection).join() === '메모 - 복사본.txt');
out.sameFolder = names(tab().selection);

// The two files again: two conflicts, answered once for both.
await go('Documents');
select('Documents', 'notes.md', 'empty.txt');
await copyKey('notes.md', 'empty.txt');
await go('Desktop');
await press('KeyV', ['ctrl'], 'conflict', () => dialogId() === 'conflict');
out.conflict = { text: dialogText(), focus: document.activeElement.textContent.trim(), role: dialog().getAttribute('role') };
await pictures('conflict');
await until('progress card hidden', () => !document.querySelector('.progress-card:not([hidden])'));
await click(buttonNamed('대상 폴더의 파일 덮어쓰기'));
await until('replaced', () => dialogId() === null && idle());
await sleep(300);
out.afterReplaceAll = { listed: listed(), dialog: dialogId() };

// One conflict answered in the compare dialog: both kept.
await go('Documents');
select('Documents', '보고서.txt');
await copyKey('보고서.txt');
await go('Desktop');
await press('KeyV', ['ctrl'], 'first copy', () => listed().includes('보고서.txt') && idle());
await press('KeyV', ['ctrl'], 'conflict again', () => dialogId() === 'conflict');
await sleep(450);
await click(buttonNamed('두 파일 정보 비교'));
await until('compare', () => dialogId() === 'compare');
const boxes = [...dialog().querySelectorAll('input[type="checkbox"]')];
const go1 = buttonNamed('계속');
out.compare = { text: dialogText(), focusIsSource: document.activeElement === boxes[0], disabledAtFirst: go1.disabled };
await click(boxes[0]);
await click(boxes[1]);
await pictures('compare');
out.compare.enabledWithBoth = !buttonNamed('계속').disabled;
await click(buttonNamed('계속'));
await until('kept both', () => dialogId() === null && idle() && listed().filter((n) => n.startsWith('보고서')).length === 2);
out.keptBoth = listed().filter((n) => n.startsWith('보고서'));

// A folder conflict, skipped.
await go('Documents');
select('Documents', 'Projects');
await copyKey('Projects');
await go('Desktop');
await press('KeyV', ['ctrl'], 'folder copied', () => listed().includes('Projects') && idle());
await press('KeyV', ['ctrl'], 'folder conflict', () => dialogId() === 'folderConflict');
out.folderConflict = { text: dialogText(), focus: document.activeElement.textContent.trim() };
await pictures('folderConflict');
await click(buttonNamed('건너뛰기'));
await until('skipped', () => dialogId() === null && idle());

// Delete moves the selection to the Trash.
select('Desktop', '메모 - 복사본.txt');
await press('Delete', [], 'trashed', () => !listed().includes('메모 - 복사본.txt') && idle());
out.trashed = listed();

// Shift+Delete asks first; Enter at once deletes nothing; "예" deletes.
select('Desktop', 'notes.md', 'empty.txt');
await press('Delete', ['shift'], 'delete confirmation', () => dialogId() === 'deleteConfirm');
out.deleteConfirm = { text: dialogText(), focus: document.activeElement.textContent.trim(), role: dialog().getAttribute('role') };
await key('Enter');
out.deleteConfirm.afterEarlyEnter = dialogId();
await pictures('deleteConfirm');
await click(buttonNamed('예'));
await until('deleted', () => !listed().includes('notes.md') && !listed().includes('empty.txt'));
out.deleted = listed();

// Rename: Escape cancels without a request; a taken name shows the error.
select('Desktop', '할 일 목록.txt');
await key('F2');
await until('editor', () => document.querySelector('.fl-rename:not([hidden])') && document.activeElement.matches('.fl-rename'));
const editor = document.querySelector('.fl-rename');
out.renameEditor = { value: editor.value, selected: editor.value.slice(editor.selectionStart, editor.selectionEnd) };
await key('Escape');
await until('editor gone', () => !document.querySelector('.fl-rename') && tab().renaming === null);
out.afterEscape = { listed: listed().includes('할 일 목록.txt'), dialog: dialogId(), focusInList: document.activeElement.matches('.fl-input') };
await key('F2');
await until('editor again', () => document.activeElement.matches('.fl-rename'));
document.activeElement.value = '메모.txt';
await key('Enter');
await until('rename error', () => dialogId() === 'error');
out.renameError = { text: dialogText(), role: dialog().getAttribute('role') };
await pictures('error');
await key('Enter');
await until('error closed', () => dialogId() === null);
await until('focus back', () => document.activeElement.matches('.fl-input'));
out.afterRenameError = listed();

// Cut and paste: the source goes, the copy arrives, the clipboard empties.
await go('Documents');
select('Documents', 'report final.txt');
await press('KeyX', ['ctrl'], 'cut', () => vl.store.get().clipboard.op === 'cut');
const dimmed = () => [...document.querySelectorAll('#filelist .is-cut')].map((e) => base(e.dataset.path));
await until('cut item dimmed', () => dimmed().length > 0);
out.cutDimmed = dimmed();
await go('Desktop');
await press('KeyV', ['ctrl'], 'moved', () => listed().includes('report final.txt') && idle());
await until('clipboard emptied', () => vl.store.get().clipboard.op === null);
await until('moved item selected', () => names(tab().selection).join() === 'report final.txt');
out.cut = { selected: names(tab().selection) };

// A new folder opens with its name in edit; a Hangul name composed and entered.
await press('KeyN', ['ctrl', 'shift'], 'new folder', () => document.activeElement.matches('.fl-rename'));
const fresh = document.activeElement;
out.newFolder = { value: fresh.value, selected: fresh.value.slice(fresh.selectionStart, fresh.selectionEnd), renaming: base(tab().renaming) };
const compose = (type, data) => fresh.dispatchEvent(new CompositionEvent(type, { data, bubbles: true }));
compose('compositionstart', '');
fresh.value = '새 자료';
compose('compositionupdate', '료');
await key('Enter');
out.newFolder.openWhileComposing = document.activeElement === fresh;
compose('compositionend', '료');
await sleep(30);
await key('Enter');
await until('folder named', () => listed().includes('새 자료') && !document.querySelector('.fl-rename'));
await until('named folder selected', () => names(tab().selection).join() === '새 자료');
out.newFolder.listed = listed().filter((n) => n.startsWith('새'));

// A large copy shows the progress card after half a second; its cancel stops it.
await go('');
select('', 'bulk');
await copyKey('bulk');
await go('Desktop');
await press('KeyV', ['ctrl'], 'copy started', () => !idle());
await until('progress card', () => document.querySelector('.progress-card:not([hidden])'), 2000);
const card = document.querySelector('.progress-card');
await click(card.querySelector('.pc-toggle'));
// Under load the click, and the walk that counts the items, may take a while to show.
await until('card expanded', () => card.querySelector('.pc-details')?.hidden === false);
await until('copying shown', () => card.innerText.includes('복사 중'), 2000);
out.card = { text: card.innerText.replace(/\s+/g, ' ').trim(), focusInCard: card.contains(document.activeElement) };
await pictures('progress');
await click(card.querySelector('.pc-cancel'));
await until('cancelled', () => idle() && !document.querySelector('.progress-card'), 2000);
await vl.commands.run('nav.refresh');
await until('refreshed', () => tab().status === 'ready' && !tab().loading);
out.afterCancel = listed();

// Properties of a folder: measured size and contents.
await go('');
select('', 'Documents');
await key('Enter', ['alt']);
await until('properties', () => dialogId() === 'properties');
await until('measured', () => dialog().querySelector('.props-value.is-final'));
out.properties = dialogText();
await pictures('properties');
await key('Escape');
await until('closed', () => dialogId() === null);

// The other dialogs, drawn from their props.
const show = async (dialogId, props) => {
  vl.store.update({ overlay: { type: 'dialog', dialogId, props } });
  await until(dialogId, () => dialog()?.dataset.dialog === dialogId);
  await sleep(50);
};
const failures = Array.from({ length: 250 }, (_, i) => ({ path: `${home}/f${i}.txt`, code: 'E_PERMISSION', message: '권한이 없습니다.' }));
await show('summary', { title: '복사', kind: 'copy', state: 'partial', counts: {}, results: [], failures, moreFailures: 0 });
out.summary = { lines: dialog().querySelectorAll('.dialog-list-item').length, text: dialog().querySelector('.dialog-content').lastChild.textContent };
await pictures('summary');
await show('openMany', { n: 16, paths: [], multi: true });
out.openMany = { text: dialogText(), focus: document.activeElement.textContent.trim() };
await pictures('openMany');
await show('quitConfirm', { jobs: 2, close: false });
out.quitConfirm = { text: dialogText(), focus: document.activeElement.textContent.trim() };
await pictures('quitConfirm');
// Tab stays inside the dialog.
await key('Tab');
await key('Tab');
out.quitConfirm.tabbedInside = dialog().contains(document.activeElement);
vl.store.update({ overlay: null });

out.shots = shots;
out.csp = window.__vlCsp;
return JSON.stringify(out);
