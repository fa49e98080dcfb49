// Which openings may meet the system's privacy questions, and whether the
// first-time notice should come before them.

function under(path, base) {
  return path === base || path.startsWith(`${base}/`);
}

/** The protected kind of a path, or null: home's guarded folders and outside volumes. */
export function protectedKind(path, home, volumes = []) {
  if (typeof path !== 'string' || !path.startsWith('/')) return null;
  if (typeof home === 'string' && home.startsWith('/')) {
    const h = home.replace(/\/+$/, '');
    for (const [sub, kind] of [['Desktop', 'desktop'], ['Documents', 'documents'], ['Downloads', 'downloads'], ['Library/Mobile Documents', 'icloud']]) {
      if (under(path, `${h}/${sub}`)) return kind;
    }
  }
  if (path.startsWith('/Volumes/') && path.length > '/Volumes/'.length) {
    let best = null;
    for (const v of volumes ?? []) {
      if (typeof v?.path !== 'string' || v.path === '/' || !under(path, v.path)) continue;
      if (!best || v.path.length > best.path.length) best = v;
    }
    if (!best || best.kind === 'external') return 'removable';
    if (best.kind === 'network') return 'network';
    return null;
  }
  return null;
}

/** What a search from `root` may touch: its own kind, or "search" when it walks into home's guarded folders. */
export function searchTouches(root, home, volumes = []) {
  const own = protectedKind(root, home, volumes);
  if (own) return own;
  if (root === '/') return 'search';
  if (typeof home === 'string' && home.startsWith('/') && (root === home || under(home, root))) return 'search';
  if (root === '/Volumes' && (volumes ?? []).some((v) => typeof v?.path === 'string' && v.path.startsWith('/Volumes/') && v.kind !== 'internal')) {
    return 'search';
  }
  return null;
}

/** Whether the notice comes before opening `path` (a search root when `search`). */
export function shouldAsk(st, settings, env, path, search) {
  if (st.shown || st.fullDisk) return false;
  if (settings?.permIntroOff === true || settings?.permIntro === 'perFolder') return false;
  const kind = search ? searchTouches(path, env.home, env.volumes) : protectedKind(path, env.home, env.volumes);
  return kind !== null;
}
