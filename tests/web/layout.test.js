import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as LM from '../../web/js/model/layout.js';

const lay = (mode, count, width, extra = {}) => LM.computeLayout({ mode, count, width, ...extra });

test('grid columns at the widths around each break', () => {
  // [mode, width, columns]: a column appears exactly when 24 + n × cell fits
  const cases = [
    ['xl', 0, 1], ['xl', 575, 1], ['xl', 576, 2],
    ['large', 255, 1], ['large', 256, 2], ['large', 372, 3],
    ['medium', 251, 2], ['medium', 252, 3], ['medium', 328, 4],
    ['small', 479, 1], ['small', 480, 2],
    ['list', 707, 2], ['list', 708, 3],
    ['tiles', 527, 1], ['tiles', 528, 2],
  ];
  for (const [mode, width, cols] of cases) {
    const L = lay(mode, 10, width);
    assert.equal(L.cols, cols, `${mode} at ${width}`);
    assert.equal(L.rowWidth, cols * L.cellWidth);
    assert.equal(L.contentWidth, Math.max(width, 24 + L.cellWidth), `${mode} content width at ${width}`);
    assert.equal(L.contentHeight, 8 + Math.ceil(10 / cols) * L.cellHeight + 8);
  }
  assert.deepEqual(['xl', 'large', 'medium', 'small', 'list', 'tiles'].map((m) => {
    const L = lay(m, 1, 800);
    return [L.cellWidth, L.cellHeight, L.inset, L.iconSize];
  }), [[276, 316, 2, 256], [116, 148, 2, 96], [76, 100, 2, 48], [228, 22, 1, 16], [228, 22, 1, 16], [252, 64, 2, 48]]);
});

test('row views: heights, margins and widths; unknown modes draw as details', () => {
  const d = lay('details', 3, 1000);
  assert.deepEqual([d.kind, d.cols, d.rowHeight, d.top, d.bottom, d.contentHeight, d.headerHeight],
    ['rows', 1, 32, 0, 8, 3 * 32 + 8, 26]);
  assert.equal(d.rowWidth, 280 + 160 + 130 + 90);
  assert.equal(d.contentWidth, 1000);
  assert.equal(lay('details', 3, 500).contentWidth, 24 + 660, 'narrow viewport scrolls sideways');
  assert.equal(lay('details', 3, 1000, { compact: true }).rowHeight, 24);
  assert.equal(lay('bogus', 3, 1000).mode, 'details');
  assert.equal(LM.modeOf(undefined), 'details');
  const c = lay('content', 4, 600);
  assert.deepEqual([c.rowHeight, c.top, c.bottom, c.rowWidth, c.contentHeight], [52, 8, 8, 576, 8 + 4 * 52 + 8]);
  assert.equal(lay('content', 4, 223).rowWidth, 200);
  assert.equal(lay('content', 4, 225).rowWidth, 201);
  assert.equal(lay('details', 0, 800).contentHeight, 8);
});

test('details columns: stored widths, minimum, and the folder column of search results', () => {
  const plain = LM.detailColumns({ name: 300.6, mtime: 0, type: 12, size: -5 });
  assert.deepEqual(plain.map((c) => [c.key, c.width, c.x]),
    [['name', 301, 0], ['mtime', 160, 301], ['type', 40, 461], ['size', 40, 501]]);
  assert.equal(LM.columnsWidth(plain), 541);
  const found = LM.detailColumns({}, true);
  assert.deepEqual(found.map((c) => [c.key, c.width, c.resizable, c.sortable]), [
    ['name', 280, true, true], ['folder', 220, false, false], ['mtime', 160, true, true],
    ['type', 130, true, true], ['size', 90, true, true]]);
  assert.equal(lay('details', 1, 800, { search: true }).rowWidth, 880);
  assert.deepEqual(LM.detailColumns(null).map((c) => c.width), [280, 160, 130, 90]);
});

test('visible range: whole rows with ten rows of overscan, fewer in wide grids', () => {
  const d = lay('details', 1000, 800);
  assert.deepEqual(LM.visibleRange(d, 0, 320), { start: 0, end: 20, first: 0, last: 9 });
  assert.deepEqual(LM.visibleRange(d, 1600, 320), { start: 40, end: 70, first: 50, last: 59 });
  assert.deepEqual(LM.visibleRange(d, 1610, 320), { start: 40, end: 71, first: 50, last: 60 });
  // at the end the range stops at the last item
  assert.deepEqual(LM.visibleRange(d, d.contentHeight - 320, 320), { start: 980, end: 1000, first: 990, last: 999 });
  assert.deepEqual(LM.visibleRange(d, 0, 0), { start: 0, end: 0, first: -1, last: -1 });
  assert.deepEqual(LM.visibleRange(lay('details', 0, 800), 0, 500), { start: 0, end: 0, first: -1, last: -1 });
  // a medium grid of 3 columns: 3 extra rows either side
  const g = lay('medium', 100, 252);
  const r = LM.visibleRange(g, 8 + 10 * 100, 200);
  assert.deepEqual(r, { start: 7 * 3, end: 15 * 3, first: 30, last: 35 });
  // eleven columns or more: no overscan at all
  const wide = lay('medium', 1000, 24 + 11 * 76);
  assert.equal(wide.cols, 11);
  assert.deepEqual(LM.visibleRange(wide, 8, 100), { start: 0, end: 11, first: 0, last: 10 });
  // the drawn count never exceeds the visible rows plus twenty items
  for (const mode of LM.VIEW_MODES) {
    const L = lay(mode, 100000, 1100);
    for (const top of [0, 12345, L.contentHeight / 2, L.contentHeight - 600]) {
      const v = LM.visibleRange(L, top, 600);
      assert.ok(v.end - v.start <= v.last - v.first + 1 + 20 + 2 * L.cols, `${mode} at ${top}`);
    }
  }
});

test('hit tests: rectangles and points against the drawn boxes, off screen included', () => {
  const g = lay('medium', 7, 252); // 3 columns, short last row
  assert.deepEqual(LM.itemRect(g, 4), { x: 12 + 76 + 2, y: 8 + 100 + 2, width: 72, height: 96 });
  const cases = [
    // [rect, hits]
    [{ x: 0, y: 0, width: 300, height: 400 }, [0, 1, 2, 3, 4, 5, 6]],
    [{ x: 50, y: 50, width: 60, height: 100 }, [0, 1, 3, 4]],
    [{ x: 110, y: 160, width: -60, height: -100 }, [0, 1, 3, 4]],
    // inside the inset between two cells: nothing
    [{ x: 12 + 76 - 1, y: 20, width: 2, height: 10 }, []],
    // below the short last row: nothing
    [{ x: 12 + 80, y: 8 + 200 + 10, width: 20, height: 20 }, []],
    [{ x: 0, y: 1000, width: 50, height: 50 }, []],
  ];
  for (const [rect, hits] of cases) assert.deepEqual(LM.indicesInRect(g, rect), hits, JSON.stringify(rect));
  const d = lay('details', 100000, 800);
  assert.deepEqual(LM.indicesInRect(d, { x: 20, y: 90000 * 32 + 5, width: 10, height: 64 }), [90000, 90001, 90002]);
  const points = [[12 + 3, 8 + 3, 0], [12 + 1, 8 + 50, -1], [12 + 76 + 40, 8 + 150, 4], [12 + 76 + 40, 8 + 250, -1],
    [5, 20, -1], [12 + 228 + 5, 20, -1]];
  for (const [x, y, want] of points) assert.equal(LM.indexAt(g, x, y), want, `${x},${y}`);
  assert.equal(LM.indexAt(d, 400, 32 * 7 + 1), 7);
  assert.equal(LM.indexAt(d, 5, 32 * 7 + 1), -1, 'left margin');
});

test('keyboard moves follow the geometry', () => {
  const g = lay('medium', 7, 252); // rows: 0 1 2 / 3 4 5 / 6
  const d = lay('details', 50, 800);
  const H = 32 * 5; // pageRows 4
  const cases = [
    [g, -1, 'down', 0], [g, -1, 'end', 6], [g, 9, 'up', 0],
    [g, 1, 'up', 1], [g, 4, 'up', 1], [g, 1, 'down', 4],
    [g, 4, 'down', 6], [g, 5, 'down', 6], [g, 6, 'down', 6], [g, 3, 'down', 6],
    [g, 0, 'left', 0], [g, 3, 'left', 2], [g, 5, 'right', 6], [g, 6, 'right', 6],
    [g, 6, 'home', 0], [g, 0, 'end', 6],
    [d, 5, 'left', 5], [d, 5, 'right', 5], [d, 0, 'up', 0], [d, 49, 'down', 49],
    [d, 10, 'pageDown', 14], [d, 48, 'pageDown', 49], [d, 10, 'pageUp', 6], [d, 2, 'pageUp', 0],
  ];
  for (const [L, from, dir, want] of cases) assert.equal(LM.moveIndex(L, from, dir, H), want, `${L.mode} ${from} ${dir}`);
  const g2 = lay('medium', 8, 252); // rows: 0 1 2 / 3 4 5 / 6 7
  assert.equal(LM.moveIndex(g2, 2, 'pageDown', 100), 5, 'page of one row');
  assert.equal(LM.moveIndex(g2, 5, 'pageDown', 100), 7, 'same column empty in the last row');
  assert.equal(LM.moveIndex(g2, 4, 'pageDown', 100), 7);
  assert.equal(LM.moveIndex(g2, 4, 'pageUp', 100), 1);
  assert.equal(LM.moveIndex(lay('details', 0, 800), 0, 'down', 100), -1);
  assert.equal(LM.pageRows(d, 20), 1);
});

test('revealing an item and the auto-scroll speed', () => {
  const d = lay('details', 100, 800); // content height 3208
  const cases = [
    [0, 500, 0], [5, 0, 0], [20, 0, 21 * 32 - 320], [20, 640, 640], [20, 700, 640], [99, 0, 3208 - 320],
  ];
  for (const [i, top, want] of cases) assert.equal(LM.revealScrollTop(d, i, top, 320), want, `${i} from ${top}`);
  const g = lay('medium', 7, 252);
  assert.equal(LM.revealScrollTop(g, 1, 50, 150), 0, 'first row shows the top margin');
  assert.equal(LM.revealScrollTop(g, 6, 0, 150), 8 + 300 + 8 - 150, 'last row shows the bottom margin');
  const steps = [[100, 0, 0], [-1, 0, -3], [-10, 0, -6], [-200, 0, -60], [301, 300, 3], [320, 300, 9], [5000, 300, 60]];
  for (const [p, want] of steps.map(([p, , w]) => [p, w])) assert.equal(LM.autoScrollStep(p, 0, 300), want, String(p));
});
