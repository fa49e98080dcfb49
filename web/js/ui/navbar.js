// The navigation bar: back, forward, up and refresh; the address bar with its
// breadcrumbs, their dropdowns and path editing (with folder suggestions
// while typing); and the search box.
import * as P from '../model/pathbar.js';
import { volumeIconName } from '../model/filetype.js';
import { shortcutLabel } from '../model/keymap.js';
import { COMMANDS } from '../commands.js';

const NAV_CMDS = ['nav.back', 'nav.forward', 'nav.up', 'nav.refresh'];
const FREE_PX = 24;
const SUGGEST_MS = 120;

let ctx = null;
let store = null;
let t = null;

let navBtns = [];
let navRoving = null;
let bar = null; // #addressbar
let addrIcon = null;
let crumbsEl = null;
let input = null;
let suggestEl = null;
let searchBox = null;
let searchInput = null;
let searchClear = null;

let editing = false;
let pieces = []; // crumbs drawn: { crumb, sep } per piece
let rootSep = null;
let ellipsis = null;
let hiddenCount = 0;
let openedFrom = null;

const labels = () => ({
  home: t('place.home'),
  pc: t('place.pc'),
  trash: t('place.trash'),
  searchResults: (query) => t('search.results', { query }),
});

function el(tag, cls) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  return e;
}

function activeTab() {
  return store.tab();
}

// ---- navigation buttons ---------------------------------------------------------

function tipWithKeys(cmd) {
  const label = t(ctx.commands.labelKey(cmd));
  const keys = shortcutLabel(cmd);
  return keys ? `${label} (${keys})` : label;
}

function buildNavButtons() {
  const group = el('div', 'nav-btns');
  group.setAttribute('role', 'toolbar');
  navBtns = NAV_CMDS.map((cmd) => {
    const b = el('button', 'nav-btn');
    b.type = 'button';
    b.tabIndex = -1;
    b.dataset.cmd = cmd;
    b.dataset.tip = tipWithKeys(cmd);
    b.setAttribute('aria-label', t(ctx.commands.labelKey(cmd)));
    b.append(ctx.iconEl(COMMANDS[cmd].icon, 16));
    b.addEventListener('mousedown', (e) => e.preventDefault());
    b.addEventListener('click', () => ctx.commands.run(cmd));
    group.append(b);
    return b;
  });
  group.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
    if (e.code !== 'ArrowLeft' && e.code !== 'ArrowRight') return;
    const usable = navBtns.filter((b) => !b.disabled);
    const at = usable.indexOf(document.activeElement);
    if (at < 0) return;
    e.preventDefault();
    const next = usable[(at + (e.code === 'ArrowRight' ? 1 : -1) + usable.length) % usable.length];
    navRoving = next;
    refreshNav();
    next.focus();
  });
  group.addEventListener('focusin', (e) => {
    if (navBtns.includes(e.target)) navRoving = e.target;
  });
  return group;
}

function refreshNav() {
  const s = store.get();
  for (const b of navBtns) b.disabled = !ctx.commands.isEnabled(b.dataset.cmd, s, {});
  const usable = navBtns.filter((b) => !b.disabled);
  if (!navRoving || navRoving.disabled) navRoving = usable[0] ?? null;
  for (const b of navBtns) b.tabIndex = b === navRoving ? 0 : -1;
}

// ---- breadcrumbs -------------------------------------------------------------------

function sepButton(index, path) {
  const b = el('button', 'crumb-sep');
  b.type = 'button';
  b.tabIndex = -1;
  b.dataset.sep = String(index);
  if (path != null) b.dataset.path = path;
  b.append(ctx.iconEl('chevron_right', 12));
  return b;
}

function buildCrumbs() {
  const tab = activeTab();
  const list = tab?.crumbs ?? [];
  const frag = document.createDocumentFragment();
  rootSep = sepButton('root', null);
  ellipsis = el('button', 'crumb-ellipsis');
  ellipsis.type = 'button';
  ellipsis.tabIndex = -1;
  ellipsis.textContent = '…';
  ellipsis.hidden = true;
  frag.append(rootSep, ellipsis);
  pieces = list.map((c, i) => {
    const crumb = el(c.search ? 'span' : 'button', c.search ? 'crumb is-search' : 'crumb');
    if (!c.search) {
      crumb.type = 'button';
      crumb.tabIndex = -1;
      crumb.dataset.path = c.path;
      if (!P.isVirtual(c.path)) crumb.dataset.drop = '1';
    }
    const text = el('span', 'crumb-text');
    text.textContent = c.label;
    crumb.append(text);
    frag.append(crumb);
    let sep = null;
    if (!c.search) {
      sep = sepButton(i, c.path);
      frag.append(sep);
    }
    return { crumb, sep, data: c };
  });
  frag.append(el('span', 'crumb-filler'));
  crumbsEl.replaceChildren(frag);
  fitNow();
}

function fitNow() {
  if (editing || !crumbsEl.isConnected) return;
  for (const p of pieces) {
    p.crumb.hidden = false;
    if (p.sep) p.sep.hidden = false;
  }
  ellipsis.hidden = true;
  const widths = pieces.map((p) => p.crumb.offsetWidth + (p.sep?.offsetWidth ?? 0));
  ellipsis.hidden = false;
  const ellW = ellipsis.offsetWidth;
  ellipsis.hidden = true;
  const available = crumbsEl.clientWidth - rootSep.offsetWidth - FREE_PX;
  hiddenCount = P.fitCrumbs(widths, available, ellW);
  pieces.forEach((p, i) => {
    if (i >= hiddenCount) return;
    p.crumb.hidden = true;
    // The last hidden piece keeps its separator: its dropdown lists that folder.
    if (p.sep && i < hiddenCount - 1) p.sep.hidden = true;
  });
  ellipsis.hidden = hiddenCount === 0;
}

function placeIcon() {
  const s = store.get();
  const tab = activeTab();
  const name = tab ? P.locIcon(tab.loc, s.places, s.volumes, volumeIconName) : 'folder';
  if (addrIcon.dataset.icon === name) return;
  addrIcon.dataset.icon = name;
  addrIcon.replaceChildren(ctx.iconEl(name, 16));
}

async function dropdownItems(button) {
  const s = store.get();
  const L = labels();
  if (button === rootSep) return P.rootItems(L).map((r) => ({ text: r.label, path: r.path, icon: r.icon }));
  if (button === ellipsis) {
    return pieces.slice(0, hiddenCount).map((p) => ({
      text: p.data.label, path: p.data.path, icon: P.locIcon(P.isVirtual(p.data.path) ? tokenLoc(p.data.path) : { type: 'dir', path: p.data.path }, s.places, s.volumes, volumeIconName),
    }));
  }
  const path = button.dataset.path;
  const virtual = P.virtualChildren(path, s.places, s.volumes, {
    volumeLabel: (v) => t('fmt.volume', { name: v.name, path: v.path }),
    volumeIcon: volumeIconName,
  });
  if (virtual) return virtual;
  try {
    const r = await ctx.bridge.call('fs.children', { path, showHidden: s.settings.showHidden === true });
    return (r.dirs ?? []).map((d) => ({ text: d.label || d.name, path: d.path, icon: 'folder' }));
  } catch (err) {
    return [{ text: err?.message || t('err.E_IO'), disabled: true }];
  }
}

function tokenLoc(token) {
  return { type: token.slice(3) };
}

function crumbMenuOpen(button) {
  const o = store.get().overlay;
  return o?.type === 'menu' && o.menuId === 'crumb' && o.context?.from === 'crumbs' && o.context.anchorKey === keyOf(button);
}

function keyOf(button) {
  if (button === ellipsis) return 'ellipsis';
  return `sep:${button.dataset.sep}`;
}

async function toggleDropdown(button) {
  if (openedFrom === button) {
    openedFrom = null;
    store.update({ overlay: null });
    return;
  }
  const tab = activeTab();
  const items = await dropdownItems(button);
  if (!button.isConnected || activeTab() !== tab && activeTab()?.crumbs !== tab?.crumbs) return;
  const r = button.getBoundingClientRect();
  store.update({
    overlay: {
      type: 'menu', menuId: 'crumb', items, x: r.left, y: r.bottom + 4,
      anchor: { left: r.left, top: r.top + 2, right: r.right, bottom: r.bottom + 2 },
      context: { kind: 'crumb', from: 'crumbs', anchorKey: keyOf(button), path: button.dataset.path ?? null },
    },
  });
}

function markOpen() {
  for (const b of crumbsEl.querySelectorAll('.crumb-sep, .crumb-ellipsis')) {
    const open = crumbMenuOpen(b);
    b.classList.toggle('is-open', open);
    if (b.classList.contains('crumb-sep')) {
      const want = open ? 'chevron_down' : 'chevron_right';
      const icon = b.querySelector('svg');
      if (icon?.dataset.icon !== want) b.replaceChildren(ctx.iconEl(want, 12));
    }
  }
}

function onCrumbsDown(e) {
  const target = e.target?.closest?.('.crumb-sep, .crumb-ellipsis, .crumb');
  if (target && e.button === 1) e.preventDefault();
}

function onCrumbsClick(e) {
  if (e.button !== 0) return;
  const sep = e.target?.closest?.('.crumb-sep, .crumb-ellipsis');
  if (sep) {
    toggleDropdown(sep);
    return;
  }
  const crumb = e.target?.closest?.('.crumb');
  if (crumb) {
    // The search piece is neither a place to go nor a way into editing.
    if (!crumb.classList.contains('is-search')) ctx.commands.run('nav.go', crumb.dataset.path);
    return;
  }
  startEdit();
}

function onCrumbsAux(e) {
  const crumb = e.target?.closest?.('.crumb');
  if (e.button !== 1 || !crumb || crumb.classList.contains('is-search')) return;
  e.preventDefault();
  const path = crumb.dataset.path;
  if (!P.isVirtual(path)) ctx.commands.run('nav.openNewTab', { path, background: true });
}

// ---- path editing --------------------------------------------------------------------

let suggestSeq = 0;
let suggestTimer = 0;
let suggestions = []; // { text, el }
let suggestHi = -1;

function startEdit() {
  if (store.get().overlay?.type === 'menu' && store.get().overlay.context?.from === 'crumbs') store.update({ overlay: null });
  const tab = activeTab();
  editing = true;
  bar.classList.add('is-editing');
  crumbsEl.hidden = true;
  input.hidden = false;
  input.value = tab ? P.addressText(tab.loc, labels()) : '';
  input.focus();
  input.select();
}

function endEdit() {
  if (!editing) return;
  editing = false;
  closeSuggest();
  bar.classList.remove('is-editing');
  input.hidden = true;
  crumbsEl.hidden = false;
  buildCrumbs();
  if (document.activeElement === input || document.activeElement === document.body) focusList();
}

function focusList() {
  document.querySelector('textarea.fl-input')?.focus({ preventScroll: true });
}

function cwdOf(tab) {
  if (tab?.loc.type === 'dir') return tab.loc.path;
  if (tab?.loc.type === 'search') return tab.loc.root;
  return null;
}

async function submit(text) {
  const tab = activeTab();
  endEdit();
  const token = P.specialFromText(text, labels());
  if (token) {
    ctx.commands.run('nav.go', token);
    return;
  }
  if (text.trim() === '') return;
  let r;
  try {
    r = await ctx.bridge.call('fs.resolve', { input: text, cwd: cwdOf(tab) });
  } catch (err) {
    showError(err);
    return;
  }
  if (r.isDir) {
    ctx.commands.run('nav.go', r.path);
    return;
  }
  if (ctx.commands.isEnabled('file.open', store.get(), { path: r.path })) ctx.commands.run('file.open', { path: r.path });
  else ctx.commands.run('nav.go', r.path);
}

function showError(err) {
  store.update({
    overlay: {
      type: 'dialog', dialogId: 'error',
      props: { title: t('op.navigate'), message: err?.message || t('err.E_IO'), code: err?.code ?? 'E_IO' },
    },
  });
}

// The folder part of typed text as the core splits it: up to and including
// the last "/", or "~/" for "~" alone, or nothing for a bare name.
function folderPart(text) {
  const s = text.trim();
  if (s === '~') return '~/';
  const at = s.lastIndexOf('/');
  return at >= 0 ? s.slice(0, at + 1) : '';
}

function scheduleSuggest() {
  clearTimeout(suggestTimer);
  suggestTimer = setTimeout(requestSuggest, SUGGEST_MS);
}

async function requestSuggest() {
  const text = input.value;
  const seq = ++suggestSeq;
  const tab = activeTab();
  if (text.trim() === '' || P.specialFromText(text, labels())) {
    closeSuggest();
    return;
  }
  let r;
  try {
    r = await ctx.bridge.call('fs.complete', { input: text, cwd: cwdOf(tab) });
  } catch {
    r = null;
  }
  if (seq !== suggestSeq || !editing || input.value !== text) return;
  const names = Array.isArray(r?.names) ? r.names : [];
  const base = folderPart(text);
  showSuggest(names.map((n) => `${base}${n}`));
}

function showSuggest(texts) {
  suggestHi = -1;
  if (texts.length === 0) {
    closeSuggest();
    return;
  }
  suggestEl.replaceChildren();
  suggestions = texts.map((text, i) => {
    const row = el('div', 'addr-suggestion');
    row.setAttribute('role', 'option');
    row.dataset.index = String(i);
    row.append(ctx.iconEl('folder', 16));
    const label = el('span', 'addr-suggestion-text');
    label.textContent = text;
    row.append(label);
    suggestEl.append(row);
    return { text, el: row };
  });
  const r = bar.getBoundingClientRect();
  suggestEl.style.setProperty('left', `${Math.round(r.left)}px`);
  suggestEl.style.setProperty('top', `${Math.round(r.bottom + 2)}px`);
  suggestEl.style.setProperty('width', `${Math.round(r.width)}px`);
  suggestEl.hidden = false;
  input.setAttribute('aria-expanded', 'true');
}

function closeSuggest() {
  clearTimeout(suggestTimer);
  suggestSeq += 1;
  suggestions = [];
  suggestHi = -1;
  if (suggestEl) {
    suggestEl.hidden = true;
    suggestEl.replaceChildren();
  }
  input?.setAttribute('aria-expanded', 'false');
}

function highlightSuggest(i) {
  suggestions[suggestHi]?.el.classList.remove('is-hi');
  suggestHi = i;
  const s = suggestions[i];
  if (!s) return;
  s.el.classList.add('is-hi');
  input.value = s.text;
}

function onInputKey(e) {
  if (e.isComposing || e.keyCode === 229) return;
  const open = suggestions.length > 0;
  const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
  if (e.code === 'Escape' && plain) {
    e.preventDefault();
    e.stopPropagation();
    if (open) closeSuggest();
    else {
      endEdit();
      focusList();
    }
    return;
  }
  if ((e.code === 'Enter' || e.code === 'NumpadEnter') && plain) {
    e.preventDefault();
    e.stopPropagation();
    submit(input.value);
    return;
  }
  if (!open || !plain) return;
  if (e.code === 'ArrowDown' || e.code === 'ArrowUp') {
    e.preventDefault();
    const n = suggestions.length;
    const d = e.code === 'ArrowDown' ? 1 : -1;
    highlightSuggest(suggestHi < 0 ? (d > 0 ? 0 : n - 1) : (suggestHi + d + n) % n);
    return;
  }
  if (e.code === 'Tab' && !e.shiftKey) {
    // Tab takes the highlighted (or first) folder and goes on inside it.
    e.preventDefault();
    const pick = suggestions[Math.max(0, suggestHi)];
    input.value = `${pick.text}/`;
    closeSuggest();
    requestSuggest();
  }
}

// ---- the search box --------------------------------------------------------------------

function searchEnabled(tab) {
  return tab?.loc.type === 'dir' || tab?.loc.type === 'search';
}

function refreshSearchBox(force) {
  const tab = activeTab();
  const enabled = searchEnabled(tab);
  searchBox.classList.toggle('is-disabled', !enabled);
  searchInput.disabled = !enabled;
  const name = tab ? P.searchScopeName(tab.loc, tab.crumbs, labels()) : '';
  searchInput.placeholder = name ? t('nav.searchIn', { name }) : '';
  if (force) {
    const isSearch = tab?.loc.type === 'search';
    const busy = document.activeElement === searchInput && !isSearch;
    if (!busy) searchInput.value = isSearch ? tab.loc.query : '';
  }
  searchClear.hidden = searchInput.value === '';
}

function clearSearch() {
  searchInput.value = '';
  searchClear.hidden = true;
  if (activeTab()?.loc.type === 'search') ctx.commands.run('nav.search', { query: '' });
}

function onSearchKey(e) {
  if (e.isComposing || e.keyCode === 229 || e.ctrlKey || e.metaKey || e.altKey) return;
  if (e.code === 'Enter' || e.code === 'NumpadEnter') {
    e.preventDefault();
    const q = searchInput.value.trim();
    if (q === '') clearSearch();
    else ctx.commands.run('nav.search', { query: q });
    return;
  }
  if (e.code === 'Escape') {
    if (searchInput.value !== '' || activeTab()?.loc.type === 'search') {
      e.preventDefault();
      e.stopPropagation();
      clearSearch();
    }
  }
}

function onSearchInput() {
  searchClear.hidden = searchInput.value === '';
  if (searchInput.value === '') clearSearch();
}

function buildSearch() {
  searchBox = el('div');
  searchBox.id = 'searchbox';
  searchInput = el('input', 'search-input');
  searchInput.type = 'text';
  searchInput.spellcheck = false;
  searchInput.setAttribute('autocomplete', 'off');
  searchInput.setAttribute('aria-label', t('nav.searchBox'));
  searchClear = el('button', 'search-clear');
  searchClear.type = 'button';
  searchClear.tabIndex = -1;
  searchClear.hidden = true;
  searchClear.dataset.tip = t('nav.clearSearch');
  searchClear.setAttribute('aria-label', t('nav.clearSearch'));
  searchClear.append(ctx.iconEl('dismiss', 12));
  const glyph = el('span', 'search-glyph');
  glyph.append(ctx.iconEl('search', 16));
  searchBox.append(searchInput, searchClear, glyph);
  searchInput.addEventListener('keydown', onSearchKey);
  searchInput.addEventListener('input', onSearchInput);
  searchClear.addEventListener('mousedown', (e) => e.preventDefault());
  searchClear.addEventListener('click', () => {
    clearSearch();
    searchInput.focus();
  });
  searchBox.addEventListener('mousedown', (e) => {
    if (e.target === searchInput || searchInput.disabled || e.target.closest('.search-clear')) return;
    e.preventDefault();
    searchInput.focus();
  });
  return searchBox;
}

// ---- mounting ----------------------------------------------------------------------------

function buildAddress() {
  bar = el('div');
  bar.id = 'addressbar';
  addrIcon = el('span', 'addr-icon');
  crumbsEl = el('div', 'crumbs');
  crumbsEl.setAttribute('role', 'navigation');
  crumbsEl.setAttribute('aria-label', t('nav.address'));
  crumbsEl.tabIndex = 0;
  input = el('input', 'address-input');
  input.type = 'text';
  input.hidden = true;
  input.spellcheck = false;
  input.setAttribute('autocomplete', 'off');
  input.setAttribute('aria-label', t('nav.address'));
  input.setAttribute('aria-autocomplete', 'list');
  const progress = el('div', 'addr-progress');
  progress.append(el('div', 'addr-progress-bar'));
  bar.append(addrIcon, crumbsEl, input, progress);

  suggestEl = el('div', 'addr-suggest');
  suggestEl.setAttribute('role', 'listbox');
  suggestEl.hidden = true;
  bar.append(suggestEl);

  addrIcon.addEventListener('click', startEdit);
  crumbsEl.addEventListener('mousedown', onCrumbsDown);
  crumbsEl.addEventListener('click', onCrumbsClick);
  crumbsEl.addEventListener('auxclick', onCrumbsAux);
  crumbsEl.addEventListener('keydown', (e) => {
    if (e.target !== crumbsEl || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.code === 'Enter' || e.code === 'NumpadEnter' || e.code === 'Space') {
      e.preventDefault();
      startEdit();
    }
  });
  crumbsEl.addEventListener('mousedown', (e) => {
    if (e.target.closest('button')) e.preventDefault();
  });
  input.addEventListener('keydown', onInputKey);
  input.addEventListener('input', (e) => {
    if (!e.isComposing) scheduleSuggest();
  });
  input.addEventListener('compositionend', scheduleSuggest);
  input.addEventListener('blur', () => setTimeout(() => {
    if (document.activeElement !== input) endEdit();
  }, 0));
  suggestEl.addEventListener('mousedown', (e) => e.preventDefault());
  suggestEl.addEventListener('click', (e) => {
    const row = e.target.closest?.('.addr-suggestion');
    if (!row) return;
    submit(suggestions[Number(row.dataset.index)]?.text ?? input.value);
  });
  return bar;
}

export function mount(c) {
  ctx = c;
  store = c.store;
  t = c.t;
  const nav = document.getElementById('navbar');
  nav.replaceChildren(buildNavButtons(), buildAddress(), buildSearch());

  // Whether a crumb dropdown was open when the press began: the menu closes
  // itself on the press, and the click must not open it again.
  window.addEventListener('mousedown', (e) => {
    const b = e.target?.closest?.('#addressbar .crumb-sep, #addressbar .crumb-ellipsis');
    openedFrom = b && crumbMenuOpen(b) ? b : null;
  }, true);

  store.subscribe((s) => s, refreshNav, { immediate: true });
  c.commands.onRegister(refreshNav);
  store.subscribe((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return [tab?.id, tab?.crumbs];
  }, () => {
    if (!editing) buildCrumbs();
  }, { eq: (a, b) => a[0] === b?.[0] && a[1] === b?.[1], immediate: true });
  store.subscribe((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return [tab?.loc, s.places, s.volumes];
  }, placeIcon, { eq: (a, b) => a[0] === b?.[0] && a[1] === b?.[1] && a[2] === b?.[2], immediate: true });
  store.subscribe((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return tab ? tab.status === 'loading' || tab.loading === true : false;
  }, (busy) => bar.classList.toggle('is-loading', busy), { immediate: true });
  store.subscribe((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return [tab?.id, tab?.loc];
  }, () => refreshSearchBox(true), { eq: (a, b) => a[0] === b?.[0] && a[1] === b?.[1], immediate: true });
  store.subscribe((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return tab?.crumbs;
  }, () => refreshSearchBox(false));
  store.subscribe((s) => s.overlay, markOpen);
  store.subscribe((s) => s.chromeReq, (req) => {
    if (!req) return;
    if (req.kind === 'editAddress') startEdit();
    else if (req.kind === 'focusSearch' && !searchInput.disabled) {
      searchInput.focus();
      searchInput.select();
    }
  });
  new ResizeObserver(() => fitNow()).observe(bar);
}
