// Geometry of the file list in every view mode: where each item stands, which
// items a scroll position shows, what a rectangle or a point hits and where
// the keyboard moves. Everything is computed from the layout record alone, so
// that a list of a hundred thousand entries never has to ask the page where
// its items are. Coordinates are the viewport's content coordinates (scroll 0).

export const PAD_X = 12;
export const MIN_COL = 40;
export const HEADER_H = 26;
export const FOLDER_COL_W = 220;
// Items drawn beyond the visible rows, split between both sides.
export const OVERSCAN = 20;

const VIEWS = Object.freeze({
  xl: { kind: 'grid', icon: 256, w: 276, h: 316, inset: 2, label: 'below', lines: 2 },
  large: { kind: 'grid', icon: 96, w: 116, h: 148, inset: 2, label: 'below', lines: 2 },
  medium: { kind: 'grid', icon: 48, w: 76, h: 100, inset: 2, label: 'below', lines: 2 },
  small: { kind: 'grid', icon: 16, w: 228, h: 22, inset: 1, label: 'right', lines: 1 },
  list: { kind: 'grid', icon: 16, w: 228, h: 22, inset: 1, label: 'right', lines: 1 },
  tiles: { kind: 'grid', icon: 48, w: 252, h: 64, inset: 2, label: 'right', lines: 3 },
  content: { kind: 'rows', icon: 32, h: 52, inset: 0, label: 'right', lines: 2 },
  details: { kind: 'rows', icon: 16, h: 32, inset: 0, label: 'right', lines: 1 },
});

export const VIEW_MODES = Object.freeze(Object.keys(VIEWS));

export const COLUMN_DEFAULTS = Object.freeze({ name: 280, mtime: 160, type: 130, size: 90 });

export function modeOf(mode) {
  return Object.hasOwn(VIEWS, mode) ? mode : 'details';
}

function storedWidth(stored, key) {
  const v = Math.round(Number(stored?.[key]));
  if (!Number.isFinite(v) || v === 0) return COLUMN_DEFAULTS[key];
  return Math.max(MIN_COL, v);
}

/** Columns of the details view, left to right, with their left edges. */
export function detailColumns(stored, search = false) {
  const cols = [{ key: 'name', width: storedWidth(stored, 'name'), resizable: true, sortable: true }];
  if (search) cols.push({ key: 'folder', width: FOLDER_COL_W, resizable: false, sortable: false });
  for (const key of ['mtime', 'type', 'size']) {
    cols.push({ key, width: storedWidth(stored, key), resizable: true, sortable: true });
  }
  let x = 0;
  for (const c of cols) {
    c.x = x;
    x += c.width;
  }
  return cols;
}

export function columnsWidth(cols) {
  return cols.reduce((sum, c) => sum + c.width, 0);
}

/**
 * The layout record for a view: `mode`, `count`, viewport inner `width`,
 * `compact`, stored `columns` and whether the list shows search results.
 */
export function computeLayout({ mode, count = 0, width = 0, compact = false, columns = null, search = false } = {}) {
  const m = modeOf(mode);
  const v = VIEWS[m];
  const n = Math.max(0, Math.trunc(count) || 0);
  const w = Math.max(0, Number(width) || 0);
  const rec = {
    mode: m, kind: v.kind, count: n, padX: PAD_X, inset: v.inset, iconSize: v.icon,
    label: v.label, lines: v.lines, columns: null, headerHeight: 0,
  };
  if (v.kind === 'grid') {
    rec.cols = Math.max(1, Math.trunc((w - 2 * PAD_X) / v.w));
    rec.cellWidth = v.w;
    rec.cellHeight = v.h;
    rec.rowHeight = v.h;
    rec.top = 8;
    rec.bottom = 8;
    rec.rowWidth = rec.cols * v.w;
    rec.contentWidth = Math.max(w, 2 * PAD_X + v.w);
  } else {
    rec.cols = 1;
    if (m === 'details') {
      rec.columns = detailColumns(columns, search);
      rec.rowHeight = compact ? 24 : 32;
      rec.top = 0;
      rec.bottom = 8;
      rec.rowWidth = columnsWidth(rec.columns);
      rec.headerHeight = HEADER_H;
    } else {
      rec.rowHeight = v.h;
      rec.top = 8;
      rec.bottom = 8;
      rec.rowWidth = Math.max(200, w - 2 * PAD_X);
    }
    rec.cellWidth = rec.rowWidth;
    rec.cellHeight = rec.rowHeight;
    rec.contentWidth = Math.max(w, 2 * PAD_X + rec.rowWidth);
  }
  rec.rows = Math.ceil(n / rec.cols);
  rec.contentHeight = rec.top + rec.rows * rec.rowHeight + rec.bottom;
  return rec;
}

/** The box of an item including its spacing. */
export function cellRect(L, index) {
  const row = Math.trunc(index / L.cols);
  const col = index % L.cols;
  return {
    x: L.padX + col * L.cellWidth,
    y: L.top + row * L.rowHeight,
    width: L.cellWidth,
    height: L.rowHeight,
  };
}

/** The drawn box of an item: the cell shrunk by the view's inset. */
export function itemRect(L, index) {
  const r = cellRect(L, index);
  return { x: r.x + L.inset, y: r.y + L.inset, width: r.width - 2 * L.inset, height: r.height - 2 * L.inset };
}

const NOTHING = Object.freeze({ start: 0, end: 0, first: -1, last: -1 });

/**
 * Items to draw for a scroll position: `start`..`end` (end exclusive), whole
 * rows with the overscan on both sides, and the first and last item that
 * actually show.
 */
export function visibleRange(L, scrollTop, height) {
  if (L.count === 0 || !(height > 0)) return NOTHING;
  const lastRow = L.rows - 1;
  const clamp = (r) => Math.min(lastRow, Math.max(0, r));
  const firstVis = clamp(Math.floor((scrollTop - L.top) / L.rowHeight));
  const lastVis = Math.max(firstVis, clamp(Math.ceil((scrollTop + height - L.top) / L.rowHeight) - 1));
  const extra = Math.trunc(OVERSCAN / 2 / L.cols);
  const from = Math.max(0, firstVis - extra);
  const to = Math.min(lastRow, lastVis + extra);
  return {
    start: from * L.cols,
    end: Math.min(L.count, (to + 1) * L.cols),
    first: firstVis * L.cols,
    last: Math.min(L.count - 1, (lastVis + 1) * L.cols - 1),
  };
}

function intersects(a, r) {
  return a.x < r.x + r.width && a.x + a.width > r.x && a.y < r.y + r.height && a.y + a.height > r.y;
}

/** Every item whose drawn box meets the rectangle, drawn or not, ascending. */
export function indicesInRect(L, rect) {
  const r = {
    x: Math.min(rect.x, rect.x + rect.width),
    y: Math.min(rect.y, rect.y + rect.height),
    width: Math.abs(rect.width),
    height: Math.abs(rect.height),
  };
  const out = [];
  if (L.count === 0) return out;
  const rowFrom = Math.max(0, Math.floor((r.y - L.top) / L.rowHeight));
  const rowTo = Math.min(L.rows - 1, Math.floor((r.y + r.height - L.top) / L.rowHeight));
  const colFrom = Math.max(0, Math.floor((r.x - L.padX) / L.cellWidth));
  const colTo = Math.min(L.cols - 1, Math.floor((r.x + r.width - L.padX) / L.cellWidth));
  for (let row = rowFrom; row <= rowTo; row += 1) {
    for (let col = colFrom; col <= colTo; col += 1) {
      const i = row * L.cols + col;
      if (i >= L.count) break;
      if (intersects(itemRect(L, i), r)) out.push(i);
    }
  }
  return out;
}

/** The item whose drawn box holds the point, or -1. */
export function indexAt(L, x, y) {
  if (L.count === 0) return -1;
  const row = Math.floor((y - L.top) / L.rowHeight);
  const col = Math.floor((x - L.padX) / L.cellWidth);
  if (row < 0 || row >= L.rows || col < 0 || col >= L.cols) return -1;
  const i = row * L.cols + col;
  if (i >= L.count) return -1;
  const b = itemRect(L, i);
  return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height ? i : -1;
}

export function pageRows(L, height) {
  return Math.max(1, Math.trunc(height / L.rowHeight) - 1);
}

/** Where a keyboard move from `index` lands. */
export function moveIndex(L, index, dir, height) {
  const n = L.count;
  if (n === 0) return -1;
  if (!Number.isInteger(index) || index < 0 || index >= n) return dir === 'end' ? n - 1 : 0;
  const c = L.cols;
  const row = Math.trunc(index / c);
  const lastRow = Math.trunc((n - 1) / c);
  switch (dir) {
    case 'home': return 0;
    case 'end': return n - 1;
    case 'up': return index - c >= 0 ? index - c : index;
    case 'down':
      if (index + c < n) return index + c;
      return row < lastRow ? n - 1 : index;
    case 'left': return L.kind === 'grid' ? Math.max(0, index - 1) : index;
    case 'right': return L.kind === 'grid' ? Math.min(n - 1, index + 1) : index;
    case 'pageUp': {
      const t = index - pageRows(L, height) * c;
      return t >= 0 ? t : index % c;
    }
    case 'pageDown': {
      const t = index + pageRows(L, height) * c;
      if (t < n) return t;
      const same = lastRow * c + (index % c);
      return same < n ? same : n - 1;
    }
    default: return index;
  }
}

/** The scroll top that shows the item, the current one when it already shows. */
export function revealScrollTop(L, index, scrollTop, height) {
  if (!Number.isInteger(index) || index < 0 || index >= L.count) return scrollTop;
  const r = cellRect(L, index);
  const top = index < L.cols ? 0 : r.y;
  const bottom = r.y + r.height + (index >= L.count - L.cols ? L.bottom : 0);
  if (top < scrollTop) return top;
  if (bottom > scrollTop + height) return Math.max(0, bottom - height);
  return scrollTop;
}

/** Pixels per frame to scroll while the pointer is outside [start, end]. */
export function autoScrollStep(p, start, end) {
  if (p < start) return -Math.min(60, Math.ceil(0.35 * (start - p)) + 2);
  if (p > end) return Math.min(60, Math.ceil(0.35 * (p - end)) + 2);
  return 0;
}
