// Selection state of a list: the selected paths, the anchor of range
// selection and the focused path. Every operation returns a new state with
// a new set, so that a change is seen by identity.

/** Control-click acts like Command-click. */
export const CTRL_CLICK = 'toggle';

function state(selection, anchor, focus) {
  return { selection, anchor, focus };
}

function validIndex(paths, i) {
  return Number.isInteger(i) && i >= 0 && i < paths.length;
}

export function empty() {
  return state(new Set(), null, null);
}

export function single(p) {
  if (p == null) return empty();
  return state(new Set([p]), p, p);
}

export function toggle(S, p) {
  const sel = new Set(S.selection);
  if (sel.has(p)) sel.delete(p);
  else sel.add(p);
  return state(sel, p, p);
}

export function add(S, p) {
  const sel = new Set(S.selection);
  sel.add(p);
  return state(sel, p, p);
}

export function range(S, paths, i, additive = false) {
  if (!validIndex(paths, i)) return S;
  let anchorIndex = S.anchor == null ? -1 : paths.indexOf(S.anchor);
  let anchor = S.anchor;
  if (anchorIndex < 0) {
    anchorIndex = i;
    anchor = paths[i];
  }
  const sel = additive ? new Set(S.selection) : new Set();
  const lo = Math.min(anchorIndex, i);
  const hi = Math.max(anchorIndex, i);
  for (let k = lo; k <= hi; k += 1) sel.add(paths[k]);
  return state(sel, anchor, paths[i]);
}

export function all(S, paths) {
  return state(new Set(paths), S.anchor, S.focus ?? paths[0] ?? null);
}

export function none(S) {
  return state(new Set(), S.anchor, S.focus);
}

export function invert(S, paths) {
  const sel = new Set();
  for (const p of paths) if (!S.selection.has(p)) sel.add(p);
  return state(sel, S.anchor, S.focus);
}

/** Keyboard move to index i: "move", "extend" or "focusOnly". */
export function moveTo(S, paths, i, mode) {
  if (!validIndex(paths, i)) return S;
  if (mode === 'extend') return range(S, paths, i, false);
  if (mode === 'focusOnly') return state(new Set(S.selection), S.anchor, paths[i]);
  return single(paths[i]);
}

export function toggleFocus(S) {
  return S.focus == null ? S : toggle(S, S.focus);
}

/** Selection while a rubber band covers `hits`. */
export function rubber(base, hits, toggleMode) {
  if (!toggleMode) return new Set(hits);
  const sel = new Set(base);
  for (const p of hits) {
    if (sel.has(p)) sel.delete(p);
    else sel.add(p);
  }
  return sel;
}

/** Secondary-button press on path p (null: empty space). */
export function contextClick(S, p) {
  if (p == null) return state(new Set(), S.anchor, S.focus);
  if (S.selection.has(p)) return state(new Set(S.selection), S.anchor, p);
  return single(p);
}

/** Drops what is no longer listed; the same state when nothing is dropped. */
export function prune(S, listed) {
  let changed = false;
  const sel = new Set();
  for (const p of S.selection) {
    if (listed.has(p)) sel.add(p);
    else changed = true;
  }
  const anchor = S.anchor != null && !listed.has(S.anchor) ? null : S.anchor;
  const focus = S.focus != null && !listed.has(S.focus) ? null : S.focus;
  if (!changed && anchor === S.anchor && focus === S.focus) return S;
  return state(sel, anchor, focus);
}

/**
 * Primary-button press on the item at index i. Returns the state to apply at
 * once and what the release does ("single", "toggleOff" or null). Selected
 * items stay selected until the release so that a drag takes them all.
 */
export function pressItem(S, paths, i, mods = {}) {
  if (!validIndex(paths, i)) return { state: S, release: null };
  const p = paths[i];
  const toggleHeld = mods.toggle === true;
  if (mods.shift) return { state: range(S, paths, i, toggleHeld), release: null };
  const selected = S.selection.has(p);
  if (toggleHeld && !selected) return { state: add(S, p), release: null };
  if (selected) {
    const kept = state(new Set(S.selection), p, p);
    if (toggleHeld) return { state: kept, release: 'toggleOff' };
    return { state: kept, release: S.selection.size > 1 ? 'single' : null };
  }
  return { state: single(p), release: null };
}

export function releaseItem(S, p, action) {
  if (action === 'single') return single(p);
  if (action === 'toggleOff') {
    const sel = new Set(S.selection);
    sel.delete(p);
    return state(sel, p, p);
  }
  return S;
}

export function sameSet(a, b) {
  if (a === b) return true;
  if (!a || !b || a.size !== b.size) return false;
  for (const p of a) if (!b.has(p)) return false;
  return true;
}
