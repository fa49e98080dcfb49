// The rules of dragging and dropping, apart from any element: which
// transfer a drop asks for, where items may land, and where a file drag
// from outside the window would land.

/** Modifier flags from the native layer's names ("cmd", "ctrl", "shift", "alt"). */
export function modsOf(names) {
  const set = new Set(Array.isArray(names) ? names : []);
  return { cmd: set.has('cmd'), ctrl: set.has('ctrl'), shift: set.has('shift'), alt: set.has('alt') };
}

/**
 * "copy" with Control or Option (Shift too or not), "move" with Shift
 * alone, else "auto": the core then moves within a volume and copies
 * across volumes. Command changes nothing.
 */
export function dropMode(mods) {
  if (mods?.ctrl === true || mods?.alt === true) return 'copy';
  if (mods?.shift === true) return 'move';
  return 'auto';
}

/** The folder holding `path`; null for "/" and for what is no absolute path. */
export function parentOf(path) {
  if (typeof path !== 'string' || !path.startsWith('/') || path === '/') return null;
  const at = path.lastIndexOf('/');
  return at === 0 ? '/' : path.slice(0, at);
}

/** Whether `a` is `b` or lies below it. */
export function isSameOrInside(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string' || a === '' || b === '') return false;
  if (a === b) return true;
  return a.startsWith(b.endsWith('/') ? b : `${b}/`);
}

/**
 * Whether `sources` may be dropped into `dest`: never into one of them or
 * below one of them, and not when all of them are there already.
 */
export function canDrop(sources, dest) {
  if (typeof dest !== 'string' || !dest.startsWith('/')) return false;
  const list = Array.isArray(sources) ? sources : [];
  if (list.some((s) => isSameOrInside(dest, s))) return false;
  return !list.every((s) => parentOf(s) === dest);
}

/** The refs that would really change place in `dest` (those already there are left out). */
export function dropSources(refs, dest) {
  return (Array.isArray(refs) ? refs : []).filter((r) => typeof r?.path === 'string' && parentOf(r.path) !== dest);
}

/** Whether the volume holding `path` (the one with the longest containing path) is read-only. */
export function onReadOnlyVolume(path, volumes) {
  let best = null;
  for (const v of Array.isArray(volumes) ? volumes : []) {
    if (typeof v?.path !== 'string' || !isSameOrInside(path, v.path)) continue;
    if (!best || v.path.length > best.path.length) best = v;
  }
  return best?.readOnly === true;
}

/** Whether a point is outside a window of the given size. */
export function leftWindow(x, y, width, height) {
  return !(x >= 0 && x < width && y >= 0 && y < height);
}

/**
 * Where a file drag from outside the page would land. `area` is "list",
 * "nav", "crumbs" or "other"; `drop` the drop element under the point
 * ({ path, readOnly }) or null; `location` the active tab's; `sources` the
 * dragged paths when they are known (this window's own drag coming back),
 * else null. Answers { kind: "folder" | "here", path }, { kind: "none" },
 * or null where the point is no place for files at all.
 */
export function externalTarget({ area, drop = null, location = null, writable = false, sources = null, volumes = [] }) {
  const allowed = (dest) => !Array.isArray(sources) || canDrop(sources, dest);
  if (drop && typeof drop.path === 'string' && drop.path.startsWith('/')) {
    if (drop.readOnly === true || onReadOnlyVolume(drop.path, volumes)) return { kind: 'none' };
    return allowed(drop.path) ? { kind: 'folder', path: drop.path } : { kind: 'none' };
  }
  if (area === 'list') {
    if (location?.type !== 'dir' || typeof location.path !== 'string') return { kind: 'none' };
    return writable === true && allowed(location.path) ? { kind: 'here', path: location.path } : { kind: 'none' };
  }
  if (area === 'nav' || area === 'crumbs') return { kind: 'none' };
  return null;
}
