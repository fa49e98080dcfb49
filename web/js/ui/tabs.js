// The tab strip: one tab per store tab, the new-tab button, an empty area
// that moves the window, and the caption buttons.
import * as P from '../model/pathbar.js';
import { volumeIconName } from '../model/filetype.js';

const SPARE = 8;

let ctx = null;
let store = null;
let scroller = null;
let addBtn = null;
let maxBtn = null;
const tabEls = new Map(); // tab id -> element

function el(tag, cls) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  return e;
}

function button(cls, icon, tip) {
  const b = el('button', cls);
  b.type = 'button';
  b.tabIndex = -1;
  b.dataset.tip = tip;
  b.setAttribute('aria-label', tip);
  b.append(ctx.iconEl(icon, cls.includes('caption-btn') ? 10 : 12));
  return b;
}

function makeTab(id) {
  const tab = el('div', 'tab');
  tab.setAttribute('role', 'tab');
  tab.dataset.tabId = id;
  const icon = el('span', 'tab-icon');
  const title = el('span', 'tab-title');
  const close = button('tab-close', 'dismiss', ctx.t('tab.close'));
  tab.append(icon, title, close);
  return tab;
}

function iconFor(tab, s) {
  return P.locIcon(tab.loc, s.places, s.volumes, volumeIconName);
}

function draw() {
  const s = store.get();
  const seen = new Set();
  let prev = null;
  s.tabs.forEach((tab, i) => {
    seen.add(tab.id);
    let node = tabEls.get(tab.id);
    if (!node) {
      node = makeTab(tab.id);
      tabEls.set(tab.id, node);
    }
    const active = tab.id === s.activeTabId;
    const icon = iconFor(tab, s);
    const iconBox = node.querySelector('.tab-icon');
    if (iconBox.dataset.icon !== icon) {
      iconBox.dataset.icon = icon;
      iconBox.replaceChildren(ctx.iconEl(icon, 16));
    }
    const title = tab.title || ctx.t('app.name');
    const titleEl = node.querySelector('.tab-title');
    if (titleEl.textContent !== title) titleEl.textContent = title;
    node.dataset.tip = title;
    node.classList.toggle('is-active', active);
    node.setAttribute('aria-selected', String(active));
    node.tabIndex = active ? 0 : -1;
    const next = s.tabs[i + 1];
    node.classList.toggle('has-sep', !active && next !== undefined && next.id !== s.activeTabId);
    const want = prev ? prev.nextSibling : scroller.firstChild;
    if (want !== node) scroller.insertBefore(node, want);
    prev = node;
  });
  for (const [id, node] of tabEls) {
    if (!seen.has(id)) {
      node.remove();
      tabEls.delete(id);
    }
  }
  requestAnimationFrame(revealActive);
}

function revealActive() {
  const node = tabEls.get(store.get().activeTabId);
  if (!node || scroller.scrollWidth <= scroller.clientWidth) return;
  const left = node.offsetLeft - scroller.offsetLeft;
  const right = left + node.offsetWidth;
  if (left - SPARE < scroller.scrollLeft) scroller.scrollLeft = Math.max(0, left - SPARE);
  else if (right + SPARE > scroller.scrollLeft + scroller.clientWidth) scroller.scrollLeft = right + SPARE - scroller.clientWidth;
}

function drawMaximized(maximized) {
  const tip = ctx.t(maximized ? 'win.restore' : 'win.maximize');
  maxBtn.replaceChildren(ctx.iconEl(maximized ? 'square_multiple' : 'maximize', 10));
  maxBtn.dataset.tip = tip;
  maxBtn.setAttribute('aria-label', tip);
}

function tabOf(e) {
  return e.target?.closest?.('.tab') ?? null;
}

function onMouseDown(e) {
  const tab = tabOf(e);
  if (tab) {
    // No middle-button scrolling; the close button leaves the focus where it is.
    if (e.button === 1 || e.target.closest('.tab-close')) e.preventDefault();
    if (e.button === 0 && !e.target.closest('.tab-close')) ctx.commands.run('tab.activate', { tabId: tab.dataset.tabId });
    return;
  }
  if (e.button !== 0 || e.target.closest('button, .caption')) return;
  // The strip's empty space moves the window; a double press maximizes it.
  e.preventDefault();
  ctx.commands.run(e.detail >= 2 ? 'win.toggleMaximize' : 'win.drag');
}

function onClick(e) {
  const close = e.target?.closest?.('.tab-close');
  if (!close) return;
  ctx.commands.run('tab.close', { tabId: close.closest('.tab').dataset.tabId });
}

function onAuxClick(e) {
  const tab = tabOf(e);
  if (e.button !== 1 || !tab) return;
  e.preventDefault();
  ctx.commands.run('tab.close', { tabId: tab.dataset.tabId });
}

function onContextMenu(e) {
  e.preventDefault();
}

function onKey(e) {
  const tab = e.target?.closest?.('.tab');
  if (!tab || e.target !== tab || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
  const tabs = store.get().tabs;
  const at = tabs.findIndex((t) => t.id === tab.dataset.tabId);
  let to = -1;
  if (e.code === 'ArrowLeft') to = Math.max(0, at - 1);
  else if (e.code === 'ArrowRight') to = Math.min(tabs.length - 1, at + 1);
  else if (e.code === 'Home') to = 0;
  else if (e.code === 'End') to = tabs.length - 1;
  else if (e.code === 'Delete') {
    e.preventDefault();
    ctx.commands.run('tab.close', { tabId: tab.dataset.tabId });
    requestAnimationFrame(() => tabEls.get(store.get().activeTabId)?.focus());
    return;
  } else return;
  e.preventDefault();
  const id = tabs[to].id;
  ctx.commands.run('tab.activate', { tabId: id });
  tabEls.get(id)?.focus();
}

function onWheel(e) {
  if (scroller.scrollWidth <= scroller.clientWidth) return;
  const d = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
  scroller.scrollLeft += d;
  e.preventDefault();
}

export function mount(c) {
  ctx = c;
  store = c.store;
  const strip = document.getElementById('tabstrip');
  scroller = el('div', 'tabs-scroll');
  scroller.setAttribute('role', 'tablist');
  addBtn = button('tab-add', 'add', c.t('tab.add'));
  addBtn.addEventListener('click', () => c.commands.run('tab.new'));
  const drag = el('div', 'tabstrip-drag');
  const caption = el('div', 'caption');
  const minBtn = button('caption-btn', 'subtract', c.t('win.minimize'));
  minBtn.dataset.act = 'minimize';
  maxBtn = button('caption-btn', 'maximize', c.t('win.maximize'));
  maxBtn.dataset.act = 'maximize';
  const closeBtn = button('caption-btn is-close', 'dismiss', c.t('win.close'));
  closeBtn.dataset.act = 'close';
  minBtn.addEventListener('click', () => c.commands.run('win.minimize'));
  maxBtn.addEventListener('click', () => c.commands.run('win.toggleMaximize'));
  closeBtn.addEventListener('click', () => c.commands.run('win.close'));
  for (const b of [addBtn, minBtn, maxBtn, closeBtn]) b.addEventListener('mousedown', (e) => e.preventDefault());
  caption.append(minBtn, maxBtn, closeBtn);
  strip.replaceChildren(scroller, addBtn, drag, caption);

  strip.addEventListener('mousedown', onMouseDown);
  strip.addEventListener('click', onClick);
  strip.addEventListener('auxclick', onAuxClick);
  strip.addEventListener('contextmenu', onContextMenu);
  strip.addEventListener('keydown', onKey);
  scroller.addEventListener('wheel', onWheel, { passive: false });

  store.subscribe((s) => [s.activeTabId, s.places.length, s.volumes.length,
    ...s.tabs.flatMap((t) => [t.id, t.title, t.loc.type, t.loc.path ?? t.loc.root])], draw,
  { eq: (a, b) => a.length === b?.length && a.every((v, i) => v === b[i]), immediate: true });
  store.subscribe((s) => s.win.maximized, drawMaximized, { immediate: true });
  new ResizeObserver(() => requestAnimationFrame(revealActive)).observe(scroller);
}
