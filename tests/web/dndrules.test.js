// The drag-and-drop rules: modes from modifiers, where items may land, and
// where a file drag from outside the window lands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  modsOf, dropMode, parentOf, isSameOrInside, canDrop, dropSources, onReadOnlyVolume, leftWindow, externalTarget,
} from '../../web/js/model/dndrules.js';

test('dropMode: Control or Option copy, Shift alone moves, Command changes nothing', () => {
  const cases = [
    [[], 'auto'],
    [['cmd'], 'auto'],
    [['shift'], 'move'],
    [['shift', 'cmd'], 'move'],
    [['ctrl'], 'copy'],
    [['alt'], 'copy'],
    [['ctrl', 'shift'], 'copy'],
    [['alt', 'shift'], 'copy'],
    [['bogus'], 'auto'],
  ];
  for (const [names, want] of cases) assert.equal(dropMode(modsOf(names)), want, names.join('+'));
  assert.equal(dropMode(modsOf(null)), 'auto');
  assert.equal(dropMode(undefined), 'auto');
});

test('parentOf and isSameOrInside', () => {
  const parents = [['/a/b', '/a'], ['/a', '/'], ['/', null], ['a/b', null], ['', null], [null, null], ['vl:home', null]];
  for (const [p, want] of parents) assert.equal(parentOf(p), want, String(p));
  const inside = [
    ['/a', '/a', true], ['/a/b', '/a', true], ['/ab', '/a', false], ['/a', '/a/b', false],
    ['/x', '/', true], ['/a/b', '/a/', true], ['', '/a', false], ['/a', '', false],
  ];
  for (const [a, b, want] of inside) assert.equal(isSameOrInside(a, b), want, `${a} in ${b}`);
});

test('canDrop: not into a source or below it, not where all of them already are', () => {
  const cases = [
    // sources, destination, allowed
    [['/w/a.txt', '/w/b.txt'], '/w/dir', true],
    [['/w/dir'], '/w/dir', false],
    [['/w/dir'], '/w/dir/sub', false],
    [['/w/dir'], '/w/dir2', true],
    [['/w/a.txt', '/w/b.txt'], '/w', false],
    [['/w/a.txt', '/x/b.txt'], '/w', true],
    [['/w/a.txt'], 'vl:home', false],
    [['/w/a.txt'], '', false],
    [['/w/a.txt'], undefined, false],
    [[], '/w', false],
  ];
  for (const [sources, dest, want] of cases) assert.equal(canDrop(sources, dest), want, `${sources} -> ${dest}`);
});

test('dropSources leaves out the refs already in the destination', () => {
  const refs = [{ path: '/w/a', id: '1' }, { path: '/x/b', id: '2' }, { path: '/w/sub/c', id: '3' }, { id: '4' }];
  assert.deepEqual(dropSources(refs, '/w').map((r) => r.id), ['2', '3']);
  assert.deepEqual(dropSources(null, '/w'), []);
});

test('onReadOnlyVolume: the volume with the longest containing path decides', () => {
  const volumes = [
    { path: '/', readOnly: false },
    { path: '/media/cd', readOnly: true },
    { path: '/media/cd/rw', readOnly: false },
  ];
  const cases = [['/home/x', false], ['/media/cd', true], ['/media/cd/a', true], ['/media/cd/rw/a', false], ['/media/cdx', false]];
  for (const [p, want] of cases) assert.equal(onReadOnlyVolume(p, volumes), want, p);
  assert.equal(onReadOnlyVolume('/a', []), false);
});

test('leftWindow: the window is [0, width) by [0, height)', () => {
  const cases = [[0, 0, false], [99, 49, false], [100, 10, true], [10, 50, true], [-1, 10, true], [10, -1, true]];
  for (const [x, y, want] of cases) assert.equal(leftWindow(x, y, 100, 50), want, `${x},${y}`);
});

test('externalTarget: folders, the current folder, refusals and no place at all', () => {
  const dir = { type: 'dir', path: '/w/docs' };
  const volumes = [{ path: '/w', readOnly: false }, { path: '/w/cd', readOnly: true }];
  const base = { location: dir, writable: true, volumes, sources: null };
  const folder = (path) => ({ kind: 'folder', path });
  const none = { kind: 'none' };
  const cases = [
    // what differs from base, answer
    [{ area: 'list', drop: { path: '/w/docs/sub' } }, folder('/w/docs/sub')],
    [{ area: 'nav', drop: { path: '/w/pics' } }, folder('/w/pics')],
    [{ area: 'crumbs', drop: { path: '/w' } }, folder('/w')],
    [{ area: 'list', drop: { path: '/w/docs/ro', readOnly: true } }, none],
    [{ area: 'nav', drop: { path: '/w/cd/disc' } }, none],
    [{ area: 'list', drop: { path: '/w/docs/sub' }, sources: ['/w/docs/sub'] }, none],
    [{ area: 'list', drop: { path: '/w/docs/sub' }, sources: ['/w/docs/sub/a.txt'] }, none],
    [{ area: 'list', drop: { path: '/w/docs/sub' }, sources: ['/w/docs/a.txt'] }, folder('/w/docs/sub')],
    [{ area: 'nav', drop: { path: 'vl:home' } }, none],
    [{ area: 'list' }, { kind: 'here', path: '/w/docs' }],
    [{ area: 'list', writable: false }, none],
    [{ area: 'list', sources: ['/w/docs/a.txt'] }, none],
    [{ area: 'list', sources: ['/w/other/a.txt'] }, { kind: 'here', path: '/w/docs' }],
    [{ area: 'list', location: { type: 'trash' } }, none],
    [{ area: 'list', location: { type: 'home' } }, none],
    [{ area: 'list', location: { type: 'pc' } }, none],
    [{ area: 'list', location: { type: 'search', root: '/w', query: 'x' } }, none],
    [{ area: 'nav' }, none],
    [{ area: 'crumbs' }, none],
    [{ area: 'other' }, null],
  ];
  for (const [diff, want] of cases) assert.deepEqual(externalTarget({ ...base, ...diff }), want, JSON.stringify(diff));
});
