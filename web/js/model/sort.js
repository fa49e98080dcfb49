// Display order of a folder's entries.
import { displayName, typeName } from './filetype.js';

export const SORT_KEYS = Object.freeze(['name', 'mtime', 'type', 'size']);
export const DEFAULT_DIR = Object.freeze({ name: 'asc', type: 'asc', mtime: 'desc', size: 'desc' });

const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

/** The collation every name and type comparison uses. */
export function compareKeys(a, b) {
  return collator.compare(a, b);
}

// ---- Fast keys -------------------------------------------------------------
// A name made only of printable ASCII is encoded so that comparing the codes
// gives the collation's answer: each character becomes its rank among the
// 95 printable characters (characters the collation treats as equal share a
// rank) and each digit run becomes the digits' rank, its length without
// leading zeros and those digits. Sorting a large folder then needs no
// collator call for most names.

// Ranks, digit-run lengths and digits only meet their own kind at a given
// position, so they may share one range; keeping it below 0x100 keeps the
// keys one byte per character.
const RANK_BASE = 0x21;
const LENGTH_BASE = 0x21;
// The collation splits very long digit runs; such names use it directly.
const MAX_DIGIT_RUN = 200;

let rankOf = null; // char code -> rank character
let digitMarker = '';
let fastKeysOn = true;

function buildRanks() {
  const chars = [];
  for (let c = 0x20; c < 0x7f; c += 1) {
    if (c < 0x30 || c > 0x39 || c === 0x30) chars.push(String.fromCharCode(c));
  }
  // '0' stands for every digit: a digit run is compared as one number.
  chars.sort(compareKeys);
  const table = new Array(0x80).fill('');
  let rank = 0;
  chars.forEach((ch, i) => {
    if (i > 0 && compareKeys(chars[i - 1], ch) !== 0) rank += 1;
    table[ch.charCodeAt(0)] = String.fromCharCode(RANK_BASE + rank);
  });
  digitMarker = table[0x30];
  for (let c = 0x31; c <= 0x39; c += 1) table[c] = digitMarker;
  return table;
}

function encode(name) {
  const out = [];
  const n = name.length;
  let i = 0;
  while (i < n) {
    const c = name.charCodeAt(i);
    if (c < 0x20 || c >= 0x7f) return null;
    if (c >= 0x30 && c <= 0x39) {
      let j = i;
      while (j < n && name.charCodeAt(j) === 0x30) j += 1;
      let k = j;
      while (k < n && name.charCodeAt(k) >= 0x30 && name.charCodeAt(k) <= 0x39) k += 1;
      let digits = name.slice(j, k);
      if (digits === '') digits = '0';
      if (digits.length > MAX_DIGIT_RUN) return null;
      out.push(digitMarker, String.fromCharCode(LENGTH_BASE + digits.length), digits);
      i = k;
    } else {
      out.push(rankOf[c]);
      i += 1;
    }
  }
  // join gives a flat string: comparing concatenation trees is far slower
  return out.join('');
}

function sampleNames() {
  const alphabet = 'abcxyzABCXYZ0123456789 -_.,()[]~!@#$%&+=\'`^{};';
  let seed = 0x2f6b1d;
  const next = () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return seed >>> 8;
  };
  const names = ['item-0001.txt', 'item-10.txt', 'item-1.txt', 'a2.txt', 'a10.txt', 'B.txt',
    'b.txt', '0', '00', '', 'a', 'a b', 'a-b', 'ab', 'a0', 'a00', 'a01b'];
  for (let i = 0; i < 400; i += 1) {
    const len = 1 + (next() % 8);
    let s = '';
    for (let j = 0; j < len; j += 1) s += alphabet[next() % alphabet.length];
    names.push(s);
  }
  return names;
}

function sign(x) {
  return x < 0 ? -1 : x > 0 ? 1 : 0;
}

// Fast keys are used only when they agree with the collation on a fixed
// sample: sorted by the collation, every neighbouring pair must compare the
// same way by code units.
function selfCheck() {
  const names = sampleNames().sort(compareKeys);
  for (let i = 0; i + 1 < names.length; i += 1) {
    const a = encode(names[i]);
    const b = encode(names[i + 1]);
    if (a === null || b === null) return false;
    const fast = a < b ? -1 : a > b ? 1 : 0;
    if (fast !== sign(compareKeys(names[i], names[i + 1]))) return false;
  }
  return true;
}

function ensureFastKeys() {
  if (rankOf) return;
  rankOf = buildRanks();
  fastKeysOn = selfCheck();
  if (!fastKeysOn) console.warn('[sort] fast sort keys disagree with the collation; not used');
}

/** Whether the fast keys are in use (they are switched off when the check fails). */
export function fastKeysEnabled() {
  ensureFastKeys();
  return fastKeysOn;
}

// ---- Cached keys -----------------------------------------------------------
// Kept under a symbol: the entry records travel nowhere with them. A record
// that cannot take them (frozen) keeps them aside instead.
const KEYS = Symbol('sortKeys');
const sealedKeys = new WeakMap();

function keysOf(entry, showExt) {
  const cached = entry[KEYS] ?? sealedKeys.get(entry);
  if (cached && cached.showExt === showExt) return cached;
  ensureFastKeys();
  const name = displayName(entry, showExt).normalize('NFC');
  const keys = {
    showExt,
    name,
    type: typeName(entry),
    raw: String(entry.name ?? ''),
    fast: fastKeysOn ? encode(name) : null,
  };
  if (Object.isExtensible(entry)) entry[KEYS] = keys;
  else sealedKeys.set(entry, keys);
  return keys;
}

function normOptions(options) {
  return {
    showHidden: options?.showHidden === true,
    showExt: options?.showExt !== false,
  };
}

export function normSort(sort) {
  const key = SORT_KEYS.includes(sort?.key) ? sort.key : 'name';
  return { key, dir: sort?.dir === 'desc' ? 'desc' : 'asc' };
}

function codeUnitCompare(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Display-name collation, then the raw names by code units. */
export function compareNames(a, b, showExt = true) {
  const ka = keysOf(a, showExt !== false);
  const kb = keysOf(b, showExt !== false);
  const byName = ka.fast !== null && kb.fast !== null
    ? codeUnitCompare(ka.fast, kb.fast)
    : compareKeys(ka.name, kb.name);
  return byName || codeUnitCompare(String(a.name ?? ''), String(b.name ?? ''));
}

function num(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

// Distinct type names ranked once: collating them per comparison would cost
// a full sort of a large folder seconds.
function typeRanks(types) {
  const distinct = [...new Set(types)].sort(compareKeys);
  const rank = new Map();
  distinct.forEach((t, r) => rank.set(t, r > 0 && compareKeys(distinct[r - 1], t) === 0
    ? rank.get(distinct[r - 1]) : r));
  return Float64Array.from(types, (t) => rank.get(t));
}

// Each pair of type names collated once, for a merge that meets few of them.
function pairwise() {
  const seen = new Map();
  return (a, b) => {
    if (a === b) return 0;
    let row = seen.get(a);
    if (!row) seen.set(a, (row = new Map()));
    let c = row.get(b);
    if (c === undefined) row.set(b, (c = sign(compareKeys(a, b))));
    return c;
  };
}

// The sort keys in flat columns by entry index: the comparator runs some two
// million times for a full sort of a hundred thousand entries, and looking
// the keys up on the records each time costs several times more. An order
// keeps the columns it was made with, so that merging a page into it
// gathers the keys of the new entries alone.
const columnsOf = new WeakMap(); // order array -> columns

function gather(cols, entries) {
  for (let i = cols.count; i < entries.length; i += 1) {
    const e = entries[i];
    const k = keysOf(e, cols.showExt);
    cols.fast.push(k.fast);
    cols.name.push(k.name);
    cols.raw.push(k.raw);
    cols.type.push(k.type);
    cols.mtime.push(-num(e.mtimeMs));
    // Folders compare by name alone; they never meet files within a group.
    cols.size.push(e.isDir ? 0 : -num(e.size));
  }
  cols.count = entries.length;
  cols.first = entries[0];
  cols.last = entries[entries.length - 1];
  return cols;
}

// The columns of `previous` grown by the entries from `firstNew` on, or new
// ones when it has none for these entries. Columns are shared by the orders
// of one growing list; a second order grown from the same one copies them.
function columnsFor(entries, showExt, previous, firstNew) {
  const had = previous ? columnsOf.get(previous) : undefined;
  if (!had || had.showExt !== showExt || had.count !== firstNew || firstNew === 0
    || had.first !== entries[0] || had.last !== entries[firstNew - 1]) {
    return gather({ showExt, count: 0, fast: [], name: [], raw: [], type: [], mtime: [], size: [] }, entries);
  }
  if (had.fast.length === firstNew) return gather(had, entries);
  const copy = { showExt, count: firstNew };
  for (const k of ['fast', 'name', 'raw', 'type', 'mtime', 'size']) copy[k] = had[k].slice(0, firstNew);
  return gather(copy, entries);
}

// The comparator of a key in its default direction, over entry indexes. The
// index comes last so that the order is total: a merge then gives exactly
// what a stable full sort gives.
function comparatorFor(key, cols, full) {
  const { fast, name: nameKey, raw } = cols;
  const byName = (i, j) => {
    const a = fast[i];
    const b = fast[j];
    if (a !== null && b !== null) {
      if (a !== b) return a < b ? -1 : 1;
    } else {
      const c = compareKeys(nameKey[i], nameKey[j]);
      if (c !== 0) return c;
    }
    const x = raw[i];
    const y = raw[j];
    return x < y ? -1 : x > y ? 1 : 0;
  };
  let primary = null;
  if (key === 'mtime' || key === 'size') primary = cols[key];
  // Few distinct type names: a full sort ranks them once, a merge collates
  // each pair it meets once.
  else if (key === 'type' && full) primary = typeRanks(cols.type);
  else if (key === 'type') {
    const compareTypes = pairwise();
    const types = cols.type;
    return (i, j) => compareTypes(types[i], types[j]) || byName(i, j) || i - j;
  }
  if (!primary) return (i, j) => byName(i, j) || i - j;
  return (i, j) => {
    const a = primary[i];
    const b = primary[j];
    if (a !== b) return a < b ? -1 : 1;
    return byName(i, j) || i - j;
  };
}

function groups(entries, from, showHidden) {
  const folders = [];
  const others = [];
  for (let i = from; i < entries.length; i += 1) {
    const e = entries[i];
    if (e.hidden && !showHidden) continue;
    (e.isDir ? folders : others).push(i);
  }
  return [folders, others];
}

function finish(folders, others, sort) {
  const list = folders.concat(others);
  return sort.dir === DEFAULT_DIR[sort.key] ? list : list.reverse();
}

/** Indexes of the shown entries in display order. */
export function order(entries, sort, options) {
  const s = normSort(sort);
  const { showHidden, showExt } = normOptions(options);
  const cols = columnsFor(entries, showExt, null, 0);
  const cmp = comparatorFor(s.key, cols, true);
  const [folders, others] = groups(entries, 0, showHidden);
  const out = finish(folders.sort(cmp), others.sort(cmp), s);
  columnsOf.set(out, cols);
  return out;
}

// The first position in old[lo, to) whose index sorts after b: a galloping
// search from lo (steps 1, 2, 4, ...) and a binary search in the last step.
// Added entries spread over the old ones cost about 2 log(n / k) comparisons
// each, instead of one per old entry for a plain merge.
function placeOf(old, lo, to, b, cmp) {
  let l = lo;
  let step = 1;
  let h = lo;
  while (h < to && cmp(old[h], b) < 0) {
    l = h + 1;
    h = lo + step;
    step *= 2;
  }
  if (h > to) h = to;
  while (l < h) {
    const mid = (l + h) >>> 1;
    if (cmp(old[mid], b) < 0) l = mid + 1;
    else h = mid;
  }
  return l;
}

// Appends old[from, to) and the sorted `add` to `out` in order. The
// comparator never answers 0 for two indexes, so ties need no rule here.
function mergeInto(out, old, from, to, add, cmp) {
  let lo = from;
  for (let a = 0; a < add.length; a += 1) {
    const b = add[a];
    const at = placeOf(old, lo, to, b, cmp);
    while (lo < at) out.push(old[lo++]);
    out.push(b);
  }
  while (lo < to) out.push(old[lo++]);
}

/**
 * Order of a list that grew by appending from `firstNew` on, given the order
 * of the entries before it under the same sort and options.
 */
export function mergeOrder(entries, previous, firstNew, sort, options) {
  const s = normSort(sort);
  const { showHidden, showExt } = normOptions(options);
  const cols = columnsFor(entries, showExt, previous, firstNew);
  const cmp = comparatorFor(s.key, cols, false);
  const prev = s.dir === DEFAULT_DIR[s.key] ? previous : previous.slice().reverse();
  // Folders come first: the first file is found by a binary search.
  let l = 0;
  let h = prev.length;
  while (l < h) {
    const mid = (l + h) >>> 1;
    if (entries[prev[mid]].isDir) l = mid + 1;
    else h = mid;
  }
  const [newFolders, newOthers] = groups(entries, firstNew, showHidden);
  const out = [];
  mergeInto(out, prev, 0, l, newFolders.sort(cmp), cmp);
  mergeInto(out, prev, l, prev.length, newOthers.sort(cmp), cmp);
  if (s.dir !== DEFAULT_DIR[s.key]) out.reverse();
  columnsOf.set(out, cols);
  return out;
}

/** Sort after a click on the header of `key`. */
export function nextSort(current, key) {
  const cur = normSort(current);
  const k = SORT_KEYS.includes(key) ? key : 'name';
  if (k === cur.key) return { key: k, dir: cur.dir === 'asc' ? 'desc' : 'asc' };
  return { key: k, dir: DEFAULT_DIR[k] };
}
