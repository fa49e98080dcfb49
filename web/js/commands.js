// The registry of named commands. Every user action (key, button, menu item,
// drop, another module) runs through here. The table below fixes each
// command's label, icon and availability; the feature modules supply the
// handlers when they mount:
//
//   export function mount(ctx) {
//     ctx.commands.register({ 'file.open': (args, state) => openItems(ctx, args, state) });
//   }
//
// A command whose module has not registered it yet (or never will) is simply
// unavailable: buttons show it disabled, keys for it do nothing, and `run`
// returns false without calling anything.

import { pathIndex } from './model/counts.js';

const LOG = '[commands]';

// ---- Shared readers of the state ---------------------------------------------

export function activeTab(state) {
  const tabs = state?.tabs;
  if (!Array.isArray(tabs)) return null;
  return tabs.find((t) => t.id === state.activeTabId) ?? null;
}

/** Paths of the pinned places, in places order. */
export function pinnedPaths(state) {
  const places = Array.isArray(state?.places) ? state.places : [];
  return places
    .filter((p) => p?.pinned === true && typeof p.path === 'string' && p.path.startsWith('/'))
    .map((p) => p.path);
}

function selectionOf(tab) {
  return tab?.selection instanceof Set ? tab.selection : new Set();
}

function selectedEntries(tab) {
  // Commands ask this of every state change, a loading folder's pages too:
  // with nothing selected the index of its paths is not worth building.
  if (selectionOf(tab).size === 0) return [];
  const entries = Array.isArray(tab?.entries) ? tab.entries : [];
  const index = pathIndex(entries);
  const out = [];
  for (const p of selectionOf(tab)) {
    const i = index.get(p);
    if (i !== undefined) out.push(entries[i]);
  }
  return out;
}

function selectedFolders(state) {
  return selectedEntries(activeTab(state)).filter((e) => e.isDir === true && e.pkg !== true);
}

/** The selected folders are not empty and all of them are pinned. */
export function selectionAllPinned(state) {
  const folders = selectedFolders(state);
  if (folders.length === 0) return false;
  const pinned = new Set(pinnedPaths(state));
  return folders.every((e) => pinned.has(e.path));
}

// ---- Predicates -----------------------------------------------------------------

function locType(state) {
  return activeTab(state)?.loc?.type ?? null;
}

function selectedCount(state) {
  return selectionOf(activeTab(state)).size;
}

function targetsGiven(args) {
  return args != null && (args.paths !== undefined || args.path !== undefined);
}

function targetsOf(args) {
  if (args.paths !== undefined) return Array.isArray(args.paths) ? args.paths : [args.paths];
  return [args.path];
}

function isRealTarget(p) {
  return typeof p === 'string' && !p.startsWith('vl:');
}

function targetsReal(args) {
  const targets = targetsOf(args);
  return targets.length > 0 && targets.every(isRealTarget);
}

const always = () => true;
const fileLocation = (s) => locType(s) === 'dir' || locType(s) === 'search';
const listLocation = (s) => fileLocation(s) || locType(s) === 'trash';
const canModify = (s) => locType(s) === 'search' || (locType(s) === 'dir' && activeTab(s).writable === true);
const writableFolder = (s) => locType(s) === 'dir' && activeTab(s).writable === true;
const hasTab = (s) => activeTab(s) !== null;
const manyTabs = (s) => Array.isArray(s?.tabs) && s.tabs.length > 1;

const targetsOr = (rule) => (s, args) => (targetsGiven(args) ? targetsReal(args) : rule(s, args));
const fileSelection = targetsOr((s) => fileLocation(s) && selectedCount(s) >= 1);
const fileSelectionModifiable = targetsOr((s) => fileLocation(s) && selectedCount(s) >= 1 && canModify(s));
const selectionOrFolder = targetsOr((s) => (listLocation(s) && selectedCount(s) >= 1) || locType(s) === 'dir');

function canUnpin(s, args) {
  const pinned = new Set(pinnedPaths(s));
  const paths = targetsGiven(args)
    ? targetsOf(args).filter(isRealTarget)
    : selectedFolders(s).map((e) => e.path);
  return paths.some((p) => pinned.has(p));
}

function canPinMove(s, args) {
  const pins = pinnedPaths(s);
  const at = pins.indexOf(args.path);
  if (at < 0) return false;
  const to = at + (args.delta === -1 ? -1 : 1);
  return to >= 0 && to < pins.length;
}

function canRename(s, args) {
  if (targetsGiven(args)) return targetsOf(args).length === 1 && targetsReal(args);
  return fileLocation(s) && selectedCount(s) === 1 && canModify(s);
}

function canSelectTab(s, args) {
  const n = args.n;
  if (n === undefined) return true;
  if (n === 9) return true;
  return Number.isInteger(n) && n >= 1 && n <= (s?.tabs?.length ?? 0);
}

function notLastTab(s) {
  const tabs = Array.isArray(s?.tabs) ? s.tabs : [];
  const at = tabs.findIndex((t) => t.id === s.activeTabId);
  return at >= 0 && at < tabs.length - 1;
}

// ---- The command table ------------------------------------------------------------

function c(label, icon, enabled, tier = 'P1') {
  return Object.freeze({ label, icon, tier, enabled });
}
// Commands without a handler in the page yet: listed so that menus and
// buttons can show them, disabled.
const later = (label, icon, enabled) => c(label, icon, enabled, 'P2');
const off = (label, icon) => c(label, icon, () => false, 'off');

const viewCmd = (key, icon) => c(key, icon, always);

export const COMMANDS = Object.freeze({
  'nav.go': c(null, null, always),
  'nav.back': c('nav.back', 'arrow_left', (s) => (activeTab(s)?.histIndex ?? 0) > 0),
  'nav.forward': c('nav.forward', 'arrow_right', (s) => {
    const tab = activeTab(s);
    return tab !== null && Array.isArray(tab.history) && tab.histIndex < tab.history.length - 1;
  }),
  'nav.up': c('nav.up', 'arrow_up', (s) => activeTab(s)?.parent != null),
  'nav.refresh': c('nav.refresh', 'arrow_clockwise', hasTab),
  'nav.editAddress': c('nav.address', null, always),
  'nav.focusSearch': c('nav.searchBox', 'search', always),
  'nav.search': c(null, 'search', fileLocation),
  'nav.openNewTab': c('menu.openNewTab', 'tab_add', (s, args) =>
    targetsGiven(args) || selectedEntries(activeTab(s)).some((e) => e.isDir === true)),
  'nav.openNewWindow': c('menu.openNewWindow', 'window_new', (s, args) =>
    targetsGiven(args) || selectedFolders(s).length > 0),
  'tab.new': c('tab.add', 'add', always),
  'tab.close': c('tab.close', 'dismiss', hasTab),
  'tab.next': c(null, null, manyTabs),
  'tab.prev': c(null, null, manyTabs),
  'tab.select': c(null, null, canSelectTab),
  'tab.activate': c(null, null, always),
  'tab.closeOthers': later('tab.closeOthers', null, manyTabs),
  'tab.closeRight': later('tab.closeRight', null, notLastTab),
  'tab.duplicate': later('tab.duplicate', null, hasTab),
  'win.minimize': c('win.minimize', 'subtract', always),
  'win.toggleMaximize': c('win.maximize', 'maximize', always),
  'win.close': c('win.close', 'dismiss', always),
  'win.drag': c(null, null, always),
  'win.new': c('win.new', 'window_new', always),
  'view.xl': viewCmd('view.xl', 'view_xl'),
  'view.large': viewCmd('view.large', 'view_large'),
  'view.medium': viewCmd('view.medium', 'view_medium'),
  'view.small': viewCmd('view.small', 'grid'),
  'view.list': later('view.list', 'list', always),
  'view.details': viewCmd('view.details', 'text_bullet_list_ltr'),
  'view.tiles': viewCmd('view.tiles', 'table'),
  'view.content': viewCmd('view.content', 'content_view'),
  'view.toggleDetailsPane': viewCmd('view.detailsPane', 'panel_right'),
  'view.previewPane': off('view.previewPane', null),
  'view.toggleNavPane': viewCmd('view.navPane', null),
  'view.toggleCompact': viewCmd('view.compact', null),
  'view.checkboxes': off('view.checkboxes', null),
  'view.toggleExt': viewCmd('view.fileExt', null),
  'view.toggleHidden': viewCmd('view.hidden', null),
  'sort.name': c('col.name', null, listLocation),
  'sort.mtime': c('col.mtime', null, listLocation),
  'sort.type': c('col.type', null, listLocation),
  'sort.size': c('col.size', null, listLocation),
  'sort.asc': c('sort.asc', 'arrow_sort_up_lines', listLocation),
  'sort.desc': c('sort.desc', 'arrow_sort_down_lines', listLocation),
  'sort.groupBy': off('sort.groupBy', 'group_list'),
  'navpane.collapse': c('navpane.collapse', null, always),
  'navpane.expand': c('navpane.expand', null, always),
  'navpane.move': c(null, null, always),
  'navpane.activate': c(null, null, always),
  'navpane.pinMove': c(null, null, always),
  'navpane.setWidth': c(null, null, always),
  'focus.next': c(null, null, always),
  'focus.prev': c(null, null, always),
  'focus.cycle': later(null, null, always),
  'focus.cycleBack': later(null, null, always),
  'file.open': c('menu.open', 'open', (s, args) => targetsGiven(args) || selectedCount(s) >= 1),
  'file.rename': c('cmd.rename', 'rename', canRename),
  'file.newFolder': c('menu.newFolder', 'folder_add', writableFolder),
  'file.newTextFile': c('menu.newText', 'document_add', writableFolder),
  'file.newShortcut': off('menu.newShortcut', 'link'),
  'file.cut': c('cmd.cut', 'cut', fileSelectionModifiable),
  'file.copy': c('cmd.copy', 'copy', fileSelection),
  'file.paste': c('cmd.paste', 'clipboard_paste', (s, args) =>
    Array.isArray(s?.clipboard?.refs) && s.clipboard.refs.length >= 1 && targetsOr(writableFolder)(s, args)),
  'file.share': off('cmd.share', 'share'),
  'file.trash': c('cmd.delete', 'delete', fileSelectionModifiable),
  'file.delete': c('cmd.delete', 'delete', fileSelectionModifiable),
  'file.copyPath': c('menu.copyPath', 'copy', selectionOrFolder),
  'file.properties': c('menu.properties', 'wrench', selectionOrFolder),
  'file.openTerminal': c('menu.openTerminal', 'window_console', targetsOr((s) => locType(s) === 'dir')),
  'file.openWith': off('menu.openWith', 'open'),
  'file.zip': off('menu.zip', 'folder_zip'),
  'file.addFavorite': off('menu.addFavorite', 'star'),
  'file.pin': c('menu.pin', 'pin', targetsOr((s) => selectedFolders(s).length > 0)),
  'file.unpin': c('menu.unpin', 'pin_off', canUnpin),
  'file.pinMove': c('menu.pinUp', null, canPinMove),
  'file.undo': later('menu.undo', 'arrow_undo', (s) => s?.undoLabel != null),
  'file.drop': c(null, null, (s, args) =>
    Array.isArray(args.refs) && args.refs.length > 0 && typeof args.destDir === 'string'),
  'vol.eject': later('menu.eject', null, (s, args) => typeof args.volumeId === 'string'),
  'select.all': c('menu.selectAll', 'select_all_on', listLocation),
  'select.none': c('menu.selectNone', 'select_all_off', (s) => selectedCount(s) >= 1),
  'select.invert': c('menu.invert', 'multiselect_ltr', listLocation),
  'list.move': c(null, null, always),
  'list.extend': c(null, null, always),
  'list.focusOnly': c(null, null, always),
  'list.toggle': c(null, null, always),
  'list.home': c(null, null, always),
  'list.end': c(null, null, always),
  'list.pageUp': c(null, null, always),
  'list.pageDown': c(null, null, always),
  'list.contextMenu': c(null, null, always),
  'list.sizeColumn': later('menu.sizeColumn', null, always),
  'list.sizeAllColumns': later('menu.sizeAllColumns', null, always),
  'list.toggleColumn': later(null, null, (s, args) => args.column !== undefined && args.column !== 'name'),
  'list.moreColumns': off('menu.moreColumns', null),
  'ui.escape': c(null, null, always),
  'app.options': off('menu.options', 'options'),
  'app.permGuide': c('menu.permGuide', 'info', always),
});

/** Icons of the window chrome. */
export const CHROME_ICONS = Object.freeze({
  crumbSeparator: 'chevron_right',
  crumbOpen: 'chevron_down',
  search: 'search',
  clear: 'dismiss',
  newTab: 'add',
  closeTab: 'dismiss',
  minimize: 'subtract',
  maximize: 'maximize',
  restore: 'square_multiple',
  close: 'dismiss',
  caret: 'chevron_down',
  check: 'checkmark',
  submenu: 'chevron_right',
  pin: 'pin',
  expand: 'chevron_right',
  collapse: 'chevron_down',
  pause: 'pause',
  play: 'play',
  warning: 'warning',
  error: 'error_circle',
  question: 'question_circle',
  info: 'info',
});

/** Single-colour icon names the commands and the chrome use. */
export function fluentIconNames(extra = []) {
  const names = new Set();
  for (const rec of Object.values(COMMANDS)) if (rec.icon) names.add(rec.icon);
  for (const icon of Object.values(CHROME_ICONS)) names.add(icon);
  for (const icon of extra) names.add(icon);
  return [...names].filter((n) => !n.includes('-')).sort();
}

// ---- The registry ---------------------------------------------------------------

function isThenable(v) {
  return v !== null && (typeof v === 'object' || typeof v === 'function') && typeof v.then === 'function';
}

/**
 * A registry over the command table. `getState` gives the state that `run`
 * judges availability by and hands to the handler; `log` receives warnings
 * and failures.
 */
export function createRegistry({ getState = () => null, log = console } = {}) {
  const handlers = new Map();
  const listeners = new Set();
  let stateOf = getState;

  function known(id) {
    return Object.hasOwn(COMMANDS, id);
  }

  function register(map) {
    for (const [id, fn] of Object.entries(map ?? {})) {
      if (typeof fn !== 'function') {
        log.warn(`${LOG} handler for ${id} is not a function; ignored`);
        continue;
      }
      if (!known(id)) log.warn(`${LOG} ${id} is not in the command table`);
      if (handlers.has(id)) log.warn(`${LOG} ${id} registered again; the new handler replaces the old`);
      handlers.set(id, fn);
    }
    for (const listener of [...listeners]) {
      try {
        listener();
      } catch (err) {
        log.error(`${LOG} register listener failed`, err);
      }
    }
  }

  function onRegister(listener) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  function has(id) {
    return handlers.has(id);
  }

  function isEnabled(id, state, args) {
    if (!known(id) || !handlers.has(id)) return false;
    const rec = COMMANDS[id];
    if (rec.tier === 'off') return false;
    try {
      return rec.enabled(state, args ?? {}) === true;
    } catch {
      return false;
    }
  }

  function run(id, args) {
    const a = args ?? {};
    let state;
    try {
      state = stateOf();
    } catch (err) {
      log.error(`${LOG} ${id}: no state`, err);
      return false;
    }
    if (!isEnabled(id, state, a)) return false;
    let result;
    try {
      result = handlers.get(id)(a, state);
    } catch (err) {
      log.error(`${LOG} ${id} failed`, err);
      return false;
    }
    if (isThenable(result)) {
      return Promise.resolve(result).catch((err) => {
        log.error(`${LOG} ${id} failed`, err);
        return false;
      });
    }
    return result === undefined ? true : result;
  }

  function labelKey(id) {
    return known(id) ? COMMANDS[id].label : null;
  }

  /** Judge and run commands against the page's store (`ctx.store`). */
  function bind(ctx) {
    stateOf = () => (ctx?.store ? ctx.store.get() : null);
  }

  return { register, onRegister, has, isEnabled, run, labelKey, bind };
}

// The page's one registry.
const registry = createRegistry();
export const { register, onRegister, has, isEnabled, run, labelKey, bind } = registry;

// ---- Menus and the command bar ------------------------------------------------------

const VIEW_MODES = ['xl', 'large', 'medium', 'small', 'list', 'details', 'tiles', 'content'];

/** Icon of each view mode (the command bar's view button follows the tab's). */
export const VIEW_ICONS = Object.freeze({
  xl: 'view_xl', large: 'view_large', medium: 'view_medium', small: 'grid',
  list: 'list', details: 'text_bullet_list_ltr', tiles: 'table', content: 'content_view',
});

const SEP = Object.freeze({ sep: true });
const sortKeyOf = (s) => activeTab(s)?.sort?.key ?? 'name';
const sortDirOf = (s) => activeTab(s)?.sort?.dir ?? 'asc';
const setting = (key, absentIsOn = false) => (ctx, s) => (absentIsOn ? s?.settings?.[key] !== false : s?.settings?.[key] === true);

const viewItems = () => VIEW_MODES.map((mode) => ({
  cmd: `view.${mode}`, radio: true, checked: (ctx, s) => (activeTab(s)?.view ?? 'details') === mode,
}));
const sortKeyItem = (key) => ({ cmd: `sort.${key}`, radio: true, checked: (ctx, s) => sortKeyOf(s) === key });
const sortKeys = () => [
  sortKeyItem('name'), sortKeyItem('mtime'), sortKeyItem('type'),
  { label: 'sort.more', submenu: [sortKeyItem('size')] },
];
const sortDirs = () => [
  { cmd: 'sort.asc', radio: true, checked: (ctx, s) => sortDirOf(s) === 'asc' },
  { cmd: 'sort.desc', radio: true, checked: (ctx, s) => sortDirOf(s) === 'desc' },
];
const groupBy = { label: 'menu.groupBy', icon: 'group_list', submenu: [], off: true };

// The pin item of the selection menus: pin while any selected folder is
// not pinned, unpin once all of them are.
function selectedFolderPaths(s) {
  return selectedFolders(s).map((e) => e.path);
}
const pinItems = () => [
  { cmd: 'file.pin', onlyIf: (ctx, s) => !selectionAllPinned(s), args: (ctx, s) => ({ paths: selectedFolderPaths(s) }) },
  { cmd: 'file.unpin', onlyIf: (ctx, s) => selectionAllPinned(s), args: (ctx, s) => ({ paths: selectedFolderPaths(s) }) },
];
const fileIconRow = { iconRow: ['file.cut', 'file.copy', 'file.rename', 'file.share', 'file.trash'] };
const withPath = (ctx) => (ctx?.path != null ? { path: ctx.path } : undefined);
const navPinned = (ctx) => ctx?.pinned === true;

export const MENUS = Object.freeze({
  new: [{ cmd: 'file.newFolder', icon: 'folder' }, SEP, { cmd: 'file.newShortcut' }, SEP, { cmd: 'file.newTextFile', icon: 'file-text' }],
  sort: [...sortKeys(), SEP, ...sortDirs(), SEP, groupBy],
  view: [
    ...viewItems(), SEP,
    { cmd: 'view.toggleDetailsPane', checked: setting('detailsOpen') },
    { cmd: 'view.previewPane' }, SEP,
    {
      label: 'view.show',
      submenu: [
        { cmd: 'view.toggleNavPane', checked: setting('navPane', true) },
        { cmd: 'view.toggleCompact', checked: setting('compact') },
        { cmd: 'view.checkboxes' },
        { cmd: 'view.toggleExt', checked: setting('showExt', true) },
        { cmd: 'view.toggleHidden', checked: setting('showHidden') },
      ],
    },
  ],
  more: [
    { cmd: 'file.undo' }, SEP, ...pinItems(), SEP,
    { cmd: 'select.all' }, { cmd: 'select.none' }, { cmd: 'select.invert' }, SEP,
    { cmd: 'file.properties' }, { cmd: 'app.permGuide', args: { reason: 'help' } }, { cmd: 'app.options' },
  ],
  file: [
    fileIconRow, SEP,
    { cmd: 'file.open', default: true }, { label: 'menu.openWith', icon: 'open', submenu: [], off: true }, SEP,
    { cmd: 'file.addFavorite' }, { cmd: 'file.zip' }, { cmd: 'file.copyPath' }, { cmd: 'file.properties' },
  ],
  folder: [
    fileIconRow, SEP,
    { cmd: 'file.open', default: true }, { cmd: 'nav.openNewTab' }, { cmd: 'nav.openNewWindow' }, SEP,
    ...pinItems(), { cmd: 'file.zip' }, { cmd: 'file.copyPath' }, { cmd: 'file.properties' }, SEP,
    { cmd: 'file.openTerminal', args: (ctx, s) => (ctx?.path != null ? { path: ctx.path } : { paths: selectedFolderPaths(s) }) },
  ],
  background: [
    { iconRow: ['file.paste'] }, SEP,
    { label: 'menu.view', icon: 'grid', submenu: viewItems() },
    { label: 'menu.sortBy', icon: 'arrow_sort', submenu: [...sortKeys(), SEP, ...sortDirs()] },
    groupBy, SEP,
    { label: 'menu.new', icon: 'add_circle', submenu: 'new' }, SEP,
    { cmd: 'file.properties' }, SEP,
    { cmd: 'file.openTerminal' },
  ],
  navitem: [
    { cmd: 'nav.go', label: 'menu.open', icon: 'open', default: true, args: withPath },
    { cmd: 'nav.openNewTab', args: withPath }, { cmd: 'nav.openNewWindow', args: withPath }, SEP,
    { cmd: 'file.pin', onlyIf: (ctx) => (ctx?.kind === 'dir' || ctx?.kind === 'volume') && !navPinned(ctx), args: withPath },
    { cmd: 'file.unpin', onlyIf: navPinned, args: withPath },
    { cmd: 'file.pinMove', label: 'menu.pinUp', onlyIf: navPinned, args: (ctx) => ({ path: ctx?.path, delta: -1 }) },
    { cmd: 'file.pinMove', label: 'menu.pinDown', onlyIf: navPinned, args: (ctx) => ({ path: ctx?.path, delta: 1 }) },
    { cmd: 'vol.eject', onlyIf: (ctx) => ctx?.ejectable === true, args: (ctx) => ({ volumeId: ctx?.volumeId }) },
    { cmd: 'file.copyPath', args: withPath }, { cmd: 'file.properties', args: withPath },
  ],
  tab: ['tab.close', 'tab.closeOthers', 'tab.closeRight', 'tab.duplicate']
    .map((cmd) => ({ cmd, args: (ctx) => ({ tabId: ctx?.tabId }) })),
  header: [
    { cmd: 'list.sizeColumn' }, { cmd: 'list.sizeAllColumns' }, SEP,
    ...['name', 'mtime', 'type', 'size'].map((column) => ({
      cmd: 'list.toggleColumn', label: `col.${column}`, args: { column }, checked: () => true,
    })),
    SEP, { cmd: 'list.moreColumns' },
  ],
  crumb: [{ dynamic: 'crumb' }],
});

/**
 * The command bar, left to right. Flags: `showLabel` (the label is drawn),
 * `caret`, `compactHides` (the label goes in the compact form), `pinned`
 * (never moved to the overflow menu).
 */
export const COMMANDBAR = Object.freeze([
  { id: 'new', kind: 'menu', menu: 'new', label: 'cmd.new', icon: 'add_circle', showLabel: true, caret: true, compactHides: true, pinned: true, enabledBy: ['file.newFolder', 'file.newTextFile'] },
  { kind: 'sep' },
  { id: 'cut', kind: 'button', cmd: 'file.cut', label: 'cmd.cut', icon: 'cut' },
  { id: 'copy', kind: 'button', cmd: 'file.copy', label: 'cmd.copy', icon: 'copy' },
  { id: 'paste', kind: 'button', cmd: 'file.paste', label: 'cmd.paste', icon: 'clipboard_paste' },
  { id: 'rename', kind: 'button', cmd: 'file.rename', label: 'cmd.rename', icon: 'rename' },
  { id: 'share', kind: 'button', cmd: 'file.share', label: 'cmd.share', icon: 'share' },
  { id: 'delete', kind: 'button', cmd: 'file.trash', label: 'cmd.delete', icon: 'delete' },
  { kind: 'sep' },
  { id: 'sort', kind: 'menu', menu: 'sort', label: 'cmd.sort', icon: 'arrow_sort', showLabel: true, caret: true, compactHides: true, enabledBy: ['sort.name'] },
  { id: 'view', kind: 'menu', menu: 'view', label: 'cmd.view', icon: 'view', showLabel: true, caret: true, compactHides: true, enabledBy: ['view.details'] },
  { kind: 'sep' },
  { id: 'more', kind: 'menu', menu: 'more', label: 'cmd.more', icon: 'more_horizontal', pinned: true },
  { kind: 'spacer' },
  { id: 'details', kind: 'toggle', cmd: 'view.toggleDetailsPane', label: 'cmd.details', icon: 'panel_right', showLabel: true, compactHides: true, pinned: true },
].map((r) => Object.freeze(r)));

/** The order in which the command bar moves items into its "more" menu. */
export const OVERFLOW_ORDER = Object.freeze(['view', 'sort', 'delete', 'share', 'rename', 'paste', 'copy', 'cut']);
