// A tab's history of locations. Records are never changed in place: every
// operation returns a new history ({ list, index }).
import { sameLoc } from '../store.js';

export { sameLoc };

export const MAX_HISTORY = 100;

function indexOf(h) {
  const n = h?.list?.length ?? 0;
  const i = h?.index;
  return Number.isInteger(i) && i >= 0 && i < n ? i : n - 1;
}

export function create(loc) {
  return { list: [loc], index: 0 };
}

export function current(h) {
  const i = indexOf(h);
  return i >= 0 ? h.list[i] : null;
}

export function push(h, loc) {
  const list = Array.isArray(h?.list) ? h.list : [];
  const i = indexOf(h);
  if (i >= 0 && sameLoc(list[i], loc)) return h;
  const next = list.slice(0, i + 1);
  next.push(loc);
  const cut = next.length > MAX_HISTORY ? next.slice(next.length - MAX_HISTORY) : next;
  return { list: cut, index: cut.length - 1 };
}

export function replace(h, loc) {
  const list = Array.isArray(h?.list) ? h.list : [];
  const i = indexOf(h);
  if (i < 0) return create(loc);
  const next = list.slice();
  next[i] = loc;
  return { list: next, index: i };
}

export function canBack(h) {
  return indexOf(h) > 0;
}

export function canForward(h) {
  const i = indexOf(h);
  return i >= 0 && i < h.list.length - 1;
}

/** The history moved by `delta` with its location, or null. */
export function go(h, delta) {
  const i = indexOf(h);
  const t = i + delta;
  if (delta === 0 || i < 0 || !Number.isInteger(t) || t < 0 || t >= h.list.length) return null;
  return { history: { list: h.list, index: t }, loc: h.list[t] };
}

export function back(h) {
  return go(h, -1);
}

export function forward(h) {
  return go(h, 1);
}

export function previous(h) {
  const i = indexOf(h);
  return i > 0 ? h.list[i - 1] : null;
}

/** The history of a tab record. */
export function ofTab(tab) {
  return { list: tab.history, index: tab.histIndex };
}
