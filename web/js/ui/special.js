// The content area where there is no list: home (the pinned folders as
// tiles), this computer (the volumes with their capacity bars) and a trash
// the page may not read.
import { placeIconName, volumeIconName } from '../model/filetype.js';
import { formatDriveFree, formatVolumeName } from '../model/format.js';

const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};

/** Used share of a volume in whole percent, 0–100; 0 for an unknown total. */
export function usedPercent(total, free) {
  const t = Number(total);
  const f = Number(free);
  if (!Number.isFinite(t) || t <= 0 || !Number.isFinite(f)) return 0;
  return Math.round(Math.min(Math.max((t - f) / t, 0), 1) * 100);
}

export const CRITICAL_PERCENT = 90;

let ctx;
let store;
let root;
let lastKey = '';
let tiles = []; // { path, el, context }
let selected = null; // path of the selected tile
let viewKey = '';

function tileData(s, tab) {
  if (tab.loc.type === 'home') {
    return s.places
      .filter((p) => p?.pinned === true && typeof p.path === 'string' && p.path.startsWith('/'))
      .map((p) => ({ kind: 'place', path: p.path, label: p.label ?? '', icon: p.icon || placeIconName(p.id), missing: p.missing === true }));
  }
  return s.volumes.map((v) => ({
    kind: 'volume', path: v.path, id: v.id, label: formatVolumeName(v), icon: volumeIconName(v), total: v.total, free: v.free,
    readOnly: v.readOnly === true, ejectable: v.kind === 'external',
  }));
}

function which(tab) {
  if (!tab) return '';
  if (tab.loc.type === 'home' || tab.loc.type === 'pc') return tab.loc.type;
  if (tab.loc.type === 'trash' && tab.trashStatus === 'denied') return 'denied';
  return '';
}

function group(titleKey, cls) {
  const g = el('section', `sp-group ${cls}`);
  const head = el('div', 'sp-head');
  head.append(ctx.iconEl('chevron_down', 12), el('span', 'sp-title', ctx.t(titleKey)));
  const grid = el('div', 'sp-tiles');
  grid.setAttribute('role', 'listbox');
  g.append(head, grid);
  return { g, grid };
}

function buildTile(d) {
  const tile = el('div', `sp-tile sp-${d.kind}`);
  tile.tabIndex = -1;
  tile.setAttribute('role', 'option');
  tile.dataset.path = d.path;
  const icon = el('div', 'sp-tile-icon');
  icon.append(ctx.iconEl(d.icon, 48));
  const text = el('div', 'sp-tile-text');
  text.append(el('div', 'sp-tile-label', d.label));
  if (d.kind === 'place') {
    text.append(el('div', 'sp-tile-sub', ctx.t('place.storedLocally')));
    const pin = el('div', 'sp-tile-pin');
    pin.append(ctx.iconEl('pin', 12));
    text.append(pin);
    tile.dataset.tip = d.missing ? ctx.t('pin.missing', { path: d.path }) : d.path;
    tile.classList.toggle('is-missing', d.missing);
    if (!d.missing) tile.dataset.drop = '1';
  } else {
    const pct = usedPercent(d.total, d.free);
    const bar = el('div', 'sp-bar');
    const fill = el('div', 'sp-bar-fill');
    fill.style.setProperty('width', `${pct}%`);
    bar.classList.toggle('is-critical', pct >= CRITICAL_PERCENT);
    bar.dataset.used = String(pct);
    bar.append(fill);
    text.append(bar, el('div', 'sp-tile-sub', formatDriveFree(d.total, d.free)));
    if (!d.readOnly) tile.dataset.drop = '1';
  }
  tile.append(icon, text);
  const context = d.kind === 'place'
    ? { kind: 'dir', path: d.path, pinned: true, missing: d.missing }
    : { kind: 'external', path: d.path, volumeId: d.id, ejectable: d.ejectable };
  return { path: d.path, el: tile, context };
}

function markSelected() {
  for (const t of tiles) {
    const on = t.path === selected;
    t.el.classList.toggle('is-selected', on);
    t.el.setAttribute('aria-selected', String(on));
    t.el.tabIndex = on || (selected === null && t === tiles[0]) ? 0 : -1;
  }
}

function selectTile(i, focus) {
  const t = tiles[i];
  selected = t ? t.path : null;
  markSelected();
  if (t && focus) t.el.focus({ preventScroll: false });
}

function draw() {
  const s = store.get();
  const tab = store.tab();
  const kind = which(tab);
  const vk = kind ? `${tab.id}\u0000${tab.loc.type}\u0000${tab.trashStatus ?? ''}\u0000${tab.listSeq}` : '';
  if (vk !== viewKey) {
    viewKey = vk;
    selected = null;
  }
  if (!kind) {
    if (lastKey !== '') {
      root.replaceChildren();
      root.hidden = true;
      tiles = [];
      lastKey = '';
    }
    return;
  }
  const data = kind === 'denied' ? [] : tileData(s, tab);
  const key = JSON.stringify([kind, data, selected]);
  if (key === lastKey) return;
  lastKey = key;
  root.hidden = false;
  root.dataset.view = kind;
  const hadFocus = root.contains(document.activeElement);
  if (kind === 'denied') {
    tiles = [];
    const msg = el('div', 'state-message sp-denied');
    msg.append(el('p', 'sp-denied-text', ctx.t('trash.denied')));
    const row = el('div', 'message-buttons');
    const grant = el('button', 'btn is-accent', ctx.t('action.permGuide'));
    grant.type = 'button';
    grant.addEventListener('click', () => ctx.commands.run('app.permGuide', { reason: 'trash', path: null }));
    const other = el('button', 'btn', ctx.t('action.openFinderTrash'));
    other.type = 'button';
    other.addEventListener('click', () => {
      ctx.bridge.call('open.finderTrash').catch(() => {});
    });
    row.append(grant, other);
    msg.append(row);
    root.replaceChildren(msg);
    return;
  }
  const { g, grid } = kind === 'home' ? group('place.favorites', 'sp-home') : group('place.devices', 'sp-pc');
  tiles = data.map(buildTile);
  grid.append(...tiles.map((x) => x.el));
  root.replaceChildren(g);
  markSelected();
  if (hadFocus) (tiles.find((x) => x.path === selected) ?? tiles[0])?.el.focus({ preventScroll: true });
}

function tileAt(target) {
  const t = target?.closest?.('.sp-tile');
  return t ? tiles.findIndex((x) => x.el === t) : -1;
}

function onMouseDown(e) {
  if (e.target.closest?.('button')) return;
  if (e.button !== 0 && e.button !== 2) {
    if (e.button === 1) e.preventDefault();
    return;
  }
  const i = tileAt(e.target);
  if (i < 0) {
    selected = null;
    markSelected();
    return;
  }
  selectTile(i, true);
}

export function mount(c) {
  ctx = c;
  store = c.store;
  root = el('div', 'special');
  root.hidden = true;
  document.getElementById('content').append(root);
  root.addEventListener('mousedown', onMouseDown);
  root.addEventListener('dblclick', (e) => {
    const i = tileAt(e.target);
    if (i >= 0) ctx.commands.run('nav.go', tiles[i].path);
  });
  root.addEventListener('auxclick', (e) => {
    if (e.button !== 1) return;
    e.preventDefault();
    const i = tileAt(e.target);
    if (i >= 0) ctx.commands.run('nav.openNewTab', { path: tiles[i].path });
  });
  root.addEventListener('contextmenu', (e) => {
    const i = tileAt(e.target);
    if (i < 0) return;
    e.preventDefault();
    selectTile(i, true);
    store.update({ overlay: { type: 'menu', menuId: 'navitem', x: e.clientX, y: e.clientY, context: tiles[i].context } });
  });
  root.addEventListener('keydown', (e) => {
    const i = tileAt(e.target);
    if (i < 0) return;
    if (e.key === 'ArrowRight' || e.key === 'ArrowDown') {
      e.preventDefault();
      selectTile(Math.min(i + 1, tiles.length - 1), true);
    } else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') {
      e.preventDefault();
      selectTile(Math.max(i - 1, 0), true);
    } else if (e.key === 'Enter' && !e.repeat) {
      e.preventDefault();
      ctx.commands.run('nav.go', tiles[i].path);
    }
  });
  store.subscribe((s) => s, draw, { immediate: true });
}
