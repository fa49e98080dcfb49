// Navigation: moves each tab from location to location and fills it (folders
// page by page, the trash, this computer, search results), keeps per-tab
// history, owns the tab, window, view and sort commands, refreshes tabs
// whose folder changed and keeps the window title.
import { locFrom, sameLoc, newTab, shallowArrayEqual } from './store.js';
import * as H from './model/history.js';
import * as P from './model/pathbar.js';
import * as sortModel from './model/sort.js';
import { cycleFocus } from './focuscycle.js';

const LOG = '[nav]';
const MERGE_MS = 250;
const MERGE_AT = 10_000;
const FRAME_WAIT_MS = 250;
const EARLY_SEARCHES = 64;
export const WINDOW_LIMIT = 16;

let ctx = null;
let store = null;
let bridge = null;

// tab id -> the load in progress: { seq, listId, searchId }
const runs = new Map();
// search id -> { batches, done }, for events that beat the search.start reply
const early = new Map();
// order array -> what it was made from, so that a grown list merges and a
// changed sort is noticed
const orderMeta = new WeakMap();

// The first-time permission notice holds navigation to protected folders;
// its module installs the gate. Without one every location may open.
let gate = async () => true;
export function setPermissionGate(fn) {
  gate = typeof fn === 'function' ? fn : async () => true;
}

function labels() {
  const t = ctx.t;
  return {
    home: t('place.home'),
    pc: t('place.pc'),
    trash: t('place.trash'),
    searchResults: (query) => t('search.results', { query }),
  };
}

const getTab = (id) => store.get().tabs.find((t) => t.id === id) ?? null;
const quiet = (what) => (err) => console.warn(`${LOG} ${what} failed:`, err?.message ?? err);

function errRecord(err) {
  if (typeof err?.toErr === 'function') return err.toErr();
  return { code: 'E_IO', message: ctx.t('err.E_IO') };
}

// ---- order --------------------------------------------------------------------

function orderOptions() {
  const s = store.get().settings;
  return { showHidden: s.showHidden === true, showExt: s.showExt !== false };
}

function remember(order, entries, sort) {
  const o = orderOptions();
  orderMeta.set(order, { sort: sortModel.normSort(sort), ...o, entries, count: entries.length });
  return order;
}

function freshOrder(entries, sort) {
  return remember(sortModel.order(entries, sort, orderOptions()), entries, sort);
}

// The order of `entries`, which grew from `prevEntries`, merging when the
// previous order was made under the same rules.
function grownOrder(prevOrder, prevEntries, entries, sort) {
  const meta = orderMeta.get(prevOrder);
  const o = orderOptions();
  const s = sortModel.normSort(sort);
  if (!meta || meta.entries !== prevEntries || meta.count !== prevEntries.length || meta.sort.key !== s.key
    || meta.sort.dir !== s.dir || meta.showHidden !== o.showHidden || meta.showExt !== o.showExt) {
    return freshOrder(entries, sort);
  }
  return remember(sortModel.mergeOrder(entries, prevOrder, prevEntries.length, sort, o), entries, sort);
}

function orderIsCurrent(tab) {
  const meta = orderMeta.get(tab.order);
  if (!meta) return false;
  const o = orderOptions();
  const s = sortModel.normSort(tab.sort);
  return meta.entries === tab.entries && meta.sort.key === s.key && meta.sort.dir === s.dir
    && meta.showHidden === o.showHidden && meta.showExt === o.showExt;
}

function keepOrdersCurrent() {
  store.subscribe((s) => [s.tabs, s.settings.showHidden, s.settings.showExt], ([tabs]) => {
    for (const tab of tabs) {
      if (tab.entries.length === 0 || orderIsCurrent(tab)) continue;
      store.updateTab(tab.id, { order: freshOrder(tab.entries, tab.sort) });
    }
  }, { eq: shallowArrayEqual });
}

// ---- selection across loads ---------------------------------------------------------

function selectionPatch(tab, entries, opts, final) {
  const patch = {};
  if (Array.isArray(opts.select)) {
    let paths = opts.select;
    if (final) {
      const listed = new Set(entries.map((e) => e.path));
      paths = paths.filter((p) => listed.has(p));
    }
    patch.selection = new Set(paths);
    patch.focus = paths[0] ?? null;
    patch.anchor = paths[0] ?? null;
  } else if (final && tab.selection.size > 0) {
    const listed = new Set(entries.map((e) => e.path));
    const selection = new Set([...tab.selection].filter((p) => listed.has(p)));
    const focusListed = tab.focus != null && listed.has(tab.focus);
    const focus = focusListed ? tab.focus : ([...selection][0] ?? null);
    const anchor = tab.anchor != null && listed.has(tab.anchor) ? tab.anchor : focus;
    if (selection.size !== tab.selection.size) patch.selection = selection;
    patch.focus = focus;
    patch.anchor = anchor;
  }
  if (opts.renaming !== undefined) patch.renaming = opts.renaming;
  return patch;
}

// ---- loading ----------------------------------------------------------------------

function stopLoad(tabId) {
  const run = runs.get(tabId);
  runs.delete(tabId);
  const tab = getTab(tabId);
  const listId = run?.listId ?? tab?.listId;
  if (listId) bridge.call('fs.listClose', { listId }).catch(() => {});
  if (tab?.search?.running && tab.search.searchId) {
    bridge.call('search.cancel', { searchId: tab.search.searchId }).catch(() => {});
  }
}

/** Loads `loc` into a tab; resolves once the first page (or the answer) is in. */
export async function load(tabId, loc, opts = {}) {
  const before = getTab(tabId);
  if (!before) return;
  stopLoad(tabId);
  const run = { seq: before.listSeq + 1, listId: null, searchId: null };
  runs.set(tabId, run);
  const mine = () => {
    const t = getTab(tabId);
    return t !== null && t.listSeq === run.seq && runs.get(tabId) === run;
  };
  const finished = () => {
    if (runs.get(tabId) === run) runs.delete(tabId);
  };
  const keep = opts.keep === true && sameLoc(before.loc, loc);
  const L = labels();
  const patch = {
    loc, listSeq: run.seq, status: 'loading', error: undefined, loading: true, listId: null, truncated: false,
  };
  if (!keep) {
    Object.assign(patch, {
      entries: [], order: [], selection: new Set(), anchor: null, focus: null, renaming: null, scrollTop: 0,
      search: null, parent: null, writable: false, mtimeMs: 0, trashStatus: undefined,
    });
  }
  if (loc.type === 'home' || loc.type === 'pc' || loc.type === 'trash') patch.crumbs = P.specialCrumbs(loc, L);
  else if (loc.type === 'search') {
    const rootCrumbs = loc.crumbs?.length ? loc.crumbs : P.fallbackCrumbs(loc.root);
    patch.crumbs = P.searchCrumbs(rootCrumbs, loc.query, L);
  }
  patch.title = P.tabTitle(loc, patch.crumbs ?? before.crumbs, L);
  store.updateTab(tabId, patch);

  const ready = { status: 'ready', loading: false, entries: [], order: [], parent: null, writable: false };
  switch (loc.type) {
    case 'home':
      store.updateTab(tabId, ready);
      finished();
      return;
    case 'pc':
      try {
        const r = await bridge.call('fs.volumes');
        if (Array.isArray(r.volumes)) store.update({ volumes: r.volumes });
      } catch (err) {
        quiet('fs.volumes')(err);
      }
      if (mine()) store.updateTab(tabId, ready);
      finished();
      return;
    case 'trash':
      await loadTrash(tabId, mine, opts);
      finished();
      return;
    case 'search':
      await runSearch(tabId, loc, run, mine);
      return;
    default:
      await listFolder(tabId, loc, before.loc, run, mine, finished, opts);
  }
}

async function loadTrash(tabId, mine, opts) {
  let r;
  try {
    r = await bridge.call('trash.list');
  } catch (err) {
    if (mine()) store.updateTab(tabId, { status: 'error', error: errRecord(err), loading: false, entries: [], order: [] });
    return;
  }
  if (!mine()) return;
  const entries = Array.isArray(r.entries) ? r.entries.slice() : [];
  const tab = getTab(tabId);
  store.updateTab(tabId, {
    status: 'ready', loading: false, entries, order: freshOrder(entries, tab.sort), parent: null, writable: false,
    trashStatus: r.status === 'denied' ? 'denied' : 'ok', ...selectionPatch(tab, entries, opts, true),
  });
}

function knownLabels() {
  const known = new Map();
  const s = store.get();
  for (const p of s.places) if (typeof p?.path === 'string' && p.path.startsWith('/') && p.label) known.set(p.path, p.label);
  for (const t of s.tabs) for (const c of t.crumbs ?? []) if (typeof c.path === 'string' && c.path.startsWith('/')) known.set(c.path, c.label);
  return known;
}

async function listFolder(tabId, loc, prevLoc, run, mine, finished, opts) {
  const L = labels();
  let r;
  try {
    r = await bridge.call('fs.list', { path: loc.path });
  } catch (err) {
    if (mine()) {
      const parent = prevLoc?.type === 'dir' && prevLoc.path === P.parentPath(loc.path) && prevLoc.path !== loc.path
        ? prevLoc.path : null;
      const crumbs = P.errorCrumbs(loc.path, store.get().volumes, knownLabels(), L);
      store.updateTab(tabId, {
        status: 'error', error: errRecord(err), loading: false, entries: [], order: [], crumbs,
        title: P.tabTitle(loc, crumbs, L), parent, writable: false,
      });
    }
    finished();
    return;
  }
  if (!mine()) {
    if (!r.done && r.listId) bridge.call('fs.listClose', { listId: r.listId }).catch(() => {});
    return;
  }
  const tab = getTab(tabId);
  const entries = Array.isArray(r.entries) ? r.entries.slice() : [];
  const crumbs = Array.isArray(r.crumbs) && r.crumbs.length ? r.crumbs : P.fallbackCrumbs(loc.path);
  const done = r.done === true;
  if (!done) run.listId = r.listId;
  store.updateTab(tabId, {
    entries, order: freshOrder(entries, tab.sort), crumbs, title: P.tabTitle(loc, crumbs, L),
    parent: r.parent ?? null, volumeId: r.volumeId ?? '', writable: r.writable === true, mtimeMs: r.mtimeMs ?? 0,
    status: 'ready', loading: !done, listId: done ? null : r.listId, truncated: r.truncated === true,
    ...selectionPatch(tab, entries, opts, done),
  });
  if (done) {
    finished();
    return;
  }
  // The rest arrives without waiting for the user: the command resolves now.
  pullPages(tabId, run, mine, finished, opts, r.truncated === true);
}

// Once the frame that draws what just came in is on screen, which is when
// the frame after it begins (or after FRAME_WAIT_MS, should the page not be
// drawing).
function afterFrame() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, FRAME_WAIT_MS);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      clearTimeout(timer);
      resolve();
    }));
  });
}

async function pullPages(tabId, run, mine, finished, opts, truncatedFirst) {
  // The first page's rows are drawn before more pages come in: every reply
  // costs the page its decoding and would hold that frame back.
  await afterFrame();
  if (!mine()) return;
  let pending = [];
  let lastMerge = performance.now();
  let truncated = truncatedFirst;
  let done = false;
  const mergePending = (final) => {
    const tab = getTab(tabId);
    const entries = pending.length ? tab.entries.concat(pending) : tab.entries;
    const order = pending.length ? grownOrder(tab.order, tab.entries, entries, tab.sort) : tab.order;
    pending = [];
    lastMerge = performance.now();
    const patch = { entries, order };
    if (final) Object.assign(patch, { loading: false, listId: null, truncated });
    store.updateTab(tabId, { ...patch, ...selectionPatch(tab, entries, opts, final) });
  };
  while (!done) {
    let m;
    try {
      m = await bridge.call('fs.listMore', { listId: run.listId });
    } catch (err) {
      quiet('fs.listMore')(err);
      break;
    }
    if (!mine()) return;
    const got = Array.isArray(m.entries) ? m.entries : [];
    for (let i = 0; i < got.length; i += 1) pending.push(got[i]);
    done = m.done === true;
    if (m.truncated === true) truncated = true;
    if (!done && (performance.now() - lastMerge >= MERGE_MS || pending.length >= MERGE_AT)) mergePending(false);
  }
  if (!mine()) return;
  if (!done) bridge.call('fs.listClose', { listId: run.listId }).catch(() => {});
  run.listId = null;
  mergePending(true);
  finished();
}

// ---- search -----------------------------------------------------------------------

async function runSearch(tabId, loc, run, mine) {
  let r;
  try {
    r = await bridge.call('search.start', {
      root: loc.root, query: loc.query, showHidden: store.get().settings.showHidden === true,
    });
  } catch (err) {
    if (mine()) store.updateTab(tabId, { status: 'error', error: errRecord(err), loading: false, parent: loc.root });
    if (runs.get(tabId) === run) runs.delete(tabId);
    return;
  }
  if (!mine()) {
    bridge.call('search.cancel', { searchId: r.searchId }).catch(() => {});
    early.delete(r.searchId);
    return;
  }
  run.searchId = r.searchId;
  store.updateTab(tabId, {
    status: 'ready', loading: true, parent: loc.root, writable: false,
    search: {
      query: loc.query, searchId: r.searchId, running: true, truncated: false, skippedDirs: 0, count: 0, cancelled: false,
    },
  });
  const kept = early.get(r.searchId);
  early.delete(r.searchId);
  if (kept) {
    for (const ev of kept.batches) onSearchBatch(ev);
    if (kept.done) onSearchDone(kept.done);
  }
}

function tabOfSearch(searchId) {
  return store.get().tabs.find((t) => t.search?.searchId === searchId) ?? null;
}

function keepEarly(searchId, fn) {
  if (typeof searchId !== 'string') return;
  let rec = early.get(searchId);
  if (!rec) {
    rec = { batches: [], done: null };
    early.set(searchId, rec);
    if (early.size > EARLY_SEARCHES) early.delete(early.keys().next().value);
  }
  fn(rec);
}

function onSearchBatch(ev) {
  const tab = tabOfSearch(ev.searchId);
  if (!tab) {
    keepEarly(ev.searchId, (rec) => rec.batches.push(ev));
    return;
  }
  const got = Array.isArray(ev.entries) ? ev.entries : [];
  if (!tab.search.running || got.length === 0) return;
  const entries = tab.entries.concat(got);
  store.updateTab(tab.id, {
    entries,
    order: grownOrder(tab.order, tab.entries, entries, tab.sort),
    search: { ...tab.search, count: entries.length },
  });
}

function onSearchDone(ev) {
  const tab = tabOfSearch(ev.searchId);
  if (!tab) {
    keepEarly(ev.searchId, (rec) => { rec.done = ev; });
    return;
  }
  const run = runs.get(tab.id);
  if (run?.searchId === ev.searchId) runs.delete(tab.id);
  store.updateTab(tab.id, {
    loading: false,
    search: {
      ...tab.search,
      running: false,
      truncated: ev.truncated === true,
      cancelled: ev.cancelled === true,
      skippedDirs: typeof ev.skippedDirs === 'number' ? ev.skippedDirs : 0,
      count: typeof ev.count === 'number' ? ev.count : tab.entries.length,
    },
  });
}

// ---- navigating ---------------------------------------------------------------------

/** Moves a tab to a location, pushing it on the history (or replacing the current entry). */
export async function navigate(tabId, loc, { replace = false, ...opts } = {}) {
  if (!(await passGate(loc))) return false;
  const tab = getTab(tabId);
  if (!tab) return false;
  const h = replace ? H.replace(H.ofTab(tab), loc) : H.push(H.ofTab(tab), loc);
  store.updateTab(tabId, { history: h.list, histIndex: h.index });
  await load(tabId, loc, opts);
  return true;
}

function passGate(loc) {
  if (loc.type === 'dir') return gate(loc.path, { search: false });
  if (loc.type === 'search') return gate(loc.root, { search: true });
  return Promise.resolve(true);
}

async function step(delta) {
  const tab = store.tab();
  if (!tab) return;
  const target = H.go(H.ofTab(tab), delta);
  if (!target) return;
  if (!(await passGate(target.loc))) return;
  const now = getTab(tab.id);
  if (!now) return;
  const again = H.go(H.ofTab(now), delta);
  if (!again) return;
  store.updateTab(tab.id, { histIndex: again.history.index });
  await load(tab.id, again.loc);
}

function goArgs(args) {
  if (typeof args === 'string') return args === '' ? null : { loc: locFrom(args), tabId: null };
  if (!args || typeof args !== 'object') return null;
  if ('type' in args) return { loc: locFrom(args), tabId: null };
  const tabId = typeof args.tabId === 'string' ? args.tabId : null;
  if (args.loc !== undefined) {
    if (typeof args.loc === 'string' && args.loc !== '') return { loc: locFrom(args.loc), tabId };
    if (args.loc && typeof args.loc === 'object' && 'type' in args.loc) return { loc: args.loc, tabId };
    return null;
  }
  if (typeof args.path === 'string' && args.path !== '') return { loc: locFrom(args.path), tabId };
  return null;
}

function navGo(args) {
  const a = goArgs(args);
  if (!a) return false;
  const tabId = a.tabId ?? store.get().activeTabId;
  return navigate(tabId, a.loc);
}

function refresh(args = {}) {
  const tab = store.tab();
  if (!tab) return undefined;
  return refreshTab(tab.id, args);
}

function refreshTab(tabId, args = {}) {
  const tab = getTab(tabId);
  if (!tab) return undefined;
  if (tab.loc.type === 'search') return navigate(tabId, tab.loc, { replace: true });
  return load(tabId, tab.loc, { keep: true, select: args.select, renaming: args.renaming });
}

function search(args) {
  const tab = store.tab();
  if (!tab) return undefined;
  const query = typeof args === 'string' ? args : typeof args?.query === 'string' ? args.query : '';
  if (query.trim() === '') return endSearch(tab);
  let root;
  let rootCrumbs;
  if (tab.loc.type === 'search') {
    root = tab.loc.root;
    rootCrumbs = tab.loc.crumbs;
  } else if (tab.loc.type === 'dir') {
    root = tab.loc.path;
    rootCrumbs = (tab.crumbs ?? []).filter((c) => !c.search);
  } else {
    return undefined;
  }
  const loc = { type: 'search', root, query, crumbs: rootCrumbs };
  return navigate(tab.id, loc, { replace: tab.loc.type === 'search' });
}

function endSearch(tab) {
  if (tab.loc.type !== 'search') return undefined;
  const rootLoc = { type: 'dir', path: tab.loc.root };
  const prev = H.previous(H.ofTab(tab));
  if (prev && sameLoc(prev, rootLoc)) return step(-1);
  return navigate(tab.id, rootLoc, { replace: true });
}

// ---- refresh when something changed ---------------------------------------------------

function refreshShowing(dirs, kind) {
  const set = new Set(Array.isArray(dirs) ? dirs : []);
  for (const tab of store.get().tabs) {
    if ((tab.loc.type === 'dir' && set.has(tab.loc.path))
      || (tab.loc.type === 'trash' && (kind === 'trash' || kind === 'undo'))) refreshTab(tab.id);
  }
}

async function staleCheck(tabId) {
  const tab = getTab(tabId);
  if (!tab || tab.loc.type !== 'dir' || tab.status !== 'ready' || tab.loading) return;
  const seq = tab.listSeq;
  let r;
  try {
    r = await bridge.call('fs.stat', { paths: [tab.loc.path] });
  } catch {
    return;
  }
  const item = r?.items?.[0];
  const now = getTab(tabId);
  if (!item || !now || now.listSeq !== seq) return;
  const entry = item.entry ?? item;
  if (entry.kind === 'link' || entry.exists === false) return;
  if (typeof entry.mtimeMs === 'number' && entry.mtimeMs !== now.mtimeMs) refreshTab(tabId);
}

// ---- tabs ---------------------------------------------------------------------------

let openChain = Promise.resolve();

/** Opens a tab at a location; resolves with its id, or null when the notice said no. */
function openTab(locValue, { activate = true, after = null, template = null } = {}) {
  const loc = locFrom(locValue);
  const open = async () => {
    if (!(await passGate(loc))) return null;
    const s = store.get();
    const tab = newTab(loc, s.settings);
    if (template) Object.assign(tab, { view: template.view, sort: { ...template.sort }, history: template.history, histIndex: template.histIndex });
    const at = after ? s.tabs.findIndex((t) => t.id === after) : -1;
    const tabs = s.tabs.slice();
    tabs.splice(at >= 0 ? at + 1 : tabs.length, 0, tab);
    store.update({ tabs, ...(activate ? { activeTabId: tab.id } : {}) });
    load(tab.id, loc).catch(quiet('load'));
    return tab.id;
  };
  const result = openChain.then(open, open);
  openChain = result.catch(() => null);
  return result;
}

function selectedFolders(tab, packagesToo) {
  if (!tab) return [];
  const sel = tab.selection;
  const out = [];
  for (const i of tab.order) {
    const e = tab.entries[i];
    if (e && sel.has(e.path) && e.isDir === true && (packagesToo || e.pkg !== true)) out.push(e.path);
  }
  return out;
}

async function openNewTabs(args = {}) {
  let paths;
  if (Array.isArray(args.paths)) paths = args.paths;
  else if (typeof args.path === 'string') paths = [args.path];
  else paths = selectedFolders(store.tab(), false);
  paths = paths.filter((p) => typeof p === 'string' && p !== '');
  if (paths.length === 0) return false;
  const background = args.background === true;
  let activated = false;
  const opened = paths.map((p) => openTab(p, { activate: false }).then((id) => {
    if (id && !background && !activated) {
      activated = true;
      activateTab(id);
    }
    return id;
  }));
  await Promise.all(opened);
  return true;
}

function activateTab(tabId) {
  const s = store.get();
  if (tabId === s.activeTabId || !s.tabs.some((t) => t.id === tabId)) return;
  store.update({ activeTabId: tabId });
  staleCheck(tabId);
}

function closeTab(tabId) {
  const s = store.get();
  const id = tabId ?? s.activeTabId;
  const at = s.tabs.findIndex((t) => t.id === id);
  if (at < 0) return;
  if (s.tabs.length === 1) {
    bridge.call('win.close').catch(quiet('win.close'));
    return;
  }
  stopLoad(id);
  const tabs = s.tabs.filter((t) => t.id !== id);
  const patch = { tabs };
  if (s.activeTabId === id) patch.activeTabId = (tabs[at] ?? tabs[at - 1]).id;
  store.update(patch);
}

function closeMany(keepId, which) {
  const s = store.get();
  const at = s.tabs.findIndex((t) => t.id === keepId);
  if (at < 0) return;
  const closing = s.tabs.filter((t, i) => (which === 'right' ? i > at : i !== at));
  if (closing.length === 0) return;
  for (const t of closing) stopLoad(t.id);
  const gone = new Set(closing.map((t) => t.id));
  const tabs = s.tabs.filter((t) => !gone.has(t.id));
  store.update({ tabs, ...(gone.has(s.activeTabId) ? { activeTabId: keepId } : {}) });
}

function duplicateTab(tabId) {
  const tab = getTab(tabId ?? store.get().activeTabId);
  if (!tab) return undefined;
  return openTab(tab.loc, { activate: true, after: tab.id, template: tab });
}

function selectTab(n = 1) {
  const tabs = store.get().tabs;
  const t = n === 9 ? tabs[tabs.length - 1] : tabs[n - 1];
  if (t) activateTab(t.id);
}

function cycleTab(delta) {
  const s = store.get();
  const at = s.tabs.findIndex((t) => t.id === s.activeTabId);
  if (at < 0 || s.tabs.length < 2) return;
  activateTab(s.tabs[(at + delta + s.tabs.length) % s.tabs.length].id);
}

// ---- windows --------------------------------------------------------------------------

async function openWindow(token) {
  if (!(await passGate(locFrom(token)))) return;
  try {
    await bridge.call('win.open', { loc: token });
  } catch (err) {
    const text = err?.code === 'E_BUSY' ? ctx.t('win.limit', { n: WINDOW_LIMIT }) : err?.message;
    store.update({ notice: { text, ms: Date.now() } });
  }
}

function tokenOf(loc) {
  if (!loc) return 'vl:home';
  if (loc.type === 'search') return loc.root;
  if (loc.type === 'dir') return loc.path;
  return `vl:${loc.type}`;
}

function windowCall(cmd) {
  return () => {
    bridge.call(cmd).then((r) => {
      if (cmd === 'win.toggleMaximize' && typeof r?.maximized === 'boolean') {
        store.update((s) => ({ win: { ...s.win, maximized: r.maximized } }));
      }
    }, quiet(cmd));
  };
}

// ---- settings ---------------------------------------------------------------------------

export function saveSetting(key, value) {
  store.updateSettings({ [key]: value });
  bridge.call('settings.set', { patch: { [key]: value } }).catch(quiet('settings.set'));
}

function setView(view) {
  return () => {
    const tab = store.tab();
    if (tab && tab.view !== view) store.updateTab(tab.id, { view });
    saveSetting('view', view);
  };
}

function toggle(key, absentIsOn = false) {
  return () => {
    const cur = store.get().settings[key];
    saveSetting(key, !(absentIsOn ? cur !== false : cur === true));
  };
}

function setSort(next) {
  const tab = store.tab();
  if (!tab) return;
  const cur = sortModel.normSort(tab.sort);
  if (cur.key === next.key && cur.dir === next.dir) return;
  store.updateTab(tab.id, { sort: next });
  saveSetting('sort', next);
}

function sortBy(key) {
  return (args = {}) => {
    const tab = store.tab();
    if (!tab) return;
    const cur = sortModel.normSort(tab.sort);
    if (args.toggle === true) setSort(sortModel.nextSort(cur, key));
    else setSort({ key, dir: cur.key === key ? cur.dir : sortModel.DEFAULT_DIR[key] });
  };
}

function sortDir(dir) {
  return () => {
    const tab = store.tab();
    if (tab) setSort({ key: sortModel.normSort(tab.sort).key, dir });
  };
}

function chromeReq(kind) {
  return () => store.update((s) => ({ chromeReq: { kind, seq: (s.chromeReq?.seq ?? 0) + 1 } }));
}

// ---- mounting ---------------------------------------------------------------------------

export function mount(c) {
  ctx = c;
  store = c.store;
  bridge = c.bridge;
  keepOrdersCurrent();

  bridge.on('search.batch', onSearchBatch);
  bridge.on('search.done', onSearchDone);
  bridge.on('fs.changed', (ev) => refreshShowing(ev.dirs, ev.kind));
  bridge.on('job.done', (ev) => refreshShowing(ev.changedDirs, ev.kind));
  bridge.on('win.state', (ev) => {
    if (ev.focused === true) {
      const tab = store.tab();
      if (tab) staleCheck(tab.id);
    }
  });

  store.subscribe((s) => {
    const tab = s.tabs.find((t) => t.id === s.activeTabId);
    return tab?.title || c.t('app.name');
  }, (title) => {
    bridge.call('win.setTitle', { title }).catch(() => {});
  }, { immediate: true });

  c.commands.register({
    'nav.go': (args) => navGo(args),
    'nav.back': () => step(-1),
    'nav.forward': () => step(1),
    'nav.up': () => {
      const tab = store.tab();
      return tab?.parent != null ? navigate(tab.id, locFrom(tab.parent)) : undefined;
    },
    'nav.refresh': (args) => refresh(args),
    'nav.editAddress': chromeReq('editAddress'),
    'nav.focusSearch': chromeReq('focusSearch'),
    'nav.search': (args) => search(args),
    'nav.openNewTab': (args) => openNewTabs(args),
    'nav.openNewWindow': (args = {}) => {
      const path = typeof args.path === 'string' ? args.path
        : Array.isArray(args.paths) ? args.paths[0] : selectedFolders(store.tab(), false)[0];
      return path ? openWindow(path) : undefined;
    },
    'win.new': () => openWindow(tokenOf(store.tab()?.loc)),
    'tab.new': () => openTab('vl:home', { activate: true }),
    'tab.close': (args = {}) => closeTab(args.tabId),
    'tab.closeOthers': (args = {}) => closeMany(args.tabId ?? store.get().activeTabId, 'others'),
    'tab.closeRight': (args = {}) => closeMany(args.tabId ?? store.get().activeTabId, 'right'),
    'tab.duplicate': (args = {}) => duplicateTab(args.tabId),
    'tab.next': () => cycleTab(1),
    'tab.prev': () => cycleTab(-1),
    'tab.select': (args = {}) => selectTab(args.n ?? 1),
    'tab.activate': (args = {}) => activateTab(args.tabId),
    'win.minimize': windowCall('win.minimize'),
    'win.toggleMaximize': windowCall('win.toggleMaximize'),
    'win.close': windowCall('win.close'),
    'win.drag': windowCall('win.drag'),
    'view.xl': setView('xl'),
    'view.large': setView('large'),
    'view.medium': setView('medium'),
    'view.small': setView('small'),
    'view.details': setView('details'),
    'view.tiles': setView('tiles'),
    'view.content': setView('content'),
    'view.toggleDetailsPane': toggle('detailsOpen'),
    'view.toggleNavPane': toggle('navPane'),
    'view.toggleCompact': toggle('compact'),
    'view.toggleExt': toggle('showExt', true),
    'view.toggleHidden': toggle('showHidden'),
    'sort.name': sortBy('name'),
    'sort.mtime': sortBy('mtime'),
    'sort.type': sortBy('type'),
    'sort.size': sortBy('size'),
    'sort.asc': sortDir('asc'),
    'sort.desc': sortDir('desc'),
    'focus.next': () => cycleFocus(store, 1),
    'focus.prev': () => cycleFocus(store, -1),
    'navpane.setWidth': (args = {}) => {
      const w = Math.round(Number(args.width));
      if (Number.isFinite(w) && w > 0) saveSetting('navWidth', w);
    },
  });
}
