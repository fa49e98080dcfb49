// The pinned-folder list as plain data: each operation takes the current
// list and answers the next one, so that a change computed against a stale
// list can simply be computed again on the fresh one.
export const MAX_PINS = 50;

function distinct(list) {
  const seen = new Set();
  const out = [];
  for (const p of Array.isArray(list) ? list : []) {
    if (typeof p !== 'string' || p === '' || seen.has(p)) continue;
    seen.add(p);
    out.push(p);
  }
  return out;
}

function same(a, b) {
  return a.length === b.length && a.every((p, i) => p === b[i]);
}

/** Places `paths` at `index`; paths already pinned move there. */
export function insertPins(pins, paths, index) {
  const cur = distinct(pins);
  const add = distinct(paths);
  if (add.length === 0) return { ok: false, pins: cur, added: [], moved: [], reason: 'empty' };
  const adding = new Set(add);
  const had = new Set(cur);
  // The index counts places in the list as it stands, so the moving paths
  // that stand before it shift it left once they leave.
  let at = Number.isInteger(index) ? Math.min(Math.max(index, 0), cur.length) : cur.length;
  at -= cur.slice(0, at).filter((p) => adding.has(p)).length;
  const rest = cur.filter((p) => !adding.has(p));
  const next = [...rest.slice(0, at), ...add, ...rest.slice(at)];
  const added = add.filter((p) => !had.has(p));
  const moved = add.filter((p) => had.has(p));
  if (next.length > MAX_PINS) return { ok: false, pins: cur, added: [], moved: [], reason: 'max' };
  if (same(next, cur)) return { ok: false, pins: cur, added: [], moved: [], reason: 'same' };
  return { ok: true, pins: next, added, moved };
}

/** Swaps `path` with its neighbour one step up (delta < 0) or down. */
export function movePin(pins, path, delta) {
  const cur = distinct(pins);
  const at = cur.indexOf(path);
  if (at < 0 || !Number.isInteger(delta) || delta === 0) return { ok: false, pins: cur };
  const to = at + (delta < 0 ? -1 : 1);
  if (to < 0 || to >= cur.length) return { ok: false, pins: cur };
  const next = cur.slice();
  [next[at], next[to]] = [next[to], next[at]];
  return { ok: true, pins: next };
}

/** The list without `paths`; ok when anything went. */
export function removePins(pins, paths) {
  const cur = distinct(pins);
  const gone = new Set(distinct(paths));
  const next = cur.filter((p) => !gone.has(p));
  return { ok: next.length !== cur.length, pins: next };
}

/** The pinned absolute paths of a places list, in order. */
export function pinsOf(places) {
  return distinct((Array.isArray(places) ? places : [])
    .filter((p) => p?.pinned === true && typeof p.path === 'string' && p.path.startsWith('/'))
    .map((p) => p.path));
}

// ---- the pinned area as a drop place ---------------------------------------------

/**
 * What a point at height `y` hits in the pinned area. `boxes` holds the
 * home row's box, the pinned rows' boxes in order and the box of the
 * separator below them, each { top, bottom } in one coordinate system.
 * Answers { kind: "home", index } (index: the end), { kind: "insert",
 * index }, { kind: "into", index } (the middle half of a pinned row), or
 * null outside the area.
 */
export function zoneHit(y, boxes) {
  const { home, pins = [], sep } = boxes ?? {};
  if (!home || typeof y !== 'number' || Number.isNaN(y)) return null;
  const n = pins.length;
  if (y >= home.top && y < home.bottom) return { kind: 'home', index: n };
  for (let i = 0; i < n; i += 1) {
    const r = pins[i];
    if (y < r.top || y >= r.bottom) continue;
    const h = r.bottom - r.top;
    const at = y - r.top;
    if (at < h / 4) return { kind: 'insert', index: i };
    if (at > (h * 3) / 4) return { kind: 'insert', index: i + 1 };
    return { kind: 'into', index: i };
  }
  if (n > 0 && y >= home.bottom && y < pins[0].top) return { kind: 'insert', index: 0 };
  const last = n > 0 ? pins[n - 1] : home;
  if (sep && y >= last.bottom && y < sep.bottom) return { kind: 'insert', index: n };
  return null;
}

/** Where the insertion line for `index` sits, in the boxes' coordinates. */
export function lineY(index, boxes) {
  const { home, pins = [] } = boxes ?? {};
  if (Number.isInteger(index) && index >= 0 && index < pins.length) return pins[index].top;
  return (pins.length > 0 ? pins[pins.length - 1] : home)?.bottom ?? 0;
}

/**
 * Of drag sources ({ path, isDir, pkg }), the distinct absolute paths of
 * plain folders, and how many sources are something else.
 */
export function pinnable(sources) {
  const folders = [];
  let rest = 0;
  for (const s of Array.isArray(sources) ? sources : []) {
    const ok = s?.isDir === true && s.pkg !== true && typeof s.path === 'string' && s.path.startsWith('/');
    if (!ok) rest += 1;
    else if (!folders.includes(s.path)) folders.push(s.path);
  }
  return { folders, rest };
}

/** The label of pinning `folders` onto `pins`; the blocked ones say why not. */
export function pinLabelKey(folders, pins) {
  if (!Array.isArray(folders) || folders.length === 0) return 'dnd.pinNo';
  const had = new Set(distinct(pins));
  const fresh = distinct(folders).filter((p) => !had.has(p));
  if (fresh.length === 0) return 'dnd.pinMove';
  if (had.size + fresh.length > MAX_PINS) return 'dnd.pinMax';
  return 'dnd.pin';
}

/** Whether a pin label says the drop is refused. */
export function pinBlocked(key) {
  return key === 'dnd.pinNo' || key === 'dnd.pinMax';
}
