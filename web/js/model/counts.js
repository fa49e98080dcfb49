// What the status bar and the details pane count for a tab.

/** Items shown: pinned places at home, volumes on this computer, else the listed entries. */
export function visibleCount(state, tab) {
  const type = tab?.loc?.type;
  if (type === 'home') {
    return (state.places ?? []).filter((p) => p?.pinned === true && typeof p.path === 'string' && p.path.startsWith('/')).length;
  }
  if (type === 'pc') return (state.volumes ?? []).length;
  return tab?.order?.length ?? 0;
}

// Selections and lists are replaced, never changed, so what is worked out
// for one of them serves every redraw until it is replaced.
const selectedCache = new WeakMap();
const pathIndexes = new WeakMap();
const positionsCache = new WeakMap();

/** Entry index by path, built once per entry list. */
export function pathIndex(entries) {
  let index = pathIndexes.get(entries);
  if (!index) {
    index = new Map();
    for (let i = 0; i < entries.length; i += 1) index.set(entries[i]?.path, i);
    pathIndexes.set(entries, index);
  }
  return index;
}

// Display position by entry index (-1: not shown), built once per order.
function positions(order, count) {
  let pos = positionsCache.get(order);
  if (!pos || pos.length !== count) {
    pos = new Int32Array(count).fill(-1);
    for (let p = 0; p < order.length; p += 1) pos[order[p]] = p;
    positionsCache.set(order, pos);
  }
  return pos;
}

/** The selected entries of a tab, in display order. */
export function selectedEntries(tab) {
  if (!tab || !(tab.selection instanceof Set) || tab.selection.size === 0) return [];
  const hit = selectedCache.get(tab.selection);
  if (hit && hit.order === tab.order && hit.entries === tab.entries) return hit.out;
  let out = [];
  if (tab.selection.size * 16 < tab.order.length) {
    // A few selected in a large folder (every key press moves the selection):
    // looked up and put in order rather than found by a walk over the folder.
    const index = pathIndex(tab.entries);
    const pos = positions(tab.order, tab.entries.length);
    const found = [];
    for (const p of tab.selection) {
      const i = index.get(p);
      if (i !== undefined && pos[i] >= 0) found.push(i);
    }
    found.sort((a, b) => pos[a] - pos[b]);
    out = found.map((i) => tab.entries[i]);
  } else {
    for (const i of tab.order) {
      const e = tab.entries[i];
      if (e && tab.selection.has(e.path)) out.push(e);
    }
  }
  selectedCache.set(tab.selection, { order: tab.order, entries: tab.entries, out });
  return out;
}

const isFolder = (e) => e?.isDir === true || e?.kind === 'dir';

/** Total size of the entries, or null when any of them has no size of its own. */
export function totalSize(entries, allow = (e) => !isFolder(e)) {
  if (entries.length === 0) return null;
  let sum = 0;
  for (const e of entries) {
    if (!allow(e) || typeof e.size !== 'number' || !Number.isFinite(e.size)) return null;
    sum += e.size;
  }
  return sum;
}

/** The status bar's left texts, in order (the notice aside). */
export function statusTexts(state, tab, t, fmt) {
  const out = [];
  if (!tab) return out;
  if (tab.status !== 'error') out.push(t('status.items', { n: fmt.formatCount(visibleCount(state, tab)) }));
  const sel = selectedEntries(tab);
  if (sel.length > 0) {
    let text = t('status.selected', { n: fmt.formatCount(sel.length) });
    const size = totalSize(sel);
    if (size !== null) text += `  ${fmt.formatBytes(size)}`;
    out.push(text);
  }
  if (tab.loc.type === 'search' && tab.search) {
    if (tab.search.running) out.push(t('status.searching'));
    if (tab.search.skippedDirs > 0) out.push(t('status.skippedDirs', { n: fmt.formatCount(tab.search.skippedDirs) }));
    if (tab.search.truncated) out.push(t('status.truncated'));
  } else if (tab.truncated) {
    out.push(t('status.truncated'));
  }
  return out;
}
