// File actions: what a person does to files (open, copy, cut, paste, drop,
// trash, delete, create, rename, copy paths, terminal, properties) turned
// into bridge calls; the jobs the core runs for them followed through their
// events; the page's view of the clipboard; the selection after an
// operation; and the queue of dialogs these actions open.
import { isLaunchable } from './model/filetype.js';
import * as J from './model/jobs.js';
import { dropSources } from './model/dndrules.js';
import * as SEL from './model/selection.js';

const LOG = '[file]';
const OPEN_ASK = 15;
const RESERVE_MS = 8000;

let ctx = null;
let store = null;
let bridge = null;

// ---- dialogs -------------------------------------------------------------------

let queue = [];

/** Shows a dialog now, or behind the one that is open. */
export function openDialog(dialogId, props = {}) {
  const o = store.get().overlay;
  if (o?.type === 'dialog') queue.push({ dialogId, props });
  else store.update({ overlay: { type: 'dialog', dialogId, props } });
}

function showNext() {
  if (store.get().overlay !== null || queue.length === 0) return;
  const next = queue.shift();
  store.update({ overlay: { type: 'dialog', dialogId: next.dialogId, props: next.props } });
}

/** A quit or window-close request from the core: confirm before the queue. */
export function onQuitRequest(ev) {
  const confirm = { dialogId: 'quitConfirm', props: { jobs: Math.max(1, ev.jobs ?? 1), close: ev.close === true } };
  const o = store.get().overlay;
  const open = o?.type === 'dialog' ? { dialogId: o.dialogId, props: o.props } : null;
  const r = J.placeQuitConfirm(open, queue, confirm);
  queue = r.queue;
  if (r.show) store.update({ overlay: { type: 'dialog', dialogId: r.show.dialogId, props: r.show.props } });
}

function errorDialog(titleKey, err) {
  const code = typeof err?.code === 'string' ? err.code : 'E_IO';
  const message = typeof err?.message === 'string' && err.message !== '' ? err.message : ctx.t(`err.${code}`);
  openDialog('error', { title: ctx.t(titleKey), message, code });
}

function notice(text) {
  store.update({ notice: { text, ms: Date.now() } });
}

// ---- targets ----------------------------------------------------------------------

/** The active tab's paths in display order. */
export function visiblePaths(tab = store.tab()) {
  if (!tab) return [];
  return tab.order.map((i) => tab.entries[i]?.path).filter((p) => typeof p === 'string');
}

function entryOf(tab, path) {
  return tab?.entries.find((e) => e.path === path) ?? null;
}

function stub(path) {
  return { path, name: path.slice(path.lastIndexOf('/') + 1), isDir: true, stub: true };
}

function targets(args, tab) {
  let paths = null;
  if (Array.isArray(args?.paths)) paths = args.paths;
  else if (typeof args?.path === 'string') paths = [args.path];
  if (paths) return paths.filter((p) => typeof p === 'string' && p !== '').map((p) => entryOf(tab, p) ?? stub(p));
  if (!tab) return [];
  const out = [];
  for (const i of tab.order) {
    const e = tab.entries[i];
    if (e && tab.selection.has(e.path)) out.push(e);
  }
  return out;
}

const refsOf = (entries) => entries.filter((e) => !e.stub && typeof e.id === 'string' && e.id !== '')
  .map((e) => ({ path: e.path, id: e.id }));
const isFolder = (e) => e.isDir === true && e.pkg !== true;
const folderPath = (tab) => (tab?.loc?.type === 'dir' ? tab.loc.path : null);

// ---- jobs ---------------------------------------------------------------------------

const records = new Map(); // job id -> { kind, cut, destDir, tabId, selectCreated }
let pendingStarts = 0;
let early = [];

async function startJob(cmd, args, rec) {
  pendingStarts += 1;
  let r;
  try {
    r = await bridge.call(cmd, args);
  } finally {
    pendingStarts -= 1;
  }
  records.set(r.jobId, { ...rec, kind: r.mode ?? rec.kind });
  if (pendingStarts === 0) {
    const kept = early;
    early = [];
    for (const ev of kept) onJobDone(ev);
  }
  return r;
}

function setJobs(fn) {
  store.update((s) => ({ jobs: fn({ ...s.jobs }) }));
}

function onJobProgress(ev) {
  if (typeof ev.jobId !== 'string') return;
  setJobs((jobs) => {
    jobs[ev.jobId] = J.mergeJobView(jobs[ev.jobId], ev, performance.now());
    return jobs;
  });
}

function onJobConflict(ev) {
  const view = store.get().jobs[ev.jobId];
  if (view) setJobs((jobs) => ({ ...jobs, [ev.jobId]: { ...view, state: 'waiting' } }));
  const { ev: _name, ...fields } = ev;
  openDialog(ev.type === 'dir-dir' ? 'folderConflict' : 'conflict',
    { ...fields, from: view?.from ?? '', to: view?.to ?? '', openedMs: performance.now() });
}

const ASKS = new Set(['conflict', 'compare', 'folderConflict']);

function onJobDone(ev) {
  const rec = records.get(ev.jobId);
  if (!rec && pendingStarts > 0) {
    early.push(ev);
    return;
  }
  records.delete(ev.jobId);
  if (store.get().jobs[ev.jobId]) {
    setJobs((jobs) => {
      delete jobs[ev.jobId];
      return jobs;
    });
  }
  queue = queue.filter((d) => !(ASKS.has(d.dialogId) && d.props?.jobId === ev.jobId));
  const o = store.get().overlay;
  if (o?.type === 'dialog' && ASKS.has(o.dialogId) && o.props?.jobId === ev.jobId) store.update({ overlay: null });

  if (rec?.cut && (ev.state === 'done' || ev.state === 'partial')) {
    bridge.call('clip.clear').catch(() => {});
    store.update({ clipboard: { op: null, refs: [] } });
  }
  const results = Array.isArray(ev.results) ? ev.results : [];
  if (rec?.selectCreated && Array.isArray(ev.created) && ev.created.length > 0) {
    const tab = store.get().tabs.find((t) => t.id === rec.tabId);
    if (tab && folderPath(tab) === rec.destDir) {
      const ok = results.filter((r) => r.status === 'ok' && typeof r.dst === 'string').map((r) => r.dst);
      const paths = ok.length > 0 ? ok : ev.created;
      reserve({ tabId: tab.id, paths, focus: paths[0] });
    }
  }
  const kind = ev.kind ?? rec?.kind ?? 'copy';
  const dialog = J.doneDialog(ev, ctx.t(`op.${kind}`));
  if (dialog) openDialog(dialog.dialogId, dialog.props);
}

// ---- selection reservation ------------------------------------------------------------

let reservation = null;

function reserve({ tabId, paths, focus = null, rename = null }) {
  reservation = { tabId, paths, focus, rename, until: performance.now() + RESERVE_MS };
  tryReservation();
}

function tryReservation() {
  const r = reservation;
  if (!r) return;
  const s = store.get();
  const tab = s.tabs.find((t) => t.id === r.tabId);
  if (performance.now() > r.until || !tab) {
    reservation = null;
    return;
  }
  const listed = new Set(tab.entries.map((e) => e.path));
  const paths = r.paths.filter((p) => listed.has(p));
  if (paths.length === 0) return;
  reservation = null;
  const focus = r.focus && listed.has(r.focus) ? r.focus : paths[0];
  const patch = { selection: new Set(paths), focus, anchor: focus };
  if (r.rename && listed.has(r.rename)) patch.renaming = r.rename;
  store.updateTab(tab.id, patch);
}

function watchEntries() {
  let lastTab = null;
  let lastEntries = null;
  store.subscribe((s) => store.tab(), (tab) => {
    if (!tab) return;
    const prev = lastTab?.id === tab.id ? lastEntries : null;
    lastTab = tab;
    if (tab.entries === lastEntries) return;
    lastEntries = tab.entries;
    const grew = prev && prev.length > 0 && tab.entries.length >= prev.length
      && tab.entries[0] === prev[0] && tab.entries[prev.length - 1] === prev[prev.length - 1];
    const idle = tab.selection.size === 0 && tab.anchor == null && tab.focus == null && tab.renaming == null;
    if (!grew && !idle && !tab.loading) {
      const listed = new Set(tab.entries.map((e) => e.path));
      const S = SEL.prune({ selection: tab.selection, anchor: tab.anchor, focus: tab.focus }, listed);
      const patch = {};
      if (!SEL.sameSet(S.selection, tab.selection)) patch.selection = S.selection;
      if (S.anchor !== tab.anchor) patch.anchor = S.anchor;
      if (S.focus !== tab.focus) patch.focus = S.focus;
      const keepRename = reservation?.tabId === tab.id && reservation.rename === tab.renaming;
      if (tab.renaming != null && !listed.has(tab.renaming) && !keepRename) patch.renaming = null;
      if (Object.keys(patch).length) store.updateTab(tab.id, patch);
    }
    tryReservation();
  });
}

async function refreshWith(tabId, select, renaming) {
  const tab = store.get().tabs.find((t) => t.id === tabId);
  if (!tab || tab.id !== store.get().activeTabId) return;
  try {
    await ctx.commands.run('nav.refresh', { select, renaming });
  } finally {
    tryReservation();
  }
}

// Puts an entry into a tab at once (replacing one with the same path or `old`).
function insertEntry(tabId, entry, old = null) {
  const tab = store.get().tabs.find((t) => t.id === tabId);
  if (!tab) return;
  const entries = tab.entries.filter((e) => e.path !== entry.path && e.path !== old);
  entries.push(entry);
  const order = ctx.model.sort.order(entries, tab.sort, {
    showHidden: store.get().settings.showHidden === true, showExt: store.get().settings.showExt !== false,
  });
  store.updateTab(tabId, { entries, order });
}

// ---- opening ----------------------------------------------------------------------------

async function open(args = {}) {
  const tab = store.tab();
  const list = targets(args, tab);
  if (list.length === 0) return;
  const folders = list.filter(isFolder);
  if (folders.length > 0) {
    const focused = folders.find((e) => e.path === tab?.focus && tab.selection.has(e.path));
    await ctx.commands.run('nav.go', (focused ?? folders[0]).path);
    return;
  }
  let files = list;
  const multi = files.length > 1 || args.multi === true;
  let removed = 0;
  if (files.length > 1) {
    const kept = files.filter((e) => !isLaunchable(e));
    removed = files.length - kept.length;
    files = kept;
  }
  const execNotice = (n) => notice(ctx.t('status.execExcluded', { n }));
  if (files.length === 0) {
    if (removed > 0) execNotice(removed);
    return;
  }
  if (files.length > OPEN_ASK && args.confirmed !== true) {
    if (removed > 0) execNotice(removed);
    openDialog('openMany', { n: files.length, paths: files.map((e) => e.path), multi });
    return;
  }
  let excluded = removed;
  for (const e of files) {
    let r;
    try {
      r = await bridge.call('open.item', multi ? { path: e.path, noLaunch: true } : { path: e.path });
    } catch (err) {
      errorDialog('op.open', err);
      return;
    }
    if (r?.excluded === true) excluded += 1;
    if (typeof r?.navigateTo === 'string' && r.navigateTo !== '') {
      await ctx.commands.run('nav.go', r.navigateTo);
      return;
    }
  }
  if (excluded > 0) execNotice(excluded);
}

// ---- creating and renaming -----------------------------------------------------------------

async function create(cmd, titleKey) {
  const tab = store.tab();
  const parent = folderPath(tab);
  if (!parent) return;
  let r;
  try {
    r = await bridge.call(cmd, { parent });
  } catch (err) {
    errorDialog(titleKey, err);
    return;
  }
  const entry = r.entry;
  const now = store.get().tabs.find((t) => t.id === tab.id);
  if (!entry || !now || folderPath(now) !== parent) return;
  insertEntry(tab.id, entry);
  store.updateTab(tab.id, { selection: new Set([entry.path]), focus: entry.path, anchor: entry.path, renaming: entry.path });
  reserve({ tabId: tab.id, paths: [entry.path], focus: entry.path, rename: entry.path });
  await refreshWith(tab.id, [entry.path], entry.path);
}

function startRename(args = {}) {
  const tab = store.tab();
  const list = targets(args, tab);
  if (!tab || list.length !== 1 || list[0].stub) return;
  const p = list[0].path;
  store.updateTab(tab.id, { selection: new Set([p]), focus: p, anchor: p, renaming: p });
}

async function commitRename({ tabId, path, newName }) {
  const tab = store.get().tabs.find((t) => t.id === tabId);
  if (!tab) return;
  store.updateTab(tabId, { renaming: null });
  const entry = entryOf(tab, path);
  if (!entry || typeof newName !== 'string') return;
  if (newName === '' || J.sameName(newName, entry.name)) return;
  let r;
  try {
    r = await bridge.call('ops.rename', { ref: { path: entry.path, id: entry.id }, newName });
  } catch (err) {
    errorDialog('op.rename', err);
    return;
  }
  document.dispatchEvent(new CustomEvent('vl:places-stale'));
  if (!r?.entry) return;
  insertEntry(tabId, r.entry, path);
  const p = r.entry.path;
  store.updateTab(tabId, { selection: new Set([p]), focus: p, anchor: p });
  reserve({ tabId, paths: [p], focus: p });
  await refreshWith(tabId, [p]);
}

// ---- clipboard --------------------------------------------------------------------------------

async function clipWrite(op, args) {
  const refs = refsOf(targets(args, store.tab()));
  if (refs.length === 0) return;
  try {
    await bridge.call('clip.write', { op, refs });
  } catch (err) {
    errorDialog(op === 'cut' ? 'op.move' : 'op.copy', err);
    return;
  }
  store.update({ clipboard: { op, refs } });
}

async function paste(args = {}) {
  const dest = typeof args.path === 'string' ? args.path
    : Array.isArray(args.paths) ? args.paths[0] : folderPath(store.tab());
  if (typeof dest !== 'string' || dest === '') return;
  let clip;
  try {
    clip = await bridge.call('clip.read');
  } catch (err) {
    errorDialog('op.copy', err);
    return;
  }
  const refs = Array.isArray(clip?.refs) ? clip.refs : [];
  if (refs.length === 0) {
    store.update({ clipboard: { op: null, refs: [] } });
    return;
  }
  const cut = clip.op === 'cut';
  const tab = store.tab();
  try {
    await startJob('ops.transfer', { mode: cut ? 'move' : 'copy', sources: refs, destDir: dest },
      { kind: cut ? 'move' : 'copy', cut, destDir: dest, tabId: tab?.id, selectCreated: true });
  } catch (err) {
    errorDialog(cut ? 'op.move' : 'op.copy', err);
  }
}

async function copyPath(args = {}) {
  const tab = store.tab();
  let paths = targets(args, tab).map((e) => e.path);
  if (paths.length === 0 && folderPath(tab)) paths = [folderPath(tab)];
  paths = paths.filter((p) => p.startsWith('/'));
  if (paths.length === 0) return;
  try {
    await bridge.call('clip.writeText', { text: paths.join('\n') });
  } catch (err) {
    errorDialog('op.copy', err);
  }
}

async function drop(args = {}) {
  const destDir = args.destDir;
  if (typeof destDir !== 'string' || destDir === '') return;
  const given = (Array.isArray(args.refs) ? args.refs : []).filter((r) => typeof r?.id === 'string');
  const refs = dropSources(given, destDir).map((r) => ({ path: r.path, id: r.id }));
  if (refs.length === 0) return;
  const mode = args.mode === 'copy' || args.mode === 'move' ? args.mode : 'auto';
  const kind = mode === 'copy' ? 'copy' : 'move';
  try {
    await startJob('ops.transfer', { mode, sources: refs, destDir },
      { kind, cut: false, destDir, tabId: store.tab()?.id, selectCreated: true });
  } catch (err) {
    errorDialog(`op.${kind}`, err);
  }
}

// ---- removing ----------------------------------------------------------------------------------

async function trash(args = {}) {
  const tab = store.tab();
  const list = targets(args, tab);
  const refs = refsOf(list);
  if (refs.length === 0) return;
  const next = J.nextAfterRemoval(visiblePaths(tab), refs.map((r) => r.path));
  try {
    await startJob('ops.trash', { sources: refs }, { kind: 'trash', tabId: tab?.id });
  } catch (err) {
    errorDialog('op.trash', err);
    return;
  }
  if (next && tab) reserve({ tabId: tab.id, paths: [next], focus: next });
}

async function removeForever(args = {}) {
  const tab = store.tab();
  const list = targets(args, tab).filter((e) => !e.stub && e.id);
  const refs = refsOf(list);
  if (refs.length === 0) return;
  let r;
  try {
    r = await bridge.call('ops.deletePrepare', { sources: refs });
  } catch (err) {
    errorDialog('op.delete', err);
    return;
  }
  const next = J.nextAfterRemoval(visiblePaths(tab), refs.map((x) => x.path));
  openDialog('deleteConfirm', {
    token: r.token, expiresMs: r.expiresMs, bytes: r.bytes, counts: r.counts, sample: r.sample,
    entries: list.map((e) => ({ ...e })), tabId: tab?.id, next,
  });
}

// ---- other commands -------------------------------------------------------------------------------

function properties(args = {}) {
  const tab = store.tab();
  let paths = targets(args, tab).map((e) => e.path);
  if (paths.length === 0 && folderPath(tab)) paths = [folderPath(tab)];
  paths = paths.filter((p) => p.startsWith('/'));
  if (paths.length > 0) openDialog('properties', { paths });
}

async function terminal(args = {}) {
  const tab = store.tab();
  const dir = targets(args, tab).find(isFolder)?.path ?? folderPath(tab);
  if (!dir) return;
  try {
    await bridge.call('open.terminal', { dir });
  } catch (err) {
    errorDialog('op.open', err);
  }
}

function escape() {
  const s = store.get();
  if (s.overlay) {
    store.update({ overlay: null });
    return;
  }
  const tab = store.tab();
  if (tab?.renaming) {
    store.updateTab(tab.id, { renaming: null });
    return;
  }
  if (s.clipboard?.op === 'cut' && s.clipboard.refs?.length > 0) {
    bridge.call('clip.clear').catch(() => {});
    store.update({ clipboard: { op: null, refs: [] } });
  }
}

// ---- mounting -------------------------------------------------------------------------------------

export function mount(c) {
  ctx = c;
  store = c.store;
  bridge = c.bridge;

  bridge.on('job.progress', onJobProgress);
  bridge.on('job.conflict', onJobConflict);
  bridge.on('job.done', onJobDone);
  bridge.on('app.quitRequest', onQuitRequest);
  store.subscribe((s) => s.overlay, (o) => { if (o === null) setTimeout(showNext, 0); });
  watchEntries();

  document.addEventListener('vl:open-dialog', (e) => openDialog(e.detail?.dialogId, e.detail?.props ?? {}));
  document.addEventListener('vl:rename-commit', (e) => {
    commitRename(e.detail ?? {}).catch((err) => console.error(`${LOG} rename failed:`, err));
  });
  document.addEventListener('vl:delete-committed', (e) => {
    const { tabId, next } = e.detail ?? {};
    if (typeof next === 'string') reserve({ tabId, paths: [next], focus: next });
  });

  c.commands.register({
    'file.open': (args) => open(args),
    'file.rename': (args) => startRename(args),
    'file.newFolder': () => create('ops.mkdir', 'op.newFolder'),
    'file.newTextFile': () => create('ops.newFile', 'op.newFile'),
    'file.copy': (args) => clipWrite('copy', args),
    'file.cut': (args) => clipWrite('cut', args),
    'file.paste': (args) => paste(args),
    'file.trash': (args) => trash(args),
    'file.delete': (args) => removeForever(args),
    'file.copyPath': (args) => copyPath(args),
    'file.properties': (args) => properties(args),
    'file.openTerminal': (args) => terminal(args),
    'file.drop': (args) => drop(args),
    'ui.escape': () => escape(),
  });
}
