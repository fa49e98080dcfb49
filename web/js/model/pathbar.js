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

/**
 * The label a person knows a location by, for "from" and "to" texts: the
 * label of a place at that path, else the name of a volume there, else the
 * label of a breadcrumb piece with that path in any tab, else the last name.
 */
export function locationLabel(state, path) {
  if (typeof path !== 'string' || path === '') return '';
  const place = (state.places ?? []).find((p) => p?.path === path && p.label);
  if (place) return place.label;
  const vol = (state.volumes ?? []).find((v) => v?.path === path && v.name);
  if (vol) return vol.name;
  for (const t of state.tabs ?? []) for (const c of t.crumbs ?? []) if (c.path === path && c.label) return c.label;
  return lastName(path);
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

// ---- the address bar ----------------------------------------------------------

const PLACE_TOKENS = { home: 'vl:home', pc: 'vl:pc', trash: 'vl:trash' };

/** The icon of a location: a place's, a volume's, or a folder. */
export function locIcon(loc, places = [], volumes = [], volumeIcon = () => 'drive') {
  switch (loc?.type) {
    case 'home': return 'home';
    case 'pc': return 'pc';
    case 'trash': return 'trash';
    case 'search': return 'search';
    case 'dir': {
      const place = (places ?? []).find((p) => p?.path === loc.path && typeof p.path === 'string' && p.path.startsWith('/'));
      if (place?.icon) return place.icon;
      const vol = (volumes ?? []).find((v) => v?.path === loc.path);
      if (vol) return volumeIcon(vol);
      return 'folder';
    }
    default: return 'folder';
  }
}

/**
 * How many leading pieces to hide so that the rest fit in `available`
 * (with the ellipsis once anything is hidden). The last piece always stays.
 */
export function fitCrumbs(widths, available, ellipsis) {
  const n = widths.length;
  let total = widths.reduce((a, w) => a + w, 0);
  if (total <= available) return 0;
  let hidden = 0;
  while (hidden < n - 1) {
    total -= widths[hidden];
    hidden += 1;
    if (total + ellipsis <= available) break;
  }
  return hidden;
}

/** The three places listed by the root separator. */
export function rootItems(labels) {
  return [
    { label: labels.home, path: 'vl:home', icon: 'home' },
    { label: labels.pc, path: 'vl:pc', icon: 'pc' },
    { label: labels.trash, path: 'vl:trash', icon: 'trash' },
  ];
}

/**
 * The dropdown of a virtual piece: the volumes after this computer, the
 * pinned folders after home, nothing after the trash; null for a real path.
 */
export function virtualChildren(path, places = [], volumes = [], { volumeLabel, volumeIcon } = {}) {
  if (!isVirtual(path)) return null;
  if (path === 'vl:pc') {
    return (volumes ?? []).map((v) => ({
      text: volumeLabel ? volumeLabel(v) : `${v.name} (${v.path})`,
      path: v.path,
      icon: volumeIcon ? volumeIcon(v) : 'drive',
    }));
  }
  if (path === 'vl:home') {
    return (places ?? [])
      .filter((p) => p?.pinned === true && typeof p.path === 'string' && p.path.startsWith('/'))
      .map((p) => ({ text: p.label ?? p.name ?? lastName(p.path), path: p.path, icon: p.icon || 'folder' }));
  }
  return [];
}

/** The text the address input starts with. */
export function addressText(loc, labels) {
  switch (loc?.type) {
    case 'home': return labels.home;
    case 'pc': return labels.pc;
    case 'trash': return labels.trash;
    case 'search': return loc.root ?? '';
    case 'dir': return loc.path ?? '';
    default: return '';
  }
}

/** The token of the place whose name the typed text is, or null. */
export function specialFromText(text, labels) {
  const typed = String(text ?? '').trim().normalize('NFC');
  if (typed === '') return null;
  for (const [key, token] of Object.entries(PLACE_TOKENS)) {
    if (typeof labels[key] === 'string' && labels[key].normalize('NFC') === typed) return token;
  }
  return null;
}

/** What the search box says it searches. */
export function searchScopeName(loc, crumbs, labels) {
  if (loc?.type === 'search') {
    const last = [...(crumbs ?? [])].reverse().find((c) => !c.search);
    return last?.label ?? lastName(loc.root);
  }
  return tabTitle(loc, crumbs, labels);
}
