// Breadcrumb pieces and titles of locations. Place names are passed in
// (`labels`: home, pc, trash and searchResults(query)), so that this runs in
// node as well.

export const VIRTUAL = Object.freeze(['vl:home', 'vl:pc', 'vl:trash']);

export function isVirtual(path) {
  return typeof path === 'string' && path.startsWith('vl:');
}

function lastName(path) {
  const p = String(path ?? '');
  if (p === '/' || p === '') return '/';
  const trimmed = p.endsWith('/') ? p.slice(0, -1) : p;
  return trimmed.slice(trimmed.lastIndexOf('/') + 1) || '/';
}

export function parentPath(path) {
  const p = String(path ?? '');
  const at = p.lastIndexOf('/');
  if (at <= 0) return '/';
  return p.slice(0, at);
}

export function specialCrumbs(loc, labels) {
  switch (loc?.type) {
    case 'home': return [{ label: labels.home, path: 'vl:home' }];
    case 'pc': return [{ label: labels.pc, path: 'vl:pc' }];
    case 'trash': return [{ label: labels.trash, path: 'vl:trash' }];
    default: return [];
  }
}

export function fallbackCrumbs(path) {
  return [{ label: lastName(path), path: String(path ?? '') }];
}

/** Pieces of a folder whose listing failed: this computer, the volume, then each component. */
export function errorCrumbs(path, volumes, known = new Map(), labels = {}) {
  if (typeof path !== 'string' || !path.startsWith('/')) return fallbackCrumbs(path);
  let best = null;
  for (const v of Array.isArray(volumes) ? volumes : []) {
    const vp = v?.path;
    if (typeof vp !== 'string') continue;
    const fits = vp === path || vp === '/' || path.startsWith(`${vp}/`);
    if (fits && (!best || vp.length > best.path.length)) best = v;
  }
  if (!best) return fallbackCrumbs(path);
  const out = [{ label: labels.pc ?? '', path: 'vl:pc' }, { label: best.name ?? lastName(best.path), path: best.path }];
  const rest = path.slice(best.path === '/' ? 1 : best.path.length + 1);
  let cur = best.path === '/' ? '' : best.path;
  for (const part of rest.split('/').filter(Boolean)) {
    cur = `${cur}/${part}`;
    out.push({ label: known.get(cur) ?? part, path: cur });
  }
  return out;
}

/** The root's pieces without any search piece, then the search piece (not clickable). */
export function searchCrumbs(rootCrumbs, query, labels) {
  const base = (rootCrumbs ?? []).filter((c) => !c.search);
  return [...base, { label: labels.searchResults(query), path: null, search: true }];
}

export function tabTitle(loc, crumbs, labels) {
  switch (loc?.type) {
    case 'home': return labels.home;
    case 'pc': return labels.pc;
    case 'trash': return labels.trash;
    case 'search': return labels.searchResults(loc.query ?? '');
    case 'dir': {
      const last = crumbs?.[crumbs.length - 1];
      return last && last.path === loc.path ? last.label : lastName(loc.path);
    }
    default: return '';
  }
}

/**
 * The folder column of a search result: the parent's last name and, in
 * parentheses, the folder above it, with the home folder written as "~".
 */
export function searchFolderText(entryPath, home) {
  const dir = parentPath(entryPath);
  const tilde = (p) => {
    if (home && p === home) return '~';
    if (home && home !== '/' && p.startsWith(`${home}/`)) return `~${p.slice(home.length)}`;
    return p;
  };
  if (dir === '/') return '/';
  if (home && dir === home) return '~';
  return `${lastName(dir)} (${tilde(parentPath(dir))})`;
}
