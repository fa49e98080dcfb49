import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as sel from '../../web/js/model/selection.js';

const P = ['a', 'b', 'c', 'd', 'e'];
const S = (selected, anchor = null, focus = null) => ({ selection: new Set(selected), anchor, focus });
const view = (s) => ({ selection: [...s.selection].sort(), anchor: s.anchor, focus: s.focus });

test('selection operations', () => {
  const cases = [
    ['single', () => sel.single('c'), S(['c'], 'c', 'c')],
    ['single of nothing', () => sel.single(null), S([])],
    ['toggle in', () => sel.toggle(S(['a'], 'a', 'a'), 'c'), S(['a', 'c'], 'c', 'c')],
    ['toggle out', () => sel.toggle(S(['a', 'c'], 'a', 'a'), 'c'), S(['a'], 'c', 'c')],
    ['add', () => sel.add(S(['a'], 'a', 'a'), 'd'), S(['a', 'd'], 'd', 'd')],
    ['range down from anchor', () => sel.range(S(['e'], 'b', 'b'), P, 3), S(['b', 'c', 'd'], 'b', 'd')],
    ['range up from anchor', () => sel.range(S([], 'd', 'd'), P, 1), S(['b', 'c', 'd'], 'd', 'b')],
    ['range additive', () => sel.range(S(['e'], 'b', 'e'), P, 2, true), S(['b', 'c', 'e'], 'b', 'c')],
    ['range without anchor', () => sel.range(S(['a']), P, 2), S(['c'], 'c', 'c')],
    ['range with a filtered-out anchor', () => sel.range(S(['x'], 'x', 'x'), P, 2), S(['c'], 'c', 'c')],
    ['all keeps the focus', () => sel.all(S([], 'b', 'c'), P), S(P, 'b', 'c')],
    ['all focuses the first without focus', () => sel.all(S([]), P), S(P, null, 'a')],
    ['all of nothing', () => sel.all(S([]), []), S([])],
    ['none', () => sel.none(S(['a', 'b'], 'a', 'b')), S([], 'a', 'b')],
    ['invert', () => sel.invert(S(['a', 'c', 'gone'], 'a', 'c'), P), S(['b', 'd', 'e'], 'a', 'c')],
    ['moveTo move', () => sel.moveTo(S(['a', 'b'], 'a', 'b'), P, 4, 'move'), S(['e'], 'e', 'e')],
    ['moveTo extend', () => sel.moveTo(S(['b'], 'b', 'b'), P, 3, 'extend'), S(['b', 'c', 'd'], 'b', 'd')],
    ['moveTo focusOnly', () => sel.moveTo(S(['b'], 'b', 'b'), P, 3, 'focusOnly'), S(['b'], 'b', 'd')],
    ['toggleFocus', () => sel.toggleFocus(S(['a'], 'a', 'c')), S(['a', 'c'], 'c', 'c')],
    ['contextClick on empty space', () => sel.contextClick(S(['a', 'b'], 'a', 'b'), null), S([], 'a', 'b')],
    ['contextClick on a selected item', () => sel.contextClick(S(['a', 'b'], 'a', 'a'), 'b'), S(['a', 'b'], 'a', 'b')],
    ['contextClick on another item', () => sel.contextClick(S(['a', 'b'], 'a', 'a'), 'd'), S(['d'], 'd', 'd')],
    ['prune', () => sel.prune(S(['a', 'x', 'c'], 'x', 'c'), new Set(P)), S(['a', 'c'], null, 'c')],
    ['releaseItem single', () => sel.releaseItem(S(['a', 'b'], 'b', 'b'), 'b', 'single'), S(['b'], 'b', 'b')],
    ['releaseItem toggleOff', () => sel.releaseItem(S(['a', 'b'], 'a', 'a'), 'b', 'toggleOff'), S(['a'], 'b', 'b')],
  ];
  for (const [name, op, want] of cases) assert.deepEqual(view(op()), view(want), name);
});

test('operations never hand back the old set, and no-ops hand back the old state', () => {
  const s = S(['a'], 'a', 'a');
  for (const op of [(x) => sel.none(x), (x) => sel.all(x, P), (x) => sel.invert(x, P),
    (x) => sel.moveTo(x, P, 1, 'focusOnly'), (x) => sel.contextClick(x, 'a'), (x) => sel.add(x, 'a')]) {
    assert.notEqual(op(s).selection, s.selection);
  }
  const noFocus = S(['a']);
  for (const [name, op] of [
    ['range past the end', () => sel.range(s, P, 5)],
    ['range before the start', () => sel.range(s, P, -1)],
    ['moveTo outside', () => sel.moveTo(s, P, 9, 'move')],
    ['prune with everything listed', () => sel.prune(s, new Set(P))],
    ['release without action', () => sel.releaseItem(s, 'a', null)],
  ]) assert.equal(op(), s, name);
  assert.equal(sel.toggleFocus(noFocus), noFocus);
});

test('rubber band', () => {
  const cases = [
    [['a', 'b'], ['c', 'd'], false, ['c', 'd']],
    [['a', 'b'], ['b', 'c'], true, ['a', 'c']],
    [[], [], true, []],
  ];
  for (const [base, hits, toggleMode, want] of cases) {
    assert.deepEqual([...sel.rubber(new Set(base), hits, toggleMode)].sort(), want, `${base}+${hits} ${toggleMode}`);
  }
});

test('press and release on items', () => {
  const cases = [
    ['shift extends from the anchor', S(['b'], 'b', 'b'), 3, { shift: true }, S(['b', 'c', 'd'], 'b', 'd'), null],
    ['shift with toggle adds the range', S(['a', 'e'], 'c', 'e'), 1, { shift: true, toggle: true }, S(['a', 'b', 'c', 'e'], 'c', 'b'), null],
    ['toggle on an unselected item adds at once', S(['a'], 'a', 'a'), 2, { toggle: true }, S(['a', 'c'], 'c', 'c'), null],
    ['toggle on a selected item waits for the release', S(['a', 'c'], 'a', 'a'), 2, { toggle: true }, S(['a', 'c'], 'c', 'c'), 'toggleOff'],
    ['plain press in a multiple selection keeps it', S(['a', 'b', 'c'], 'a', 'a'), 1, {}, S(['a', 'b', 'c'], 'b', 'b'), 'single'],
    ['plain press on the only selected item', S(['b'], 'b', 'b'), 1, {}, S(['b'], 'b', 'b'), null],
    ['plain press on an unselected item', S(['a', 'b'], 'a', 'a'), 4, {}, S(['e'], 'e', 'e'), null],
  ];
  for (const [name, start, i, mods, want, release] of cases) {
    const out = sel.pressItem(start, P, i, mods);
    assert.deepEqual(view(out.state), view(want), name);
    assert.equal(out.release, release, name);
  }
  // without a drag, the release leaves only the pressed item
  const pressed = sel.pressItem(S(['a', 'b', 'c'], 'a', 'a'), P, 1, {});
  assert.deepEqual(view(sel.releaseItem(pressed.state, 'b', pressed.release)), view(S(['b'], 'b', 'b')));
  const out = sel.pressItem(S(['a']), P, 7, {});
  assert.equal(out.release, null);
  assert.equal(sel.CTRL_CLICK, 'toggle');
});

test('sameSet', () => {
  assert.equal(sel.sameSet(new Set(['a', 'b']), new Set(['b', 'a'])), true);
  assert.equal(sel.sameSet(new Set(['a']), new Set(['b'])), false);
  assert.equal(sel.sameSet(new Set(['a']), new Set(['a', 'b'])), false);
});
