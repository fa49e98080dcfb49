// The file list: draws the active tab's entries in its view mode, only the
// items on screen (plus a few rows either side), and turns pointer and key
// input into selection changes and commands. Geometry comes from the layout
// model; order, selection rules and type-ahead from the list models.
import * as LM from '../model/layout.js';
import * as SEL from '../model/selection.js';
import * as TA from '../model/typeahead.js';
import { displayName } from '../model/filetype.js';
import { startRubberBand } from './rubberband.js';
import { createHeader } from './filelist-header.js';
import { createItems } from './filelist-items.js';

const SLOW_CLICK_MS = 500;
const CLICK_SLOP = 4;
const SCROLL_SAVE_MS = 150;
const KEY_EVENT_MS = 80;

const el = (tag, cls) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  return e;
};

export function isListLocation(tab) {
  const type = tab?.loc?.type;
  return type === 'dir' || type === 'search' || (type === 'trash' && tab.trashStatus !== 'denied');
}

// ---- caches per order and entry list -------------------------------------------

const pathsCache = new WeakMap();
const namesCache = new WeakMap();

/** Paths of the shown entries in display order. */
export function visiblePaths(tab) {
  let paths = pathsCache.get(tab.order);
  if (!paths || paths.entries !== tab.entries) {
    paths = tab.order.map((i) => tab.entries[i].path);
    paths.entries = tab.entries;
    pathsCache.set(tab.order, paths);
  }
  return paths;
}

// Position of a path in display order. A scan of a hundred thousand paths,
// or a map of them, costs more than a frame in the web view, and the order
// changes with every merge while a folder loads. Entry lists only grow by
// appending between loads, so the entry index last seen for a path, and the
// position it had, are tried first: a key press asks several times per
// frame for the focus, which then costs no scan at all.
const hints = new Map(); // path -> { entry, at }: entry index and position last seen
const indexCache = new WeakMap();

function hint(path, entryIndex, at = -1) {
  if (hints.size > 64) hints.clear();
  hints.set(path, { entry: entryIndex, at });
}

export function positionOf(tab, path) {
  if (path == null) return -1;
  const h = hints.get(path);
  if (h !== undefined && tab.entries[h.entry]?.path === path) {
    if (tab.order[h.at] === h.entry) return h.at;
    const i = tab.order.indexOf(h.entry);
    if (i >= 0) {
      h.at = i;
      return i;
    }
  }
  const paths = visiblePaths(tab);
  let index = indexCache.get(paths);
  if (!index) {
    index = new Map();
    for (let i = 0; i < paths.length; i += 1) index.set(paths[i], i);
    indexCache.set(paths, index);
  }
  const i = index.get(path) ?? -1;
  if (i >= 0) hint(path, tab.order[i], i);
  return i;
}

function foldedNames(tab, showExt) {
  let rec = namesCache.get(tab.order);
  if (!rec || rec.entries !== tab.entries || rec.showExt !== showExt) {
    rec = { entries: tab.entries, showExt, names: tab.order.map((i) => TA.fold(displayName(tab.entries[i], showExt))) };
    namesCache.set(tab.order, rec);
  }
  return rec.names;
}

// ---- the module -----------------------------------------------------------------

let ctx;
let store;
let root;
let header;
let viewport;
let sizer;
let layer;
let input;
let stateEl;
let items; // builds and fills the items (filelist-items.js)

const drawn = new Map(); // path -> { el, entry, key }
let idle = []; // items of a fill put off to the next frame, off screen
let frameAsked = false;
let lastKey = null; // location key of the last redraw
let lastLook = ''; // view, density and size of the content last drawn
let last = { order: null, mode: null, focus: null, renaming: null };
let reference = null; // { path, offset }
let stateKey = '';
const saveTimers = new Map(); // tab id -> pending save of its scroll offset
let slowTimer = 0;
let singleSince = 0;
let pending = null; // press waiting for its release
let seqInList = false;
let typeahead = TA.create();
let lastClipKey = 0;

function tab() {
  return store.tab();
}

function settings() {
  return store.get().settings;
}

export function schedule() {
  if (frameAsked) return;
  frameAsked = true;
  const run = () => {
    frameAsked = false;
    redraw();
  };
  if (document.hidden) setTimeout(run, 16);
  else requestAnimationFrame(run);
}

function locationKey(t) {
  const l = t.loc;
  const where = l.type === 'dir' ? l.path : l.type === 'search' ? `${l.root}\u0000${l.query}` : l.type;
  return `${t.id}\u0000${l.type}\u0000${where}`;
}

function currentLayout(t) {
  const s = settings();
  return LM.computeLayout({
    mode: t.view,
    count: t.order.length,
    width: viewport.clientWidth,
    compact: s.compact === true,
    columns: header.liveColumns() ?? s.columns,
    search: t.loc.type === 'search',
  });
}

function layoutFor(t) {
  const L = viewport.__vlLayout;
  if (L && L.count === t.order.length && L.mode === LM.modeOf(t.view)) return L;
  return LM.computeLayout({ mode: t.view, count: t.order.length, width: viewport.clientWidth || 800,
    compact: settings().compact === true, columns: settings().columns, search: t.loc.type === 'search' });
}

function cancelSlowClick() {
  clearTimeout(slowTimer);
  slowTimer = 0;
}

// ---- drawing ---------------------------------------------------------------------

function clearItems() {
  for (const d of drawn.values()) d.el.remove();
  for (const d of idle) d.el.remove();
  drawn.clear();
  idle = [];
}

function redraw() {
  const t = tab();
  if (!t || !isListLocation(t)) {
    root.hidden = true;
    clearItems();
    lastKey = null;
    return;
  }
  root.hidden = false;
  const s = settings();
  const L = currentLayout(t);
  viewport.__vlLayout = L;
  // Written only when they change: a scroll frame then leaves the layout
  // clean until the items are placed, and the reads below force nothing.
  const look = `${L.mode}|${s.compact === true}|${L.contentWidth}|${L.contentHeight}`;
  if (look !== lastLook) {
    lastLook = look;
    root.dataset.view = L.mode;
    root.classList.toggle('is-compact', s.compact === true);
    sizer.style.width = `${L.contentWidth}px`;
    sizer.style.height = `${L.contentHeight}px`;
  }
  header.draw(t, L);

  const height = viewport.clientHeight;
  const key = locationKey(t);
  if (key !== lastKey) {
    clearItems();
    viewport.scrollTop = Math.min(t.scrollTop || 0, Math.max(0, L.contentHeight - height));
    viewport.scrollLeft = 0;
    if (!document.activeElement || document.activeElement === document.body) input.focus({ preventScroll: true });
  } else {
    const modeChanged = last.mode !== L.mode;
    if (last.order !== t.order || modeChanged) {
      const fi = positionOf(t, t.focus);
      if (modeChanged && fi >= 0) {
        viewport.scrollTop = LM.revealScrollTop(L, fi, 0, height);
      } else if (reference) {
        const ri = positionOf(t, reference.path);
        if (ri >= 0) viewport.scrollTop = LM.cellRect(L, ri).y - reference.offset;
      }
    }
    if (t.renaming && t.renaming !== last.renaming) {
      const ri = positionOf(t, t.renaming);
      if (ri >= 0) viewport.scrollTop = LM.revealScrollTop(L, ri, viewport.scrollTop, height);
    } else if (t.focus !== last.focus && t.focus != null) {
      const fi = positionOf(t, t.focus);
      if (fi >= 0) viewport.scrollTop = LM.revealScrollTop(L, fi, viewport.scrollTop, height);
    }
  }
  const scrollLeft = viewport.scrollLeft;
  header.follow(scrollLeft);
  lastKey = key;
  last = { order: t.order, mode: L.mode, focus: t.focus, renaming: t.renaming };

  drawState(t);
  const scrollTop = viewport.scrollTop;
  const range = LM.visibleRange(L, scrollTop, height);
  drawItems(t, L, range);
  placeInput(t, L, range, scrollLeft, scrollTop);

  reference = null;
  if (range.first >= 0) {
    const fi = positionOf(t, t.focus);
    const ri = fi >= range.first && fi <= range.last ? fi : range.first;
    const entry = t.entries[t.order[ri]];
    hint(entry.path, t.order[ri], ri);
    reference = { path: entry.path, offset: LM.cellRect(L, ri).y - scrollTop };
  }
}

function itemKey(t, L) {
  const cols = L.columns ? L.columns.map((c) => c.width).join(',') : '';
  return `${L.mode}|${settings().showExt !== false}|${t.loc.type === 'search'}|${cols}|${L.rowWidth}`;
}

// Items leaving the screen are filled anew for the entries coming in rather
// than built again: a scroll by a page replaces every item, and a new item
// costs the web view its elements, their style and a copy of the icon.
// The items on screen come first; once as many items as are on screen have
// been filled, the overscan waits for the next frame, so that a jump (a
// scroll bar dragged, a folder opened) costs a frame half the layout. The
// items it would take stay where they were, off screen, until then.
function drawItems(t, L, range) {
  const key = itemKey(t, L);
  const cut = store.get().clipboard;
  const cutSet = cut?.op === 'cut' ? new Set((cut.refs ?? []).map((r) => r.path)) : null;
  const keep = new Set();
  for (let i = range.start; i < range.end; i += 1) keep.add(t.entries[t.order[i]].path);
  const spare = [];
  const release = (d) => {
    if (d.key === key && items.refillable(L)) spare.push(d);
    else d.el.remove();
  };
  for (const d of idle) release(d);
  idle = [];
  for (const [path, d] of drawn) {
    if (keep.has(path)) continue;
    drawn.delete(path);
    release(d);
  }
  // Nothing on screen is first -1 and last -1.
  const budget = range.first >= 0 ? range.last - range.first + 1 : 0;
  let fills = 0;
  let putOff = false;
  const place = (i) => {
    const entry = t.entries[t.order[i]];
    const path = entry.path;
    let d = drawn.get(path);
    if (!d || d.entry !== entry || d.key !== key) {
      if (!d && fills >= budget) {
        putOff = true;
        return;
      }
      fills += 1;
      const reuse = spare.pop();
      if (reuse) {
        d?.el.remove();
        items.fillItem(reuse.el, t, L, entry);
        d = { ...reuse, entry };
      } else {
        const item = items.buildItem(t, L, entry);
        if (d) d.el.replaceWith(item);
        else layer.append(item);
        d = { el: item, entry, key };
      }
      drawn.set(path, d);
    }
    const b = LM.itemRect(L, i);
    const e = d.el;
    if (d.x !== b.x || d.y !== b.y) {
      e.style.transform = `translate(${b.x}px, ${b.y}px)`;
      d.x = b.x;
      d.y = b.y;
    }
    if (d.w !== b.width || d.h !== b.height) {
      e.style.width = `${b.width}px`;
      e.style.height = `${b.height}px`;
      d.w = b.width;
      d.h = b.height;
    }
    if (d.index !== i) {
      e.dataset.index = String(i);
      d.index = i;
    }
    if (path === t.focus || path === t.renaming) hint(path, t.order[i], i);
    const selected = t.selection.has(path);
    e.classList.toggle('is-selected', selected);
    e.classList.toggle('is-focused', t.focus === path);
    e.classList.toggle('is-focus-row', t.focus === path);
    e.classList.toggle('is-cut', cutSet !== null && cutSet.has(path));
    e.classList.toggle('is-renaming', t.renaming === path);
    if (d.selected !== selected) {
      e.setAttribute('aria-selected', selected ? 'true' : 'false');
      d.selected = selected;
    }
  };
  if (budget > 0) {
    for (let i = range.first; i <= range.last; i += 1) place(i);
    // The overscan nearest the screen first.
    for (let above = range.first - 1, below = range.last + 1; above >= range.start || below < range.end; above -= 1, below += 1) {
      if (below < range.end) place(below);
      if (above >= range.start) place(above);
    }
  }
  if (putOff) {
    idle = spare;
    schedule();
  } else {
    for (const d of spare) d.el.remove();
  }
}

function drawState(t) {
  const { t: tr } = ctx;
  let kind = '';
  let text = '';
  const err = t.error;
  if (t.status === 'error' && err?.code === 'E_TCC') {
    kind = 'tcc';
    text = err.message || tr('err.E_TCC');
  } else if (t.status === 'error') {
    kind = 'error';
    text = err?.message || tr('err.E_IO');
  } else if (t.order.length === 0 && t.status !== 'loading' && !(t.search?.running)) {
    kind = 'empty';
    text = tr(t.loc.type === 'search' ? 'empty.search' : 'empty.folder');
  }
  const k = `${kind}\u0000${text}`;
  if (k === stateKey) return;
  stateKey = k;
  stateEl.replaceChildren();
  stateEl.hidden = kind === '';
  stateEl.dataset.kind = kind;
  if (!kind) return;
  const p = el('p', 'fl-state-text');
  p.textContent = text;
  stateEl.append(p);
  if (kind === 'tcc') {
    const btn = el('button', 'btn is-accent');
    btn.type = 'button';
    btn.textContent = tr('action.permGuide');
    btn.addEventListener('click', () => {
      const cur = tab();
      ctx.commands.run('app.permGuide', { reason: 'tcc', path: cur?.error?.path ?? cur?.loc?.path });
    });
    const row = el('div', 'message-buttons');
    row.append(btn);
    stateEl.append(row);
  }
}

// The scroll offsets are read before the items are written: a read after
// them would lay the list out in the middle of the frame.
let inputAt = '';
function placeInput(t, L, range, scrollLeft, scrollTop) {
  const fi = positionOf(t, t.focus);
  let x;
  let y;
  if (fi >= range.start && fi < range.end) {
    const b = LM.itemRect(L, fi);
    x = b.x + 4;
    y = b.y + b.height - 8;
  } else {
    x = scrollLeft + 4;
    y = scrollTop + 4;
  }
  const at = `translate(${x}px, ${y}px)`;
  if (at !== inputAt) {
    inputAt = at;
    input.style.transform = at;
  }
}

// ---- selection helpers -----------------------------------------------------------

function applySel(t, S) {
  const patch = {};
  if (!SEL.sameSet(S.selection, t.selection)) patch.selection = S.selection;
  if (S.anchor !== t.anchor) patch.anchor = S.anchor;
  if (S.focus !== t.focus) patch.focus = S.focus;
  if (Object.keys(patch).length) store.updateTab(t.id, patch);
}

function selOf(t) {
  return { selection: t.selection, anchor: t.anchor, focus: t.focus };
}

// ---- pointer input ----------------------------------------------------------------

function contentPoint(e) {
  const r = viewport.getBoundingClientRect();
  return { x: e.clientX - r.left + viewport.scrollLeft, y: e.clientY - r.top + viewport.scrollTop };
}

function onScrollbar(e) {
  const r = viewport.getBoundingClientRect();
  return e.clientX - r.left >= viewport.clientWidth || e.clientY - r.top >= viewport.clientHeight;
}

function leftAlone(e) {
  const target = e.target;
  return onScrollbar(e) || target.closest?.('.fl-state') || target.closest?.('.fl-rename, input[type="text"]');
}

function itemOf(e) {
  return e.target.closest?.('.fl-row, .fl-cell') ?? null;
}

function onMouseDown(e) {
  if (leftAlone(e)) return;
  e.preventDefault();
  input.focus({ preventScroll: true });
  cancelSlowClick();
  const t = tab();
  if (!t || !isListLocation(t)) return;
  const item = itemOf(e);
  const paths = visiblePaths(t);
  if (e.button === 1) {
    if (item?.dataset.drop === '1' || entryAt(t, item)?.isDir === true) {
      ctx.commands.run('nav.openNewTab', { path: item.dataset.path });
    }
    return;
  }
  if (e.button !== 0) return;
  if (!item) {
    startRubberBand({
      store, viewport, event: e, point: contentPoint(e), toggle: e.metaKey || e.ctrlKey, shift: e.shiftKey,
      paths: () => visiblePaths(tab()), tab, schedule,
    });
    return;
  }
  const i = Number(item.dataset.index);
  const path = paths[i];
  const wasOnlySelected = t.selection.size === 1 && t.selection.has(path);
  const r = SEL.pressItem(selOf(t), paths, i, { toggle: e.metaKey || e.ctrlKey, shift: e.shiftKey });
  applySel(t, r.state);
  const noMods = !e.metaKey && !e.ctrlKey && !e.shiftKey && !e.altKey;
  const eligible = noMods && wasOnlySelected && Boolean(e.target.closest('.fl-name'))
    && performance.now() - singleSince >= SLOW_CLICK_MS;
  pending = { path, release: r.release, x: e.clientX, y: e.clientY, detail: e.detail, eligible };
  const up = (ev) => {
    window.removeEventListener('mouseup', up, true);
    const p = pending;
    pending = null;
    if (!p || ev.button !== 0) return;
    if (Math.abs(ev.clientX - p.x) > CLICK_SLOP || Math.abs(ev.clientY - p.y) > CLICK_SLOP) return;
    const cur = tab();
    if (cur && p.release) applySel(cur, SEL.releaseItem(selOf(cur), p.path, p.release));
    if (p.eligible && p.detail === 1) {
      slowTimer = setTimeout(() => {
        slowTimer = 0;
        const now = tab();
        if (now && now.selection.size === 1 && now.selection.has(p.path) && !now.renaming) {
          ctx.commands.run('file.rename', { path: p.path });
          root.dispatchEvent(new CustomEvent('vl-slowclick', { detail: { path: p.path } }));
        }
      }, SLOW_CLICK_MS);
    }
  };
  window.addEventListener('mouseup', up, true);
}

function entryAt(t, item) {
  if (!item) return null;
  const i = Number(item.dataset.index);
  return t.entries[t.order[i]] ?? null;
}

function onDblClick(e) {
  if (e.button !== 0 || !seqInList) return;
  const item = itemOf(e);
  const t = tab();
  if (!item || !t || !t.selection.has(item.dataset.path)) return;
  cancelSlowClick();
  ctx.commands.run('file.open');
}

function openMenu(x, y, t, path, keyboard) {
  let menuId = 'background';
  if (path != null) {
    const e = t.entries.find((en) => en.path === path);
    menuId = e?.isDir === true && e.pkg !== true ? 'folder' : 'file';
  }
  store.update({
    overlay: {
      type: 'menu', menuId, x, y, keyboard: keyboard === true,
      context: path != null ? { kind: menuId, path } : { kind: menuId },
    },
  });
}

function onContextMenu(e) {
  if (leftAlone(e)) return;
  e.preventDefault();
  if (e.button === 0 && e.ctrlKey) return;
  input.focus({ preventScroll: true });
  cancelSlowClick();
  const t = tab();
  if (!t || !isListLocation(t)) return;
  const item = itemOf(e);
  const path = item ? item.dataset.path : null;
  applySel(t, SEL.contextClick(selOf(t), path));
  openMenu(e.clientX, e.clientY, tab(), path, false);
}

// A plain folder has no tooltip of its own; its full name becomes one the
// first time the pointer rests on it while the name is cut short.
function onHover(e) {
  const item = itemOf(e);
  if (!item || item.dataset.tip !== undefined || item.dataset.tipChecked) return;
  item.dataset.tipChecked = '1';
  const name = item.querySelector('.fl-name');
  if (name && (name.scrollWidth > name.clientWidth || name.scrollHeight > name.clientHeight + 1)) {
    item.dataset.tip = name.textContent;
  }
}

function onScroll() {
  cancelSlowClick();
  header.follow(viewport.scrollLeft);
  schedule();
  // Kept for the tab that was scrolled, even when another is active by then.
  const id = tab()?.id;
  if (!id) return;
  const top = viewport.scrollTop;
  clearTimeout(saveTimers.get(id));
  saveTimers.set(id, setTimeout(() => {
    saveTimers.delete(id);
    store.updateTab(id, { scrollTop: top });
  }, SCROLL_SAVE_MS));
}

// ---- key input ----------------------------------------------------------------------

function jump(j) {
  if (!j) return;
  const t = tab();
  if (!t || !isListLocation(t)) return;
  const paths = visiblePaths(t);
  const names = foldedNames(t, settings().showExt !== false);
  const fi = positionOf(t, t.focus);
  const i = TA.target(names, fi, j.query, j.options);
  if (i >= 0) applySel(t, SEL.single(paths[i]));
}

export function typeaheadActive() {
  return TA.active(typeahead, performance.now());
}

function onKeyDown(e) {
  cancelSlowClick();
  if (e.code === 'Space' && !e.metaKey && !e.ctrlKey && !e.altKey && typeaheadActive()) {
    e.stopPropagation();
    return;
  }
  if ((e.metaKey || e.ctrlKey) && ['KeyC', 'KeyX', 'KeyV'].includes(e.code)) lastClipKey = performance.now();
}

function onInput(e) {
  if (e.isComposing || composing) return;
  const text = input.value;
  input.value = '';
  const r = TA.typeText(typeahead, text, performance.now());
  typeahead = r.state;
  jump(r.jump);
}

let composing = false;
function onCompositionStart() {
  composing = true;
  typeahead = TA.compositionStart(typeahead, performance.now()).state;
}

function onCompositionUpdate(e) {
  const r = TA.compositionUpdate(typeahead, e.data ?? '', performance.now());
  typeahead = r.state;
  jump(r.jump);
}

function onCompositionEnd(e) {
  const data = e.data;
  setTimeout(() => {
    composing = false;
    const text = data || input.value;
    input.value = '';
    const r = TA.compositionEnd(typeahead, text, performance.now());
    typeahead = r.state;
    jump(r.jump);
  }, 0);
}

function onClip(command) {
  return (e) => {
    e.preventDefault();
    if (performance.now() - lastClipKey < KEY_EVENT_MS) return;
    ctx.commands.run(command);
  };
}

// ---- list commands --------------------------------------------------------------------

function listCommand(fn) {
  return (args) => {
    const t = tab();
    if (!t || !isListLocation(t)) return;
    fn(t, visiblePaths(t), args ?? {});
  };
}

function moveBy(mode, dirOf) {
  return listCommand((t, paths, args) => {
    if (paths.length === 0) return;
    const L = layoutFor(t);
    const fi = positionOf(t, t.focus);
    const i = LM.moveIndex(L, fi, dirOf(args), viewport.clientHeight || 600);
    const m = mode === 'focusOnly' && t.focus == null ? 'move' : mode;
    if (i >= 0) hint(paths[i], t.order[i], i);
    applySel(t, SEL.moveTo(selOf(t), paths, i, m));
  });
}

function keyboardMenu(t, paths) {
  if (t.selection.size === 0) {
    const r = viewport.getBoundingClientRect();
    openMenu(r.width ? r.left + 24 : 40, r.width ? r.top + 8 : 40, t, null, true);
    return;
  }
  const primary = t.focus != null && t.selection.has(t.focus) ? t.focus : paths.find((p) => t.selection.has(p));
  const d = drawn.get(t.focus);
  let x;
  let y;
  if (d && t.focus != null) {
    const b = d.el.getBoundingClientRect();
    x = b.left + Math.min(40, b.width / 2);
    y = b.bottom - 4;
  } else {
    const r = viewport.getBoundingClientRect();
    x = r.left + 24;
    y = r.top + 8;
  }
  openMenu(x, y, t, primary, true);
}

function registerCommands() {
  const dir = (args) => args.dir;
  ctx.commands.register({
    'select.all': listCommand((t, paths) => applySel(t, SEL.all(selOf(t), paths))),
    'select.none': listCommand((t) => applySel(t, SEL.none(selOf(t)))),
    'select.invert': listCommand((t, paths) => applySel(t, SEL.invert(selOf(t), paths))),
    'list.move': moveBy('move', dir),
    'list.extend': moveBy('extend', dir),
    'list.focusOnly': moveBy('focusOnly', dir),
    'list.home': moveBy('move', () => 'home'),
    'list.end': moveBy('move', () => 'end'),
    'list.pageUp': moveBy('move', () => 'pageUp'),
    'list.pageDown': moveBy('move', () => 'pageDown'),
    'list.toggle': listCommand((t, paths) => {
      if (t.focus != null) applySel(t, SEL.toggleFocus(selOf(t)));
      else if (paths.length) applySel(t, SEL.single(paths[0]));
    }),
    'list.contextMenu': listCommand((t, paths) => keyboardMenu(t, paths)),
  });
}

// ---- mounting ---------------------------------------------------------------------------

function build() {
  root = el('div');
  root.id = 'filelist';
  root.hidden = true;
  viewport = el('div', 'fl-viewport');
  header = createHeader({
    ctx, store, viewport, schedule,
    layout: () => viewport.__vlLayout,
    items: () => [...drawn.values()].map((d) => d.el),
  });
  viewport.setAttribute('role', 'grid');
  sizer = el('div', 'fl-sizer');
  layer = el('div', 'fl-layer');
  input = el('textarea', 'fl-input');
  for (const [k, v] of [['autocomplete', 'off'], ['autocorrect', 'off'], ['autocapitalize', 'off'], ['spellcheck', 'false'], ['aria-label', 'list']]) input.setAttribute(k, v);
  stateEl = el('div', 'fl-state');
  stateEl.hidden = true;
  stateEl.addEventListener('mousedown', (e) => e.stopPropagation());
  viewport.append(sizer, layer, input, stateEl);
  root.append(header.el, viewport);
  document.getElementById('content').append(root);
}

export function mount(c) {
  ctx = c;
  store = c.store;
  items = createItems(c, settings, () => store.get().env.home);
  build();
  registerCommands();

  viewport.addEventListener('mousedown', onMouseDown);
  viewport.addEventListener('dblclick', onDblClick);
  viewport.addEventListener('contextmenu', onContextMenu);
  viewport.addEventListener('scroll', onScroll, { passive: true });
  viewport.addEventListener('auxclick', (e) => e.preventDefault());
  viewport.addEventListener('mouseover', onHover);
  window.addEventListener('mousedown', (e) => {
    if (e.detail <= 1) seqInList = viewport.contains(e.target);
  }, true);
  input.addEventListener('keydown', onKeyDown);
  input.addEventListener('input', onInput);
  input.addEventListener('compositionstart', onCompositionStart);
  input.addEventListener('compositionupdate', onCompositionUpdate);
  input.addEventListener('compositionend', onCompositionEnd);
  input.addEventListener('copy', onClip('file.copy'));
  input.addEventListener('cut', onClip('file.cut'));
  input.addEventListener('paste', onClip('file.paste'));

  store.subscribe((s) => s, schedule);
  store.subscribe((s) => {
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return t && t.selection.size === 1 ? `${t.id}\u0000${[...t.selection][0]}` : '';
  }, (v) => {
    singleSince = v ? performance.now() : 0;
  });
  const refocus = () => setTimeout(() => {
    if (!root.hidden && (!document.activeElement || document.activeElement === document.body)) input.focus({ preventScroll: true });
  }, 0);
  store.subscribe((s) => s.overlay, (o) => { if (o === null) refocus(); });
  store.subscribe((s) => store.tab()?.renaming ?? null, (r, prev) => { if (r === null && prev) refocus(); });
  new ResizeObserver(schedule).observe(viewport);
  document.addEventListener('visibilitychange', schedule);
  schedule();
}
