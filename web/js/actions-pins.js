// Pin actions: pinning, unpinning and reordering favourite folders. They
// change settings only, never files. Every change goes through one queue
// and is computed against the core's current list, which the core checks
// (`base`), so that two windows editing at once both land.
import { insertPins, movePin, removePins, pinsOf, MAX_PINS } from './model/pins.js';
import { showError, notify } from './notices.js';

const LOG = '[pins]';
const ATTEMPTS = 4;

let ctx = null;
let queue = Promise.resolve();
let refreshWaiting = false;

function enqueue(fn) {
  const run = queue.then(fn, fn);
  queue = run.catch((err) => console.warn(`${LOG} queued change failed:`, err));
  return run;
}

/** Takes a `pins.set` or `pins.places` reply into the store. */
export function applyPlaces(store, reply) {
  if (Array.isArray(reply?.places) && JSON.stringify(reply.places) !== JSON.stringify(store.get().places)) {
    store.update({ places: reply.places });
  }
  const s = reply?.settings;
  if (s && typeof s === 'object') {
    const cur = store.get().settings;
    const patch = {};
    if (Array.isArray(s.pins) && JSON.stringify(s.pins) !== JSON.stringify(cur.pins)) patch.pins = s.pins;
    if (typeof s.pinsSaved === 'boolean' && s.pinsSaved !== cur.pinsSaved) patch.pinsSaved = s.pinsSaved;
    if (Object.keys(patch).length) store.updateSettings(patch);
  }
}

async function commit(compute, titleKey) {
  const { store, bridge, t } = ctx;
  for (let attempt = 0; attempt < ATTEMPTS; attempt += 1) {
    const base = pinsOf(store.get().places);
    const r = compute(base);
    if (!r.ok) {
      if (r.reason === 'max') notify(store, t('pin.max', { n: MAX_PINS }));
      return false;
    }
    try {
      applyPlaces(store, await bridge.call('pins.set', { pins: r.pins, base }));
      return true;
    } catch (err) {
      if (err?.code === 'E_STALE' && attempt < ATTEMPTS - 1) {
        try {
          applyPlaces(store, await bridge.call('pins.places'));
        } catch (again) {
          console.warn(`${LOG} pins.places failed:`, again?.message ?? again);
        }
        continue;
      }
      showError(ctx, t(titleKey), err);
      return false;
    }
  }
  return false;
}

function argPaths(args) {
  if (Array.isArray(args?.paths)) return args.paths.filter((p) => typeof p === 'string' && p !== '');
  if (typeof args?.path === 'string' && args.path !== '') return [args.path];
  return null;
}

function selectedFolders(state, packagesToo) {
  const tab = state.tabs.find((x) => x.id === state.activeTabId);
  if (!tab) return [];
  const out = [];
  for (const i of tab.order) {
    const e = tab.entries[i];
    if (e && tab.selection.has(e.path) && e.isDir === true && (packagesToo || e.pkg !== true)) out.push(e.path);
  }
  return out;
}

function pin(args = {}) {
  const paths = argPaths(args) ?? selectedFolders(ctx.store.get(), false);
  if (paths.length === 0) {
    notify(ctx.store, ctx.t('pin.notFolder'));
    return Promise.resolve(false);
  }
  const index = Number.isInteger(args.index) ? args.index : undefined;
  return enqueue(() => commit((base) => insertPins(base, paths, index), 'op.pin'));
}

function unpin(args = {}) {
  const paths = argPaths(args) ?? selectedFolders(ctx.store.get(), true);
  return enqueue(() => commit((base) => removePins(base, paths), 'op.unpin'));
}

function pinMove(args = {}) {
  return enqueue(() => commit((base) => movePin(base, args.path, args.delta), 'op.pin'));
}

/** Fetches the places again; at most one such refresh waits in the queue. */
export function refreshPlaces() {
  if (!ctx || refreshWaiting) return queue;
  refreshWaiting = true;
  return enqueue(async () => {
    refreshWaiting = false;
    try {
      applyPlaces(ctx.store, await ctx.bridge.call('pins.places'));
    } catch (err) {
      console.warn(`${LOG} pins.places failed:`, err?.message ?? err);
    }
  });
}

// A pinned folder whose listing contradicts its place's `missing` flag
// (gone but not marked, or back but still marked) means the places are old.
function watchMissing(store) {
  store.subscribe((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    if (!tab || tab.loc.type !== 'dir' || tab.status === 'loading') return '';
    const place = s.places.find((p) => p?.pinned === true && p.path === tab.loc.path);
    if (!place) return '';
    const gone = tab.status === 'error' && (tab.error?.code === 'E_NOT_FOUND' || tab.error?.code === 'E_NOT_DIR');
    const fine = tab.status === 'ready';
    const missing = place.missing === true;
    return (gone && !missing) || (fine && missing) ? `${tab.id}\u0000${tab.listSeq}` : '';
  }, (key) => {
    if (key) refreshPlaces();
  });
}

export function mount(c) {
  ctx = c;
  const { bridge, commands, store } = c;
  commands.register({
    'file.pin': (args) => pin(args),
    'file.unpin': (args) => unpin(args),
    'file.pinMove': (args) => pinMove(args),
  });
  bridge.on('job.done', () => refreshPlaces());
  bridge.on('fs.changed', () => refreshPlaces());
  bridge.on('win.state', (ev) => {
    if (ev.focused === true) refreshPlaces();
  });
  document.addEventListener('vl:places-stale', () => refreshPlaces());
  watchMissing(store);
}
