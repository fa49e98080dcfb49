// File actions. For now only opening: a folder opens in the tab, other items
// through the core. The rest of the file commands come with the write
// operations.

function targets(args, tab) {
  if (Array.isArray(args?.paths)) return args.paths;
  if (typeof args?.path === 'string') return [args.path];
  if (!tab) return [];
  const out = [];
  for (const i of tab.order) {
    const e = tab.entries[i];
    if (e && tab.selection.has(e.path)) out.push(e.path);
  }
  return out;
}

function entryOf(tab, path) {
  return tab?.entries.find((e) => e.path === path) ?? null;
}

async function open(ctx, args = {}) {
  const { store, bridge, commands } = ctx;
  const tab = store.tab();
  const paths = targets(args, tab).filter((p) => typeof p === 'string' && p !== '');
  if (paths.length === 0) return;
  const folders = paths.filter((p) => {
    const e = entryOf(tab, p);
    return e ? e.isDir === true && e.pkg !== true : false;
  });
  if (folders.length > 0) {
    const focused = tab?.focus && folders.includes(tab.focus) ? tab.focus : folders[0];
    await commands.run('nav.go', focused);
    return;
  }
  const multi = paths.length > 1 || args.multi === true;
  for (const path of paths) {
    let r;
    try {
      r = await bridge.call('open.item', multi ? { path, noLaunch: true } : { path });
    } catch (err) {
      console.warn('[file] open.item failed:', err?.message ?? err);
      return;
    }
    if (typeof r?.navigateTo === 'string' && r.navigateTo !== '') {
      await commands.run('nav.go', r.navigateTo);
      return;
    }
  }
}

export function mount(ctx) {
  ctx.commands.register({ 'file.open': (args) => open(ctx, args) });
}
