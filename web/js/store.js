// The page's one state record. Nothing is changed in place: every change
// makes a new record (and new records for the members it touches), so that
// subscribers tell a change by identity alone.

export const DEFAULT_SETTINGS = Object.freeze({
  view: 'details',
  sort: Object.freeze({ key: 'name', dir: 'asc' }),
  showHidden: false,
  showExt: true,
  compact: false,
  navPane: true,
  navWidth: 160,
  detailsOpen: false,
  detailsWidth: 300,
  columns: Object.freeze({ name: 280, mtime: 160, type: 130, size: 90 }),
  pins: Object.freeze([]),
  window: null,
  pinsSaved: false,
  permIntro: '',
  permIntroOff: false,
});

export const DIALOG_IDS = Object.freeze([
  'conflict', 'compare', 'folderConflict', 'deleteConfirm', 'properties', 'error', 'summary',
  'quitConfirm', 'openMany', 'permGuide',
]);

export const FOCUS_REGIONS = Object.freeze([
  'tabs', 'navbtns', 'address', 'search', 'commandbar', 'navpane', 'list', 'details', 'statusbar',
  'rename', 'menu', 'dialog', 'listaction',
]);

const SPECIAL = { 'vl:home': 'home', 'vl:pc': 'pc', 'vl:trash': 'trash' };

export function locFrom(value) {
  if (value !== null && typeof value === 'object' && 'type' in value) return value;
  if (typeof value === 'string' && Object.hasOwn(SPECIAL, value)) return { type: SPECIAL[value] };
  return { type: 'dir', path: value == null ? '' : String(value) };
}

export function locKey(loc) {
  switch (loc?.type) {
    case 'home': return 'vl:home';
    case 'pc': return 'vl:pc';
    case 'trash': return 'vl:trash';
    case 'search': return loc.root;
    default: return loc?.path ?? '';
  }
}

export function sameLoc(a, b) {
  if (!a || !b || a.type !== b.type) return false;
  if (a.type === 'dir') return a.path === b.path;
  if (a.type === 'search') return a.root === b.root && a.query === b.query;
  return true;
}

export function shallowArrayEqual(a, b) {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

let tabCounter = 0;

export function newTab(locValue, settings = DEFAULT_SETTINGS) {
  const loc = locFrom(locValue);
  const s = settings ?? DEFAULT_SETTINGS;
  const sort = s.sort ?? DEFAULT_SETTINGS.sort;
  tabCounter += 1;
  return {
    id: `t${tabCounter}`,
    loc,
    title: '',
    crumbs: [],
    history: [loc],
    histIndex: 0,
    status: 'loading',
    listSeq: 0,
    listId: null,
    loading: false,
    entries: [],
    order: [],
    parent: null,
    volumeId: '',
    writable: false,
    mtimeMs: 0,
    view: s.view ?? DEFAULT_SETTINGS.view,
    sort: { key: sort.key, dir: sort.dir },
    selection: new Set(),
    anchor: null,
    focus: null,
    renaming: null,
    scrollTop: 0,
    search: null,
    truncated: false,
  };
}

export function initialState() {
  return {
    env: { home: '', jail: null, testMode: false, version: '', winId: 0 },
    win: { maximized: false, focused: true, appearance: 'light' },
    settings: { ...DEFAULT_SETTINGS },
    places: [],
    volumes: [],
    tabs: [],
    activeTabId: '',
    clipboard: { op: null, refs: [] },
    jobs: {},
    undoLabel: null,
    overlay: null,
    focusRegion: 'list',
  };
}

// A merge that changes no member keeps the record itself, so that a patch
// repeating the current values notifies no one.
function merge(record, patch) {
  let next = null;
  for (const key of Object.keys(patch)) {
    if (Object.hasOwn(record, key) && Object.is(record[key], patch[key])) continue;
    next ??= { ...record };
    next[key] = patch[key];
  }
  return next ?? record;
}

export function createStore(initial = initialState()) {
  let state = initial;
  const subs = [];
  let notifying = false;
  let dirty = false;

  function notify() {
    if (notifying) {
      dirty = true;
      return;
    }
    notifying = true;
    try {
      do {
        dirty = false;
        for (const sub of subs.slice()) {
          if (sub.removed) continue;
          let value;
          try {
            value = sub.select(state);
          } catch {
            continue;
          }
          if (sub.eq(value, sub.last)) continue;
          const prev = sub.last;
          sub.last = value;
          try {
            sub.fn(value, prev, state);
          } catch (err) {
            console.error('[store] a subscriber failed:', err);
          }
        }
      } while (dirty);
    } finally {
      notifying = false;
    }
  }

  function commit(next) {
    if (next === state) return;
    state = next;
    notify();
  }

  function get() {
    return state;
  }

  function update(patch) {
    const p = typeof patch === 'function' ? patch(state) : patch;
    if (!p || p === state || typeof p !== 'object') return state;
    commit(merge(state, p));
    return state;
  }

  function tab() {
    return state.tabs.find((t) => t.id === state.activeTabId) ?? null;
  }

  function updateTab(id, patch) {
    const i = state.tabs.findIndex((t) => t.id === id);
    if (i < 0) return null;
    const cur = state.tabs[i];
    const p = typeof patch === 'function' ? patch(cur) : patch;
    if (!p || p === cur || typeof p !== 'object') return cur;
    const next = merge(cur, p);
    if (next === cur) return cur;
    const tabs = state.tabs.slice();
    tabs[i] = next;
    commit({ ...state, tabs });
    return next;
  }

  function updateSettings(patch) {
    const p = typeof patch === 'function' ? patch(state.settings) : patch;
    if (!p || p === state.settings || typeof p !== 'object') return state;
    const settings = merge(state.settings, p);
    if (settings !== state.settings) commit({ ...state, settings });
    return state;
  }

  function subscribe(select, fn, opts = {}) {
    const sub = { select, fn, eq: opts.eq ?? Object.is, last: undefined, removed: false };
    try {
      sub.last = select(state);
    } catch {
      sub.last = undefined;
    }
    subs.push(sub);
    if (opts.immediate) {
      try {
        fn(sub.last, undefined, state);
      } catch (err) {
        console.error('[store] a subscriber failed:', err);
      }
    }
    return () => {
      sub.removed = true;
      const i = subs.indexOf(sub);
      if (i >= 0) subs.splice(i, 1);
    };
  }

  return { get, update, tab, updateTab, updateSettings, subscribe };
}

export const store = createStore();
export default store;
