import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as km from '../../web/js/model/keymap.js';

// The whole key map as it must come out: scope, combination, command,
// arguments and flags (r: no repeat, i: in inputs, m: in dialogs, t: not
// while type-ahead).
const EXPECTED = `
list F2 file.rename
list Delete file.trash r
list Meta+Backspace file.trash r
list Ctrl+Backspace file.trash r
list Ctrl+KeyD file.trash r
list Shift+Delete file.delete r
list Meta+Alt+Backspace file.delete r
list Ctrl+Alt+Backspace file.delete r
list Meta+KeyC file.copy
list Ctrl+KeyC file.copy
list Meta+KeyX file.cut
list Ctrl+KeyX file.cut
list Meta+KeyV file.paste r
list Ctrl+KeyV file.paste r
list Meta+KeyA select.all
list Ctrl+KeyA select.all
list Enter file.open r
list Alt+Enter file.properties
list Meta+KeyI file.properties
list Ctrl+KeyI file.properties
list Shift+F10 list.contextMenu
list ArrowUp list.move dir=up
list ArrowDown list.move dir=down
list ArrowLeft list.move dir=left
list ArrowRight list.move dir=right
list Shift+ArrowUp list.extend dir=up
list Shift+ArrowDown list.extend dir=down
list Shift+ArrowLeft list.extend dir=left
list Shift+ArrowRight list.extend dir=right
list Meta+Alt+ArrowUp list.focusOnly dir=up
list Meta+Alt+ArrowDown list.focusOnly dir=down
list Meta+Alt+ArrowLeft list.focusOnly dir=left
list Meta+Alt+ArrowRight list.focusOnly dir=right
list Space list.toggle t
list Home list.home
list End list.end
list PageUp list.pageUp
list PageDown list.pageDown
navpane ArrowLeft navpane.collapse
navpane ArrowRight navpane.expand
navpane ArrowUp navpane.move dir=up
navpane ArrowDown navpane.move dir=down
navpane Enter navpane.activate r
navpane Space navpane.activate r
navpane Alt+Shift+ArrowUp navpane.pinMove dir=up
navpane Alt+Shift+ArrowDown navpane.pinMove dir=down
global Meta+KeyZ file.undo r
global Ctrl+KeyZ file.undo r
global Alt+ArrowLeft nav.back
global Meta+BracketLeft nav.back
global Ctrl+BracketLeft nav.back
global Backspace nav.back
global Alt+ArrowRight nav.forward
global Meta+BracketRight nav.forward
global Ctrl+BracketRight nav.forward
global Alt+ArrowUp nav.up
global Meta+ArrowUp nav.up
global F5 nav.refresh i
global Meta+KeyR nav.refresh i
global Ctrl+KeyR nav.refresh i
global Meta+KeyL nav.editAddress i
global Ctrl+KeyL nav.editAddress i
global F4 nav.editAddress i
global Alt+KeyD nav.editAddress
global Meta+KeyF nav.focusSearch i
global Ctrl+KeyF nav.focusSearch i
global Meta+KeyE nav.focusSearch i
global Ctrl+KeyE nav.focusSearch i
global F3 nav.focusSearch i
global Meta+KeyT tab.new i
global Ctrl+KeyT tab.new i
global Meta+KeyW tab.close i
global Ctrl+KeyW tab.close i
global Meta+KeyN win.new ri
global Ctrl+KeyN win.new ri
global Ctrl+Tab tab.next i
global Ctrl+Shift+Tab tab.prev i
${[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => `global Meta+Digit${n} tab.select n=${n} i\nglobal Ctrl+Digit${n} tab.select n=${n} i`).join('\n')}
global Meta+Shift+KeyN file.newFolder i
global Ctrl+Shift+KeyN file.newFolder i
global Alt+Shift+KeyP view.toggleDetailsPane
global Ctrl+Shift+Digit1 view.xl i
global Ctrl+Shift+Digit2 view.large i
global Ctrl+Shift+Digit3 view.medium i
global Ctrl+Shift+Digit4 view.small i
global Ctrl+Shift+Digit5 view.list i
global Ctrl+Shift+Digit6 view.details i
global Ctrl+Shift+Digit7 view.tiles i
global Ctrl+Shift+Digit8 view.content i
global Tab focus.next im
global Shift+Tab focus.prev im
global Escape ui.escape im
global F6 focus.cycle i
global Shift+F6 focus.cycleBack i
`;

function describe(b) {
  const args = b.args ? Object.entries(b.args).map(([k, v]) => `${k}=${v}`) : [];
  const flags = `${b.repeat ? '' : 'r'}${b.inInput ? 'i' : ''}${b.inModal ? 'm' : ''}${b.notWhileTypeahead ? 't' : ''}`;
  return [b.scope, b.combo, b.command, ...args, ...(flags ? [flags] : [])].join(' ');
}

test('every binding expands to its combinations, in table order with Meta before Ctrl', () => {
  const want = EXPECTED.trim().split('\n');
  assert.deepEqual(km.BINDINGS.map(describe), want);
});

test('expandKey', () => {
  const cases = [
    ['Mod+Shift+KeyN', ['Meta+Shift+KeyN', 'Ctrl+Shift+KeyN']],
    ['Shift+Option+Cmd+KeyA', ['Meta+Alt+Shift+KeyA']],
    ['Control+Alt+Space', ['Ctrl+Alt+Space']],
    ['Option+Mod+Backspace', ['Meta+Alt+Backspace', 'Ctrl+Alt+Backspace']],
    ['F5', ['F5']],
  ];
  for (const [keyText, want] of cases) assert.deepEqual(km.expandKey(keyText), want, keyText);
  assert.throws(() => km.expandKey('Hyper+KeyA'), /unknown modifier/);
  assert.throws(() => km.expandKey('Mod+'), /no key/);
});

test('reserved, menu and later keys stay unbound', () => {
  const bound = new Set(km.BINDINGS.map((b) => b.combo));
  for (const combo of [...km.RESERVED, ...km.APP_MENU_KEYS, ...km.LATER]) {
    assert.equal(bound.has(combo), false, combo);
  }
  assert.deepEqual(km.SECONDARY_ONLY, [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => `Ctrl+Digit${n}`));
});

const key = (code, mods = '', more = {}) => ({
  code,
  metaKey: mods.includes('M'),
  ctrlKey: mods.includes('C'),
  altKey: mods.includes('A'),
  shiftKey: mods.includes('S'),
  repeat: false,
  isComposing: false,
  keyCode: 0,
  ...more,
});

test('matching by region, inputs, dialogs, held keys and composition', () => {
  const cases = [
    ['Backspace goes back in the list', key('Backspace'), 'list', {}, 'nav.back'],
    ['Backspace types in the address bar', key('Backspace'), 'address', {}, null],
    ['Backspace types in the search box', key('Backspace'), 'search', {}, null],
    ['Ctrl+C copies in the list', key('KeyC', 'C'), 'list', {}, 'file.copy'],
    ['Cmd+C copies in the list', key('KeyC', 'M'), 'list', {}, 'file.copy'],
    ['Ctrl+C is the input\'s own in the search box', key('KeyC', 'C'), 'search', {}, null],
    ['list keys do nothing in the navigation pane', key('KeyC', 'C'), 'navpane', {}, null],
    ['F2 does not rename from the rename editor', key('F2'), 'rename', {}, null],
    ['navigation pane arrows', key('ArrowUp'), 'navpane', {}, 'navpane.move'],
    ['global keys reach the navigation pane', key('ArrowUp', 'A'), 'navpane', {}, 'nav.up'],
    ['global keys reach the tab strip', key('F5'), 'tabs', {}, 'nav.refresh'],
    ['refresh from an input', key('KeyR', 'C'), 'address', {}, 'nav.refresh'],
    ['Option+D only outside inputs', key('KeyD', 'A'), 'search', {}, null],
    ['Ctrl+digit selects a tab from an input', key('Digit3', 'C'), 'address', {}, 'tab.select'],
    ['Ctrl+Shift+digit sets the view', key('Digit6', 'CS'), 'list', {}, 'view.details'],
    ['Escape in a dialog', key('Escape'), 'dialog', {}, 'ui.escape'],
    ['Tab in a menu', key('Tab'), 'menu', {}, 'focus.next'],
    ['Shift+Tab in a dialog', key('Tab', 'S'), 'dialog', {}, 'focus.prev'],
    ['no new tab while a dialog is open', key('KeyT', 'C'), 'dialog', {}, null],
    ['no list keys in a menu', key('Enter'), 'menu', {}, null],
    ['Enter opens once', key('Enter'), 'list', {}, 'file.open'],
    ['Enter held down does not open again', key('Enter', '', { repeat: true }), 'list', {}, null],
    ['arrows repeat', key('ArrowDown', '', { repeat: true }), 'list', {}, 'list.move'],
    ['new window held down', key('KeyN', 'C', { repeat: true }), 'list', {}, null],
    ['Cmd+Option+Down moves only the focus', key('ArrowDown', 'MA'), 'list', {}, 'list.focusOnly'],
    ['Space toggles', key('Space'), 'list', {}, 'list.toggle'],
    ['Space during type-ahead', key('Space'), 'list', { typeahead: true }, null],
    ['Space in the navigation pane', key('Space'), 'navpane', { typeahead: true }, 'navpane.activate'],
    ['composing Hangul', key('KeyR', '', { isComposing: true }), 'list', {}, null],
    ['the input method\'s key code', key('ArrowDown', '', { keyCode: 229 }), 'list', {}, null],
    ['no physical code', key(''), 'list', {}, null],
    ['an extra modifier is another key', key('KeyC', 'CS'), 'list', {}, null],
  ];
  for (const [name, event, region, options, want] of cases) {
    assert.equal(km.match(event, region, options), want, name);
  }
  assert.deepEqual(km.matchBinding(key('ArrowLeft', 'S'), 'list').args, { dir: 'left' });
  assert.deepEqual(km.matchBinding(key('Digit3', 'M'), 'list').args, { n: 3 });
  assert.equal(km.comboOf(key('KeyA', 'SACM')), 'Meta+Ctrl+Alt+Shift+KeyA');
});

test('the new-window key is kept from the window menu, unless composing', () => {
  const cases = [
    [key('KeyN', 'M'), true],
    [key('KeyN', 'C'), true],
    [key('KeyN', 'MS'), false],
    [key('KeyN'), false],
    [key('KeyN', 'M', { isComposing: true }), false],
  ];
  for (const [event, want] of cases) assert.equal(km.swallowUnmatched(event), want, km.comboOf(event));
});

test('shortcut labels name what a Linux user presses', () => {
  const cases = [
    ['nav.back', 'Alt+←'], ['nav.refresh', 'F5'], ['file.copy', 'Ctrl+C'], ['nav.editAddress', 'Ctrl+L'],
    ['tab.select', 'Ctrl+1'], ['file.delete', 'Shift+Delete'], ['list.focusOnly', ''], ['file.trash', 'Delete'],
    ['tab.prev', 'Ctrl+Shift+Tab'], ['view.details', 'Ctrl+Shift+6'], ['ui.escape', 'Esc'], ['file.open', 'Enter'],
    ['file.properties', 'Alt+Enter'], ['nav.forward', 'Alt+→'], ['file.newFolder', 'Ctrl+Shift+N'], ['nav.search', ''],
    ['nav.up', 'Alt+↑'], ['file.paste', 'Ctrl+V'],
  ];
  for (const [command, want] of cases) assert.equal(km.shortcutLabel(command), want, command);
});
