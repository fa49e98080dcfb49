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
