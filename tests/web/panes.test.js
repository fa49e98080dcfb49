// The navigation pane's rows, the counts of the status bar and details
// pane, the splitter widths and the capacity bar.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { t } from '../../web/js/strings.js';
import { useStrings } from '../../web/js/model/text.js';
import { buildRows, selectedKey, navWidthFor } from '../../web/js/ui/navpane.js';
import { detailsWidthFor } from '../../web/js/ui/detailspane.js';
import { usedPercent } from '../../web/js/ui/special.js';
import { statusTexts, visibleCount, selectedEntries } from '../../web/js/model/counts.js';
import * as fmt from '../../web/js/model/format.js';

useStrings(t);

const places = [
  { id: 'home', label: '홈', path: 'vl:home', icon: 'home', pinned: false },
  { id: 'documents', label: '문서', path: '/h/Documents', icon: 'folder-documents', pinned: true },
  { id: 'folder', label: 'gone', path: '/h/gone', icon: 'folder', pinned: true, missing: true },
  { id: 'pc', label: '내 PC', path: 'vl:pc', icon: 'pc', pinned: false },
  { id: 'trash', label: '휴지통', path: 'vl:trash', icon: 'trash', pinned: false },
];
const volumes = [{ id: '1', name: '디스크', path: '/h', kind: 'internal', total: 100, free: 5 },
  { id: '2', name: 'USB', path: '/media/usb', kind: 'external', readOnly: true, total: 10, free: 10 }];
const state = { places, volumes };

test('rows: places, pins, volumes and the expanded tree in order', () => {
  const collapsed = buildRows(state, { expanded: new Set(), cache: new Map() }, t);
  assert.deepEqual(collapsed.map((r) => r.key),
    ['vl:home', 'sep:1', 'pin:/h/Documents', 'pin:/h/gone', 'sep:2', 'vl:pc', 'sep:3', 'vl:trash']);
  const gone = collapsed.find((r) => r.key === 'pin:/h/gone');
  assert.deepEqual([gone.missing, gone.drop, gone.pinIndex], [true, false, 1]);

  const cache = new Map([
    ['/h', { status: 'ok', dirs: [{ name: 'Documents', path: '/h/Documents', label: '문서' }, { name: 'e', path: '/h/e' }] }],
    ['/h/e', { status: 'ok', dirs: [] }],
  ]);
  const rows = buildRows(state, { expanded: new Set(['vl:pc', 'tree:/h']), cache }, t);
  const tree = rows.filter((r) => r.key.startsWith('tree:'));
  assert.deepEqual(tree.map((r) => [r.key, r.label, r.level, r.expandable]), [
    ['tree:/h', '디스크 (/h)', 1, true],
    ['tree:/h/Documents', '문서', 2, true],
    ['tree:/h/e', 'e', 2, false],
    ['tree:/media/usb', 'USB (/media/usb)', 1, true],
  ]);
  const usb = tree.at(-1);
  assert.deepEqual([usb.drop, usb.readOnly, usb.ejectable, usb.volumeId], [false, true, true, '2']);
  // A folder both pinned and in the tree: the pinned row is the selected one.
  assert.equal(selectedKey(rows, { type: 'dir', path: '/h/Documents' }), 'pin:/h/Documents');
  assert.equal(selectedKey(rows, { type: 'search', root: '/h', query: 'x' }), 'tree:/h');
  assert.equal(selectedKey(rows, { type: 'trash' }), 'vl:trash');
  assert.equal(selectedKey(rows, { type: 'dir', path: '/elsewhere' }), null);
});

test('splitter widths stay within their limits', () => {
  assert.equal(navWidthFor(160, 1000, 1024), 512);
  assert.equal(navWidthFor(160, -200, 1024), 100);
  assert.equal(navWidthFor(160, 20.6, 1024), 181);
  assert.equal(navWidthFor(160, 0, 150), 100, 'never below 100, even in a narrow window');
  assert.equal(detailsWidthFor(300, -50, 1000, true), 350);
  assert.equal(detailsWidthFor(300, -900, 1000, true), 700);
  assert.equal(detailsWidthFor(300, -900, 1000, false), 800);
  assert.equal(detailsWidthFor(300, 500, 1000, true), 200);
  assert.equal(detailsWidthFor(300, 0, 300, true), 200);
});

test('capacity bar: used share in whole percent', () => {
  for (const [total, free, want] of [[100, 5, 95], [100, 100, 0], [0, 0, 0], [100, 150, 0], [100, -5, 100], [3, 1, 67]]) {
    assert.equal(usedPercent(total, free), want, `${total} ${free}`);
  }
});

test('status texts: counts, selection size, search and truncation', () => {
  const file = (name, size) => ({ name, path: `/d/${name}`, isDir: false, kind: 'file', size });
  const entries = [file('a', 1000), file('b', 2000), file('c', 30), { name: 'f', path: '/d/f', isDir: true, kind: 'dir' }];
  const tab = (more) => ({ loc: { type: 'dir', path: '/d' }, status: 'ready', entries, order: [0, 1, 2, 3], selection: new Set(), ...more });
  const s = { places, volumes };
  assert.deepEqual(statusTexts(s, tab(), t, fmt), ['4개 항목']);
  assert.deepEqual(statusTexts(s, tab({ selection: new Set(['/d/a', '/d/b', '/d/c']) }), t, fmt),
    ['4개 항목', '3개 항목 선택함  2.95KB']);
  assert.deepEqual(statusTexts(s, tab({ selection: new Set(['/d/a', '/d/f']) }), t, fmt), ['4개 항목', '2개 항목 선택함']);
  assert.deepEqual(statusTexts(s, tab({ status: 'error', truncated: true }), t, fmt), ['항목이 너무 많아 일부만 표시합니다']);
  const search = { running: true, skippedDirs: 1200, truncated: true };
  assert.deepEqual(statusTexts(s, tab({ loc: { type: 'search', root: '/d', query: 'x' }, search }), t, fmt),
    ['4개 항목', '검색 중...', '폴더 1,200개를 읽지 못했습니다', '항목이 너무 많아 일부만 표시합니다']);
  assert.equal(visibleCount(s, { loc: { type: 'home' } }), 2);
  assert.equal(visibleCount(s, { loc: { type: 'pc' } }), 2);
});

test('selected entries come in display order, few or many, shown ones only', () => {
  // 40 entries shown in reverse, the last one hidden (not in the order)
  const entries = Array.from({ length: 41 }, (_, i) => ({ name: `n${i}`, path: `/d/n${i}` }));
  const order = Array.from({ length: 40 }, (_, i) => 39 - i);
  const cases = [
    ['one', ['/d/n3'], ['n3']],
    ['a few, in any order of selecting', ['/d/n2', '/d/n30', '/d/n7'], ['n30', 'n7', 'n2']],
    ['a hidden one and an unknown path left out', ['/d/n40', '/d/n5', '/d/gone'], ['n5']],
    ['many', entries.slice(0, 20).map((e) => e.path), entries.slice(0, 20).map((e) => e.name).reverse()],
  ];
  for (const [what, paths, want] of cases) {
    const tab = { entries, order, selection: new Set(paths) };
    assert.deepEqual(selectedEntries(tab).map((e) => e.name), want, what);
  }
  // a new order of the same entries puts them in its own order
  const tab = { entries, order: order.slice().reverse(), selection: new Set(['/d/n2', '/d/n30', '/d/n7']) };
  assert.deepEqual(selectedEntries(tab).map((e) => e.name), ['n2', 'n7', 'n30']);
});
