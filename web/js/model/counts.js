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

// Selections and lists are replaced, never changed, so one walk over a
// large folder serves every redraw until one of them is replaced.
const selectedCache = new WeakMap();

/** The selected entries of a tab, in display order. */
export function selectedEntries(tab) {
  if (!tab || !(tab.selection instanceof Set) || tab.selection.size === 0) return [];
  const hit = selectedCache.get(tab.selection);
  if (hit && hit.order === tab.order && hit.entries === tab.entries) return hit.out;
  const out = [];
  for (const i of tab.order) {
    const e = tab.entries[i];
    if (e && tab.selection.has(e.path)) out.push(e);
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
