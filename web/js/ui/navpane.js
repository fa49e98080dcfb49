// Navigation pane: home, the pinned folders, this computer with its volumes
// and a folder tree loaded as it is expanded, and the trash. It highlights
// the active tab's location, opens locations and owns its keyboard commands.
import { placeIconName, volumeIconName } from '../model/filetype.js';
import { formatVolumeName } from '../model/format.js';
import { locKey } from '../store.js';
import { NAV_MIN } from '../layout.js';
import { gate as permGate } from '../permintro.js';
import { showError } from '../notices.js';

const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};

/** The rows of the pane, in order, from the state and the pane's own state. */
export function buildRows(s, { expanded, cache }, t) {
  const rows = [];
  const place = (id) => s.places.find((p) => p?.id === id);
  rows.push({ key: 'vl:home', path: 'vl:home', label: place('home')?.label || t('place.home'), icon: 'home', level: 0, kind: 'virtual' });
  rows.push({ key: 'sep:1', sep: true });
  let pinIndex = 0;
  for (const p of s.places) {
    if (p?.pinned !== true || typeof p.path !== 'string' || !p.path.startsWith('/')) continue;
    rows.push({
      key: `pin:${p.path}`, path: p.path, label: p.label ?? '', icon: p.icon || placeIconName(p.id), level: 0, kind: 'dir',
      pinned: true, missing: p.missing === true, drop: p.missing !== true, drag: true, pinIndex: pinIndex++,
    });
  }
  rows.push({ key: 'sep:2', sep: true });
  rows.push({ key: 'vl:pc', path: 'vl:pc', label: place('pc')?.label || t('place.pc'), icon: 'pc', level: 0, kind: 'virtual', expandable: true });
  const children = (path, level) => {
    const c = cache.get(path);
    if (!expanded.has(`tree:${path}`) || c?.status !== 'ok') return;
    for (const d of c.dirs) {
      const key = `tree:${d.path}`;
      const known = cache.get(d.path);
      rows.push({
        key, path: d.path, label: d.label || d.name, icon: 'folder', level, kind: 'dir',
        expandable: !(known?.status === 'ok' && known.dirs.length === 0), drop: true, drag: true, readOnly: d.readOnly === true,
      });
      children(d.path, level + 1);
    }
  };
  if (expanded.has('vl:pc')) {
    for (const v of s.volumes) {
      const known = cache.get(v.path);
      rows.push({
        key: `tree:${v.path}`, path: v.path, label: formatVolumeName(v), icon: volumeIconName(v), level: 1, kind: 'volume',
        expandable: !(known?.status === 'ok' && known.dirs.length === 0), drop: v.readOnly !== true, drag: true,
        readOnly: v.readOnly === true, volumeId: v.id, ejectable: v.kind === 'external',
      });
      children(v.path, 2);
    }
  }
  rows.push({ key: 'sep:3', sep: true });
  rows.push({ key: 'vl:trash', path: 'vl:trash', label: place('trash')?.label || t('place.trash'), icon: 'trash', level: 0, kind: 'virtual' });
  return rows;
}

/** Key of the row that shows the active location: the first with its path. */
export function selectedKey(rows, loc) {
  const path = locKey(loc);
  return rows.find((r) => !r.sep && r.path === path)?.key ?? null;
}

/** The nav pane's width while its splitter is dragged `travel` px. */
export function navWidthFor(startWidth, travel, windowWidth) {
  const max = Math.max(NAV_MIN, Math.trunc(windowWidth / 2));
  return Math.min(Math.max(Math.round(startWidth + travel), NAV_MIN), max);
}

let ctx;
let store;
let pane;
let tree;
const expanded = new Set();
const cache = new Map();
let rows = [];
let focusKey = null;
let drawn = new Map(); // key -> element

function realRows() {
  return rows.filter((r) => !r.sep);
}

function rowOf(key) {
  return rows.find((r) => r.key === key && !r.sep) ?? null;
}

function contextOf(r) {
  const c = { path: r.path, kind: r.kind === 'virtual' ? 'virtual' : r.kind === 'volume' ? 'volume' : 'dir' };
  if (r.kind === 'volume') Object.assign(c, { volumeId: r.volumeId, ejectable: r.ejectable === true });
  if (r.pinned) Object.assign(c, { pinned: true, missing: r.missing === true });
  return c;
}

function drawRow(r, selKey) {
  if (r.sep) {
    const sep = el('div', 'nav-sep');
    sep.dataset.sep = r.key.slice(4);
    sep.setAttribute('role', 'none');
    return sep;
  }
  const item = el('div', 'nav-item');
  item.setAttribute('role', 'treeitem');
  item.setAttribute('aria-level', String(r.level + 1));
  item.setAttribute('aria-selected', String(r.key === selKey));
  if (r.expandable) item.setAttribute('aria-expanded', String(expanded.has(r.key)));
  item.dataset.key = r.key;
  item.dataset.path = r.path;
  if (r.drop) item.dataset.drop = '1';
  if (r.readOnly) item.dataset.ro = '1';
  if (r.drag) {
    item.dataset.drag = '1';
    item.dataset.icon = r.icon;
  }
  if (r.pinned) item.dataset.pinIndex = String(r.pinIndex);
  // Top-level rows take the style sheet's indent as they are.
  if (r.level > 0) item.style.setProperty('--level', String(r.level));
  item.classList.toggle('is-selected', r.key === selKey);
  item.classList.toggle('is-missing', r.missing === true);
  item.tabIndex = r.key === focusKey ? 0 : -1;
  item.dataset.tip = r.missing ? ctx.t('pin.missing', { path: r.path }) : r.label;
  const chev = el('span', 'nav-chevron');
  if (r.expandable) chev.append(ctx.iconEl(expanded.has(r.key) ? 'chevron_down' : 'chevron_right', 12));
  const icon = el('span', 'nav-icon');
  icon.append(ctx.iconEl(r.icon, 16));
  item.append(chev, icon, el('span', 'nav-label', r.label));
  if (r.pinned) {
    const pin = el('span', 'nav-pin');
    pin.append(ctx.iconEl('pin', 12));
    item.append(pin);
  }
  return item;
}

function redraw() {
  const s = store.get();
  rows = buildRows(s, { expanded, cache }, ctx.t);
  const tab = store.tab();
  const selKey = tab ? selectedKey(rows, tab.loc) : null;
  if (!rowOf(focusKey)) focusKey = selKey ?? 'vl:home';
  const hadFocus = tree.contains(document.activeElement);
  // A drop-insertion line placed by the drag module survives the rebuild.
  const keep = [...tree.querySelectorAll(':scope > .nav-insert')];
  drawn = new Map();
  const els = rows.map((r) => {
    const e = drawRow(r, selKey);
    if (!r.sep) drawn.set(r.key, e);
    return e;
  });
  tree.replaceChildren(...els, ...keep);
  if (hadFocus) drawn.get(focusKey)?.focus({ preventScroll: true });
}

function setFocus(key, byKeyboard) {
  if (!rowOf(key)) return;
  focusKey = key;
  for (const [k, e] of drawn) e.tabIndex = k === key ? 0 : -1;
  const e = drawn.get(key);
  if (byKeyboard && e) {
    e.focus({ preventScroll: true });
    e.scrollIntoView({ block: 'nearest' });
  }
}

async function expand(key) {
  const r = rowOf(key);
  if (!r?.expandable) return;
  if (r.key !== 'vl:pc' && !(await permGate(r.path, { search: false }))) return;
  expanded.add(key);
  redraw();
  if (key === 'vl:pc') return;
  if (cache.get(r.path)?.status !== 'ok') cache.set(r.path, { status: 'loading', dirs: [] });
  let dirs = [];
  try {
    const reply = await ctx.bridge.call('fs.children', { path: r.path, showHidden: store.get().settings.showHidden === true });
    dirs = Array.isArray(reply?.dirs) ? reply.dirs : [];
  } catch (err) {
    console.warn('[navpane] fs.children failed:', err?.message ?? err);
  }
  cache.set(r.path, { status: 'ok', dirs });
  if (dirs.length === 0) expanded.delete(key);
  redraw();
}

function collapse(key) {
  if (!expanded.delete(key)) return;
  redraw();
}

function toggle(key) {
  if (expanded.has(key)) collapse(key);
  else return expand(key);
  return undefined;
}

function move(dir) {
  const list = realRows();
  const at = list.findIndex((r) => r.key === focusKey);
  let to = at;
  if (dir === 'up') to = Math.max(0, at - 1);
  else if (dir === 'down') to = Math.min(list.length - 1, at + 1);
  else if (dir === 'home') to = 0;
  else if (dir === 'end') to = list.length - 1;
  if (list[to]) setFocus(list[to].key, true);
}

function keyExpand() {
  const r = rowOf(focusKey);
  if (!r?.expandable) return undefined;
  if (!expanded.has(r.key)) return expand(r.key);
  const list = realRows();
  const next = list[list.findIndex((x) => x.key === r.key) + 1];
  if (next && next.level > r.level) setFocus(next.key, true);
  return undefined;
}

function keyCollapse() {
  const r = rowOf(focusKey);
  if (!r) return;
  if (expanded.has(r.key)) {
    collapse(r.key);
    setFocus(r.key, true);
    return;
  }
  if (r.level === 0) return;
  const list = realRows();
  for (let i = list.findIndex((x) => x.key === r.key) - 1; i >= 0; i -= 1) {
    if (list[i].level < r.level) {
      setFocus(list[i].key, true);
      return;
    }
  }
}

function rowFromEvent(e) {
  const item = e.target?.closest?.('.nav-item');
  return item ? rowOf(item.dataset.key) : null;
}

function onClick(e) {
  const r = rowFromEvent(e);
  if (!r || e.button !== 0) return;
  setFocus(r.key, false);
  if (r.expandable && e.target.closest('.nav-chevron')) {
    toggle(r.key);
    return;
  }
  if (e.detail >= 2) {
    if (r.expandable) toggle(r.key);
    return;
  }
  ctx.commands.run('nav.go', r.path);
}

async function eject(volumeId) {
  try {
    await ctx.bridge.call('vol.eject', { volumeId });
  } catch (err) {
    showError(ctx, ctx.t('menu.eject'), err);
    return false;
  }
  try {
    const r = await ctx.bridge.call('fs.volumes');
    if (Array.isArray(r?.volumes)) store.update({ volumes: r.volumes });
  } catch (err) {
    console.warn('[navpane] fs.volumes failed:', err?.message ?? err);
  }
  return true;
}

function startSplitDrag(splitter) {
  splitter.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX;
    const start = pane.getBoundingClientRect().width || store.get().settings.navWidth;
    splitter.setPointerCapture(e.pointerId);
    document.documentElement.classList.add('is-col-resizing');
    const onMove = (ev) => store.updateSettings({ navWidth: navWidthFor(start, ev.clientX - startX, window.innerWidth) });
    const end = () => {
      splitter.removeEventListener('pointermove', onMove);
      splitter.removeEventListener('pointerup', end);
      splitter.removeEventListener('pointercancel', end);
      document.documentElement.classList.remove('is-col-resizing');
      ctx.commands.run('navpane.setWidth', { width: store.get().settings.navWidth });
    };
    splitter.addEventListener('pointermove', onMove);
    splitter.addEventListener('pointerup', end);
    splitter.addEventListener('pointercancel', end);
  });
}

export function mount(c) {
  ctx = c;
  store = c.store;
  pane = document.getElementById('navpane');
  tree = el('div', 'nav-tree');
  tree.setAttribute('role', 'tree');
  tree.setAttribute('aria-label', c.t('view.navPane'));
  pane.replaceChildren(tree);

  tree.addEventListener('click', onClick);
  tree.addEventListener('mousedown', (e) => {
    if (e.button === 1) e.preventDefault();
  });
  tree.addEventListener('auxclick', (e) => {
    if (e.button !== 1) return;
    e.preventDefault();
    const r = rowFromEvent(e);
    if (r && r.path.startsWith('/')) c.commands.run('nav.openNewTab', { path: r.path, background: true });
  });
  tree.addEventListener('contextmenu', (e) => {
    const r = rowFromEvent(e);
    if (!r) return;
    e.preventDefault();
    setFocus(r.key, false);
    store.update({ overlay: { type: 'menu', menuId: 'navitem', x: e.clientX, y: e.clientY, context: contextOf(r) } });
  });
  tree.addEventListener('focusin', (e) => {
    const item = e.target?.closest?.('.nav-item');
    if (item && item.dataset.key !== focusKey) setFocus(item.dataset.key, false);
  });
  tree.addEventListener('keydown', (e) => {
    if ((e.key === 'Home' || e.key === 'End') && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) {
      e.preventDefault();
      move(e.key === 'Home' ? 'home' : 'end');
    }
  });
  const splitter = document.querySelector('.splitter[data-for="nav"]');
  if (splitter) startSplitDrag(splitter);

  c.commands.register({
    'vol.eject': (args = {}) => eject(args.volumeId),
    'navpane.move': (args = {}) => move(args.dir),
    'navpane.expand': () => keyExpand(),
    'navpane.collapse': () => keyCollapse(),
    'navpane.activate': () => {
      const r = rowOf(focusKey);
      return r ? c.commands.run('nav.go', r.path) : undefined;
    },
    'navpane.pinMove': (args = {}) => {
      const r = rowOf(focusKey);
      if (!r?.pinned) return undefined;
      return c.commands.run('file.pinMove', { path: r.path, delta: args.dir === 'up' ? -1 : 1 });
    },
  });

  store.subscribe((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return [s.places, s.volumes, tab ? locKey(tab.loc) : '', tab?.loc.type];
  }, redraw, { immediate: true, eq: (a, b) => Array.isArray(b) && a.every((v, i) => v === b[i]) });
  store.subscribe((s) => s.settings.showHidden, () => {
    cache.clear();
    redraw();
  });
}
