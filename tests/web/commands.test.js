import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as commands from '../../web/js/commands.js';

const { COMMANDS, createRegistry } = commands;

function quietLog() {
  const lines = [];
  const put = (level) => (...args) => lines.push([level, args.map(String).join(' ')]);
  return { lines, warn: put('warn'), error: put('error'), log: put('log') };
}

const entry = (path, more) => ({ name: path.slice(path.lastIndexOf('/') + 1), path, kind: 'file', isDir: false, ...more });
const ENTRIES = [
  entry('/w/A', { kind: 'dir', isDir: true }),
  entry('/w/B', { kind: 'dir', isDir: true }),
  entry('/w/c.txt'),
  entry('/w/App.app', { kind: 'dir', pkg: true }),
];
const PLACES = [
  { id: 'home', path: 'vl:home', pinned: false },
  { id: 'folder', path: '/w/A', pinned: true },
  { id: 'folder', path: '/w/Z', pinned: true },
  { id: 'folder', path: 'relative', pinned: true },
  { id: 'folder', path: '/w/B', pinned: false },
  { id: 'pc', path: 'vl:pc', pinned: false },
];

function makeState({
  loc = 'dir', writable = true, sel = [], clip = [], tabs = 1, active = 0,
  histIndex = 0, history = 1, parent = '/', undoLabel = null,
} = {}) {
  const list = Array.from({ length: tabs }, (_, i) => ({
    id: `t${i + 1}`,
    loc: { type: loc, path: '/w' },
    history: Array.from({ length: history }, () => ({ type: loc })),
    histIndex,
    parent,
    writable,
    entries: ENTRIES,
    selection: new Set(sel),
  }));
  return {
    tabs: list,
    activeTabId: list[active]?.id ?? '',
    places: PLACES,
    clipboard: { op: clip.length ? 'copy' : null, refs: clip },
    undoLabel,
  };
}

test('availability of each command', () => {
  const reg = createRegistry({ log: quietLog() });
  reg.register(Object.fromEntries(Object.keys(COMMANDS).map((id) => [id, () => {}])));
  const ref = [{ path: '/x', id: '1:2' }];
  const cases = [
    ['nav.go', {}, {}, true],
    ['nav.back', { histIndex: 0, history: 2 }, {}, false],
    ['nav.back', { histIndex: 1, history: 2 }, {}, true],
    ['nav.forward', { histIndex: 0, history: 2 }, {}, true],
    ['nav.forward', { histIndex: 1, history: 2 }, {}, false],
    ['nav.up', { parent: null }, {}, false],
    ['nav.up', { parent: '/w' }, {}, true],
    ['nav.refresh', { tabs: 0 }, {}, false],
    ['nav.search', { loc: 'home' }, {}, false],
    ['nav.search', { loc: 'search' }, {}, true],
    ['nav.openNewTab', { sel: ['/w/c.txt'] }, {}, false],
    ['nav.openNewTab', { sel: ['/w/c.txt', '/w/B'] }, {}, true],
    ['nav.openNewTab', {}, { path: '/w/A' }, true],
    ['nav.openNewWindow', { sel: ['/w/App.app'] }, {}, false],
    ['nav.openNewWindow', { sel: ['/w/A'] }, {}, true],
    ['tab.next', { tabs: 1 }, {}, false],
    ['tab.prev', { tabs: 2 }, {}, true],
    ['tab.select', { tabs: 3 }, { n: 3 }, true],
    ['tab.select', { tabs: 3 }, { n: 5 }, false],
    ['tab.select', { tabs: 3 }, { n: 9 }, true],
    ['tab.select', { tabs: 3 }, {}, true],
    ['tab.closeRight', { tabs: 3, active: 2 }, {}, false],
    ['tab.closeRight', { tabs: 3, active: 1 }, {}, true],
    ['view.previewPane', {}, {}, false],
    ['sort.name', { loc: 'pc' }, {}, false],
    ['sort.desc', { loc: 'trash' }, {}, true],
    ['file.open', {}, {}, false],
    ['file.open', { sel: ['/w/c.txt'] }, {}, true],
    ['file.rename', {}, { paths: ['vl:home'] }, false],
    ['file.rename', {}, { paths: ['/w/c.txt'] }, true],
    ['file.rename', {}, { paths: ['/w/c.txt', '/w/A'] }, false],
    ['file.rename', { sel: ['/w/c.txt'] }, {}, true],
    ['file.rename', { sel: ['/w/c.txt'], writable: false }, {}, false],
    ['file.rename', { sel: ['/w/c.txt'], loc: 'search', writable: false }, {}, true],
    ['file.rename', { sel: ['/w/c.txt', '/w/A'] }, {}, false],
    ['file.rename', { sel: ['/w/c.txt'], loc: 'trash' }, {}, false],
    ['file.newFolder', { writable: false }, {}, false],
    ['file.newTextFile', { loc: 'search' }, {}, false],
    ['file.newTextFile', {}, {}, true],
    ['file.paste', { clip: [] }, {}, false],
    ['file.paste', { clip: ref }, {}, true],
    ['file.paste', { clip: ref, writable: false }, {}, false],
    ['file.paste', { clip: ref, writable: false }, { paths: ['/w/A'] }, true],
    ['file.paste', { clip: ref }, { paths: ['vl:trash'] }, false],
    ['file.copy', { sel: ['/w/c.txt'], loc: 'trash' }, {}, false],
    ['file.copy', { loc: 'home' }, { path: '/w/c.txt' }, true],
    ['file.copy', {}, { paths: [] }, false],
    ['file.cut', { sel: ['/w/c.txt'], writable: false }, {}, false],
    ['file.trash', { sel: ['/w/c.txt'], loc: 'search', writable: false }, {}, true],
    ['file.delete', { sel: [] }, {}, false],
    ['file.copyPath', { sel: ['/w/c.txt'], loc: 'trash' }, {}, true],
    ['file.copyPath', {}, {}, true],
    ['file.properties', { loc: 'home' }, {}, false],
    ['file.openTerminal', { loc: 'search' }, {}, false],
    ['file.openTerminal', { loc: 'search' }, { path: '/w' }, true],
    ['file.pin', { sel: ['/w/B'] }, {}, true],
    ['file.pin', { sel: ['/w/c.txt', '/w/App.app'] }, {}, false],
    ['file.pin', {}, { paths: ['vl:home'] }, false],
    ['file.unpin', { sel: ['/w/A'] }, {}, true],
    ['file.unpin', { sel: ['/w/B'] }, {}, false],
    ['file.unpin', {}, { paths: ['vl:home', '/w/A'] }, true],
    ['file.unpin', {}, { paths: ['/w/B'] }, false],
    ['file.pinMove', {}, { path: '/w/A', delta: -1 }, false],
    ['file.pinMove', {}, { path: '/w/A', delta: 1 }, true],
    ['file.pinMove', {}, { path: '/w/Z', delta: -1 }, true],
    ['file.pinMove', {}, { path: '/w/Z' }, false],
    ['file.pinMove', {}, { path: '/w/B', delta: -1 }, false],
    ['file.undo', {}, {}, false],
    ['file.undo', { undoLabel: '이름 바꾸기' }, {}, true],
    ['file.drop', {}, { refs: [], destDir: '/w' }, false],
    ['file.drop', {}, { refs: ref, destDir: '/w' }, true],
    ['file.drop', {}, { refs: ref }, false],
    ['vol.eject', {}, { volumeId: '16777220' }, true],
    ['vol.eject', {}, {}, false],
    ['select.all', { loc: 'trash' }, {}, true],
    ['select.invert', { loc: 'home' }, {}, false],
    ['select.none', {}, {}, false],
    ['select.none', { sel: ['/w/A'] }, {}, true],
    ['list.toggleColumn', {}, { column: 'name' }, false],
    ['list.toggleColumn', {}, { column: 'size' }, true],
    ['list.toggleColumn', {}, {}, false],
    ['app.options', {}, {}, false],
    ['app.permGuide', { tabs: 0 }, {}, true],
  ];
  for (const [id, state, args, want] of cases) {
    assert.equal(reg.isEnabled(id, makeState(state), args), want, `${id} ${JSON.stringify(state)} ${JSON.stringify(args)}`);
  }
});

test('pinned paths and the all-pinned selection', () => {
  assert.deepEqual(commands.pinnedPaths(makeState()), ['/w/A', '/w/Z']);
  assert.equal(commands.selectionAllPinned(makeState({ sel: ['/w/A', '/w/c.txt'] })), true);
  assert.equal(commands.selectionAllPinned(makeState({ sel: ['/w/A', '/w/B'] })), false);
  assert.equal(commands.selectionAllPinned(makeState({ sel: ['/w/c.txt'] })), false);
  assert.equal(commands.activeTab(makeState({ tabs: 2, active: 1 })).id, 't2');
  assert.equal(commands.activeTab({}), null);
});

test('run: unavailable commands call nothing; handlers get the arguments and the state', async () => {
  const log = quietLog();
  let state = makeState();
  const reg = createRegistry({ getState: () => state, log });
  const calls = [];
  reg.register({
    'file.share': () => calls.push('share'),
    'nav.refresh': (args, s) => { calls.push(['refresh', args, s]); },
    'file.copy': () => 'copied',
    'file.cut': () => { throw new Error('boom'); },
    'file.paste': async () => { throw new Error('later boom'); },
    'tab.new': async () => 'tab',
  });
  assert.equal(reg.run('file.share'), false); // tier "off"
  assert.equal(reg.run('file.newShortcut'), false); // no handler
  assert.equal(reg.run('no.such.command'), false);
  assert.equal(reg.run('file.copy'), false); // nothing selected
  assert.deepEqual(calls, []);

  assert.equal(reg.run('nav.refresh', { quiet: true }), true);
  assert.deepEqual(calls[0], ['refresh', { quiet: true }, state]);
  state = makeState({ sel: ['/w/c.txt'], clip: [{ path: '/x', id: '1' }] });
  assert.equal(reg.run('file.copy'), 'copied');
  assert.equal(reg.run('file.cut'), false);
  assert.equal(await reg.run('file.paste'), false);
  assert.equal(await reg.run('tab.new'), 'tab');
  assert.deepEqual(log.lines.map(([level, text]) => [level, text.split(' ').slice(0, 3).join(' ')]), [
    ['error', '[commands] file.cut failed'],
    ['error', '[commands] file.paste failed'],
  ]);
});

test('register: warnings, replacement and listeners', () => {
  const log = quietLog();
  const reg = createRegistry({ getState: () => makeState(), log });
  const seen = [];
  const stop = reg.onRegister(() => seen.push('a'));
  reg.onRegister(() => { throw new Error('listener'); });
  reg.onRegister(() => seen.push('c'));
  reg.register({ 'tab.new': () => 1 });
  assert.deepEqual(seen, ['a', 'c']);
  assert.equal(reg.has('tab.new'), true);
  assert.equal(reg.has('tab.close'), false);
  reg.register({ 'tab.new': () => 2, 'my.extra': () => 3, 'tab.close': 'not a function' });
  assert.equal(reg.run('tab.new'), 2);
  assert.equal(reg.has('my.extra'), true);
  assert.equal(reg.isEnabled('my.extra', makeState()), false); // not in the table
  assert.equal(reg.has('tab.close'), false);
  stop();
  reg.register({});
  assert.deepEqual(seen, ['a', 'c', 'a', 'c', 'c']);
  const warnings = log.lines.filter(([level]) => level === 'warn').map(([, text]) => text);
  assert.equal(warnings.length, 3);
  assert.match(warnings.join('\n'), /tab\.new registered again/);
  assert.match(warnings.join('\n'), /my\.extra is not in the command table/);
  assert.match(warnings.join('\n'), /tab\.close is not a function/);
});

test('a predicate that raises counts as unavailable', () => {
  const reg = createRegistry({ log: quietLog() });
  reg.register({ 'nav.forward': () => {} });
  const hostile = { tabs: [{ id: 't1', get histIndex() { throw new Error('x'); }, history: [1, 2] }], activeTabId: 't1' };
  assert.equal(reg.isEnabled('nav.forward', hostile), false);
  assert.equal(reg.isEnabled('nav.forward', null), false);
});

test('the page registry reads its state from the bound store', () => {
  let state = makeState({ tabs: 1 });
  commands.bind({ store: { get: () => state } });
  commands.register({ 'tab.next': () => 'next' });
  assert.equal(commands.run('tab.next'), false);
  state = makeState({ tabs: 2 });
  assert.equal(commands.run('tab.next'), 'next');
  assert.equal(commands.labelKey('nav.back'), 'nav.back');
  assert.equal(commands.labelKey('file.pinMove'), 'menu.pinUp');
  assert.equal(commands.labelKey('nav.go'), null);
  assert.equal(commands.labelKey('nope'), null);
});
