// The pin list operations and the pin actions against a scripted core.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  insertPins, movePin, removePins, pinsOf, MAX_PINS, zoneHit, lineY, pinnable, pinLabelKey, pinBlocked,
} from '../../web/js/model/pins.js';

const abc = ['/a', '/b', '/c'];

test('insertPins: placing, moving, and the reasons it refuses', () => {
  const cases = [
    // [pins, paths, index, ok, result or reason]
    [abc, ['/d'], undefined, true, ['/a', '/b', '/c', '/d']],
    [abc, ['/d'], 1, true, ['/a', '/d', '/b', '/c']],
    [abc, ['/d'], -5, true, ['/d', '/a', '/b', '/c']],
    [abc, ['/d'], 99, true, ['/a', '/b', '/c', '/d']],
    [abc, ['/d'], 1.5, true, ['/a', '/b', '/c', '/d']],
    [abc, ['/c'], 0, true, ['/c', '/a', '/b']],
    [abc, ['/a'], 3, true, ['/b', '/c', '/a']],
    [abc, ['/b'], 1, false, 'same'],
    [abc, ['/b'], 2, false, 'same'],
    [abc, ['/c', '/d'], 0, true, ['/c', '/d', '/a', '/b']],
    [abc, [], 0, false, 'empty'],
    [abc, ['', null, '/a'], undefined, true, ['/b', '/c', '/a']],
    [['/a', '/a', '', '/b'], ['/c'], undefined, true, ['/a', '/b', '/c']],
  ];
  for (const [pins, paths, index, ok, want] of cases) {
    const r = insertPins(pins, paths, index);
    assert.equal(r.ok, ok, JSON.stringify([pins, paths, index]));
    if (ok) assert.deepEqual(r.pins, want);
    else assert.equal(r.reason, want);
  }
  const r = insertPins(abc, ['/c', '/d'], 0);
  assert.deepEqual([r.added, r.moved], [['/d'], ['/c']]);
});

test('insertPins: the limit counts the list as it would be', () => {
  const full = Array.from({ length: MAX_PINS }, (_, i) => `/p${i}`);
  assert.equal(insertPins(full, ['/new'], 0).reason, 'max');
  assert.equal(insertPins(full, ['/p3'], 0).ok, true, 'moving within a full list is fine');
  assert.equal(insertPins(full.slice(1), ['/new'], 0).ok, true);
});

test('movePin: one step either way, refused at the ends and for bad input', () => {
  assert.deepEqual(movePin(abc, '/b', -1).pins, ['/b', '/a', '/c']);
  assert.deepEqual(movePin(abc, '/b', 1).pins, ['/a', '/c', '/b']);
  assert.deepEqual(movePin(abc, '/b', 5).pins, ['/a', '/c', '/b'], 'any positive delta is one step');
  for (const [path, delta] of [['/a', -1], ['/c', 1], ['/x', 1], ['/b', 0], ['/b', 0.5], ['/b', '1']]) {
    assert.equal(movePin(abc, path, delta).ok, false, `${path} ${delta}`);
  }
});

test('removePins and pinsOf', () => {
  assert.deepEqual(removePins(abc, ['/b', '/x']), { ok: true, pins: ['/a', '/c'] });
  assert.equal(removePins(abc, ['/x']).ok, false);
  const places = [
    { id: 'home', path: 'vl:home', pinned: false },
    { id: 'user', path: '/h', pinned: true },
    { id: 'folder', path: 'vl:odd', pinned: true },
    { id: 'folder', path: '/h/x', pinned: true, missing: true },
    { id: 'pc', path: 'vl:pc', pinned: false },
  ];
  assert.deepEqual(pinsOf(places), ['/h', '/h/x']);
});

// ---- the pinned area as a drop place ----

// The home row, the first separator, two pinned rows of 32 px, the second separator.
const area = { home: { top: 10, bottom: 42 }, pins: [{ top: 74, bottom: 106 }, { top: 106, bottom: 138 }], sep: { top: 138, bottom: 170 } };

test('zoneHit: home, quarters of the pinned rows, the gaps around them', () => {
  const cases = [
    [9, null],
    [10, { kind: 'home', index: 2 }],
    [41, { kind: 'home', index: 2 }],
    [42, { kind: 'insert', index: 0 }],
    [73, { kind: 'insert', index: 0 }],
    [74, { kind: 'insert', index: 0 }],
    [81.9, { kind: 'insert', index: 0 }],
    [82, { kind: 'into', index: 0 }],
    [98, { kind: 'into', index: 0 }],
    [98.1, { kind: 'insert', index: 1 }],
    // the top quarter of the second row places before it; its middle half is the folder
    [107, { kind: 'insert', index: 1 }],
    [120, { kind: 'into', index: 1 }],
    [137, { kind: 'insert', index: 2 }],
    [169, { kind: 'insert', index: 2 }],
    [170, null],
  ];
  for (const [y, want] of cases) assert.deepEqual(zoneHit(y, area), want, `y=${y}`);
  const bare = { home: { top: 10, bottom: 42 }, pins: [], sep: { top: 74, bottom: 106 } };
  assert.deepEqual(zoneHit(50, bare), { kind: 'insert', index: 0 }, 'no pins: below home is the end');
  assert.equal(zoneHit(120, bare), null);
  assert.equal(zoneHit(20, null), null);
  assert.equal(zoneHit(Number.NaN, area), null);
});

test('lineY: the top of the row it goes before, else the bottom of the last row', () => {
  assert.deepEqual([0, 1, 2].map((i) => lineY(i, area)), [74, 106, 138]);
  assert.equal(lineY(0, { home: { top: 10, bottom: 42 }, pins: [] }), 42, 'no pins: under home');
});

test('pinnable, pinLabelKey and pinBlocked', () => {
  const sources = [
    { path: '/w/a', isDir: true }, { path: '/w/a', isDir: true }, { path: '/w/f.txt', isDir: false },
    { path: '/w/App.app', isDir: true, pkg: true }, { path: 'vl:home', isDir: true },
  ];
  assert.deepEqual(pinnable(sources), { folders: ['/w/a'], rest: 3 });
  const full = Array.from({ length: MAX_PINS }, (_, i) => `/p${i}`);
  const cases = [
    [[], ['/p'], 'dnd.pinNo', true],
    [['/a'], ['/p'], 'dnd.pin', false],
    [['/p'], ['/p', '/q'], 'dnd.pinMove', false],
    [['/p0', '/new'], full, 'dnd.pinMax', true],
    [['/p0'], full, 'dnd.pinMove', false],
    [['/new'], full.slice(1), 'dnd.pin', false],
  ];
  for (const [folders, pins, key, blocked] of cases) {
    assert.equal(pinLabelKey(folders, pins), key, JSON.stringify(folders));
    assert.equal(pinBlocked(key), blocked);
  }
});

// ---- the pin actions against a scripted core ----

import { createStore, initialState } from '../../web/js/store.js';
import { createRegistry } from '../../web/js/commands.js';
import { t } from '../../web/js/strings.js';

globalThis.document ??= new EventTarget();
const quiet = { warn() {}, error() {}, log() {} };
const placesOf = (pins) => [
  { id: 'home', path: 'vl:home', pinned: false },
  ...pins.map((p) => ({ id: 'folder', label: p, path: p, pinned: true })),
  { id: 'pc', path: 'vl:pc', pinned: false },
];

// A core holding the pin list; `others` are changes another window makes
// just before this window's next `pins.set` arrives.
function pinCore(pins) {
  const core = { pins, calls: [], others: [], refuse: null };
  core.call = async (cmd, args = {}) => {
    core.calls.push([cmd, args]);
    if (cmd === 'pins.places') return { places: placesOf(core.pins), settings: { pins: core.pins, pinsSaved: true } };
    if (cmd !== 'pins.set') return {};
    if (core.others.length) core.pins = core.others.shift()(core.pins);
    if (core.refuse) throw Object.assign(new Error(core.refuse.message), core.refuse);
    if (JSON.stringify(args.base) !== JSON.stringify(core.pins)) throw Object.assign(new Error('stale'), { code: 'E_STALE' });
    core.pins = args.pins;
    return { places: placesOf(core.pins), settings: { pins: core.pins, pinsSaved: true } };
  };
  core.on = () => () => {};
  return core;
}

async function pinPage(pins) {
  const mod = await import(`../../web/js/actions-pins.js?${Math.random()}`);
  const store = createStore({ ...initialState(), places: placesOf(pins) });
  const commands = createRegistry({ getState: () => store.get(), log: quiet });
  const bridge = pinCore(pins);
  mod.mount({ store, bridge, commands, t });
  return { store, commands, bridge };
}

test('pin actions: a stale base is fetched again and the change applied to the new list', async () => {
  const { store, commands, bridge } = await pinPage(['/a', '/b']);
  bridge.others.push((p) => [...p, '/other']);
  await commands.run('file.pin', { path: '/c' });
  assert.deepEqual(bridge.pins, ['/a', '/b', '/other', '/c'], 'both windows\' pins are kept');
  assert.deepEqual(store.get().settings.pins, bridge.pins);
  assert.deepEqual(bridge.calls.map(([c]) => c), ['pins.set', 'pins.places', 'pins.set']);
});

test('pin actions: after three stale retries the error is shown and nothing more is sent', async () => {
  const { store, bridge, commands } = await pinPage(['/a']);
  for (let i = 0; i < 5; i += 1) bridge.others.push((p) => [...p, `/o${i}`]);
  let opened = null;
  document.addEventListener('vl:open-dialog', (e) => { opened = e.detail; }, { once: true });
  await commands.run('file.pin', { path: '/c' });
  assert.equal(bridge.calls.filter(([c]) => c === 'pins.set').length, 4);
  assert.deepEqual([opened?.dialogId, opened?.props.title, opened?.props.code], ['error', '즐겨찾기에 고정', 'E_STALE']);
  assert.equal(store.get().settings.pins.includes('/c'), false);
});

test('pin actions: the limit, a refusal and a no-op send nothing or show the error', async () => {
  const full = Array.from({ length: MAX_PINS }, (_, i) => `/p${i}`);
  const page = await pinPage(full);
  await page.commands.run('file.pin', { path: '/new' });
  assert.deepEqual(page.bridge.calls, []);
  assert.equal(page.store.get().notice.text, '즐겨찾기에는 50개까지 고정할 수 있습니다.');

  await page.commands.run('file.pin', { path: '/p3', index: 3 });
  assert.deepEqual(page.bridge.calls, [], 'pinning at its own place sends nothing');

  const small = await pinPage(['/a']);
  small.bridge.refuse = { code: 'E_NOT_DIR', message: '폴더가 아닙니다.' };
  let opened = null;
  document.addEventListener('vl:open-dialog', (e) => { opened = e.detail; }, { once: true });
  await small.commands.run('file.unpin', { path: '/a' });
  assert.deepEqual(opened.props, { title: '즐겨찾기에서 제거', message: '폴더가 아닙니다.', code: 'E_NOT_DIR' });

  const none = await pinPage(['/a']);
  await none.commands.run('file.pin', {});
  assert.equal(none.store.get().notice, undefined, 'unavailable without a selected folder');
});
