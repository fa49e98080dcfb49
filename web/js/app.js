// The page shell: starts the page, owns the frame's markers and the body
// layout, routes keys to the key map, and guards click sequences between
// surfaces. Feature modules fill the regions; they meet through the store,
// the command registry, bridge events and document events.

import * as bridge from './bridge.js';
import { store, DEFAULT_SETTINGS, newTab } from './store.js';
import { t } from './strings.js';
import { iconEl, loadIcons } from './icons.js';
import { bodyLayout } from './layout.js';
import * as commands from './commands.js';
import * as keymap from './model/keymap.js';
import * as format from './model/format.js';
import * as sort from './model/sort.js';
import * as filetype from './model/filetype.js';
import { useStrings } from './model/text.js';

// Content-policy violations are kept from the first moment the shell runs,
// so that tests can tell that nothing was refused.
const CSP_MAX = 50;
window.__vlCsp = [];
document.addEventListener('securitypolicyviolation', (e) => {
  if (window.__vlCsp.length < CSP_MAX) window.__vlCsp.push(`${e.violatedDirective} ${e.blockedURI}`);
});

const MODULES = [
  './actions-nav.js', './actions-file.js', './actions-pins.js',
  './ui/tabs.js', './ui/navbar.js', './ui/commandbar.js', './ui/navpane.js', './ui/filelist.js',
  './ui/special.js', './ui/detailspane.js', './ui/statusbar.js', './ui/menu.js', './ui/dialogs.js', './ui/permguide.js',
  './ui/tooltip.js', './ui/rename.js', './ui/rubberband.js', './ui/dnd.js',
];

const $ = (id) => document.getElementById(id);

// ---- markers ----------------------------------------------------------------

function bindMarkers() {
  const app = $('app');
  store.subscribe((s) => s.win, (win) => {
    app.classList.toggle('is-maximized', Boolean(win.maximized));
    app.classList.toggle('is-inactive', !win.focused);
    app.dataset.appearance = win.appearance === 'dark' ? 'dark' : 'light';
  }, { immediate: true });
  store.subscribe((s) => s.settings.compact, (compact) => {
    app.classList.toggle('is-compact', Boolean(compact));
  }, { immediate: true });
}

// ---- focus regions ----------------------------------------------------------

export function regionOf(el) {
  if (!el || el.nodeType !== 1) return 'list';
  const overlayChild = el.closest('#overlay > *');
  if (overlayChild) {
    if (el.closest('#overlay .dialog, #overlay [role="dialog"], #overlay [role="alertdialog"]')) return 'dialog';
    if (el.closest('#overlay .menu, #overlay [role="menu"]')) return 'menu';
  }
  if (el.matches('textarea.fl-input')) return 'list';
  if (el.closest('#tabstrip')) return 'tabs';
  if (el.closest('#addressbar')) return 'address';
  if (el.closest('#searchbox')) return 'search';
  if (el.closest('#navbar')) return 'navbtns';
  if (el.closest('#commandbar')) return 'commandbar';
  if (el.closest('#navpane')) return 'navpane';
  if (el.closest('#detailspane')) return 'details';
  if (el.closest('#statusbar')) return 'statusbar';
  if (el.closest('#content')) {
    if (el.matches('button') && el.closest('.state-message, .message-buttons')) return 'listaction';
    if (el.matches('input, textarea, [contenteditable=""], [contenteditable="true"]')) return 'rename';
  }
  return 'list';
}

export function currentRegion() {
  const overlay = store.get().overlay;
  if (overlay?.type === 'dialog') return 'dialog';
  if (overlay?.type === 'menu') return 'menu';
  const active = document.activeElement;
  if (active && active !== document.body && active !== document.documentElement) return regionOf(active);
  return store.get().focusRegion;
}

// ---- keys -------------------------------------------------------------------

// The key taken in the capture phase, and whether a module prevented its
// default action as well (which means the module handled it).
let swallowedKey = null;
let swallowedTaken = false;

function runBinding(binding) {
  try {
    commands.run(binding.command, binding.args);
  } catch (err) {
    console.error(`[app] ${binding.command} failed:`, err);
  }
}

function onKeyCapture(e) {
  // The web view would hand an unhandled Cmd+N back to the native menu bar,
  // which opens a second window: the page takes it in every region.
  if (!keymap.swallowUnmatched(e)) return;
  e.preventDefault();
  swallowedKey = e;
  swallowedTaken = false;
  const prevent = e.preventDefault;
  e.preventDefault = function preventDefault() {
    swallowedTaken = true;
    prevent.call(this);
  };
}

function onKeyBubble(e) {
  $('app').classList.add('kbd-modality');
  if (e.defaultPrevented && (e !== swallowedKey || swallowedTaken)) return;
  const binding = keymap.matchBinding(e, currentRegion());
  if (!binding) return;
  e.preventDefault();
  runBinding(binding);
}

// ---- the click-sequence guard ------------------------------------------------

// The surface of a press: the #overlay child holding the target, or the page.
function surfaceOf(target) {
  const el = target?.nodeType === 1 ? target : target?.parentElement;
  const overlay = $('overlay');
  if (!el || !overlay.contains(el) || el === overlay) return 'page';
  let child = el;
  while (child.parentElement !== overlay) child = child.parentElement;
  return child;
}

const guard = { surface: null, swallowing: false };

function swallow(e) {
  e.stopImmediatePropagation();
  e.preventDefault();
}

function onPressCapture(e) {
  const surface = surfaceOf(e.target);
  if (e.detail < 2 || guard.surface === null) {
    guard.surface = surface;
    guard.swallowing = false;
    return;
  }
  if (guard.swallowing) {
    swallow(e);
    return;
  }
  const gone = guard.surface !== 'page' && !guard.surface.isConnected;
  if (surface !== guard.surface || gone) {
    guard.swallowing = true;
    swallow(e);
  }
}

function onFollowCapture(e) {
  if (guard.swallowing && e.detail >= 2) swallow(e);
}

// ---- global input -----------------------------------------------------------

function installInput() {
  window.addEventListener('keydown', onKeyCapture, true);
  window.addEventListener('keydown', onKeyBubble, false);
  window.addEventListener('pointerdown', () => $('app').classList.remove('kbd-modality'), true);
  window.addEventListener('mousedown', onPressCapture, true);
  for (const type of ['mouseup', 'click', 'dblclick']) window.addEventListener(type, onFollowCapture, true);
  window.addEventListener('contextmenu', (e) => e.preventDefault(), true);
  window.addEventListener('dragstart', (e) => {
    const el = e.target?.nodeType === 1 ? e.target : e.target?.parentElement;
    if (!el?.closest('[draggable="true"]')) e.preventDefault();
  }, true);
  window.addEventListener('click', (e) => {
    const el = e.target?.nodeType === 1 ? e.target : e.target?.parentElement;
    if (el?.closest('a[href]')) e.preventDefault();
  }, true);
  document.addEventListener('focusin', (e) => {
    const region = regionOf(e.target);
    if (store.get().focusRegion !== region) store.update({ focusRegion: region });
  });
}

// ---- events the shell handles --------------------------------------------------

function cmdN(repeat) {
  return {
    type: 'keydown', code: 'KeyN', key: 'n', keyCode: 78, metaKey: true, ctrlKey: false,
    altKey: false, shiftKey: false, repeat: Boolean(repeat), isComposing: false,
  };
}

function subscribeEvents() {
  bridge.on('win.state', (ev) => {
    store.update((s) => ({ win: { ...s.win, maximized: Boolean(ev.maximized), focused: Boolean(ev.focused) } }));
  });
  bridge.on('appearance', (ev) => {
    store.update((s) => ({ win: { ...s.win, appearance: ev.appearance === 'dark' ? 'dark' : 'light' } }));
  });
  bridge.on('settings.changed', (ev) => {
    if (ev.settings && typeof ev.settings === 'object') store.updateSettings(ev.settings);
    if (Array.isArray(ev.places)) store.update({ places: ev.places });
  });
  bridge.on('app.menu', (ev) => {
    if (ev.action !== 'newWindow') return;
    if (ev.key === true) {
      const binding = keymap.matchBinding(cmdN(ev.repeat), currentRegion());
      if (binding?.command !== 'win.new') return;
    }
    commands.run('win.new');
  });
  if (bridge.isMock()) {
    const emitState = () => bridge.emitLocal({ ev: 'win.state', maximized: store.get().win.maximized, focused: document.hasFocus() });
    window.addEventListener('focus', emitState);
    window.addEventListener('blur', emitState);
    matchMedia('(prefers-color-scheme: dark)').addEventListener('change', (m) => {
      bridge.emitLocal({ ev: 'appearance', appearance: m.matches ? 'dark' : 'light' });
    });
  }
}

// ---- body layout ---------------------------------------------------------------

function startLayout() {
  const body = $('body');
  const apply = () => {
    const s = store.get().settings;
    const r = bodyLayout(body.clientWidth, window.innerWidth, s);
    body.style.setProperty('--nav-w-cur', `${r.nav}px`);
    body.style.setProperty('--nav-split-cur', `${r.navSplit}px`);
    body.style.setProperty('--details-w-cur', `${r.det}px`);
    body.style.setProperty('--details-split-cur', `${r.detSplit}px`);
    body.dataset.nav = r.nav ? 'on' : 'off';
    body.dataset.details = r.det ? 'on' : 'off';
    body.dataset.listWidth = String(r.list);
  };
  store.subscribe((s) => s.settings, apply);
  new ResizeObserver(apply).observe(body);
  window.addEventListener('resize', apply);
  apply();
}

// ---- start-up ----------------------------------------------------------------

function showFatal(err) {
  const p = document.createElement('p');
  p.className = 'app-fatal';
  p.textContent = typeof err?.message === 'string' && err.message !== '' ? err.message : t('err.E_IO');
  $('content').replaceChildren(p);
}

async function mountAll(ctx, urls) {
  for (const url of urls) {
    try {
      const mod = await import(url);
      await mod.mount?.(ctx);
    } catch (err) {
      console.warn(`[app] ${url} was not mounted:`, err);
    }
  }
}

async function start() {
  useStrings(t);
  bindMarkers();
  installInput();
  await bridge.init();
  subscribeEvents();

  let init;
  try {
    init = await bridge.call('app.init');
  } catch (err) {
    showFatal(err);
    return;
  }

  const settings = { ...DEFAULT_SETTINGS, ...(init.settings ?? {}) };
  const startLoc = init.startLoc || 'vl:home';
  const first = newTab(startLoc, settings);
  store.update((s) => ({
    env: {
      home: init.home ?? '',
      jail: init.jail ?? null,
      testMode: init.testMode === true,
      version: init.version ?? '',
      winId: init.winId ?? 0,
    },
    win: { ...s.win, appearance: init.appearance === 'dark' ? 'dark' : 'light' },
    settings,
    places: Array.isArray(init.places) ? init.places : [],
    volumes: Array.isArray(init.volumes) ? init.volumes : [],
    tabs: [first],
    activeTabId: first.id,
  }));

  startLayout();
  await loadIcons();

  const model = Object.freeze({ format, sort, filetype, keymap });
  const ctx = Object.freeze({ store, bridge, commands, t, iconEl, model });
  commands.bind(ctx);

  await mountAll(ctx, MODULES);
  if (store.get().env.testMode) {
    const { testKit } = await import('./test/uitest.js');
    window.__vl = Object.freeze({ store, commands, bridge, ctx, kit: testKit(ctx) });
  }
  await commands.run('nav.go', startLoc);
}

function boot() {
  start()
    .catch((err) => console.error('[app] start-up failed:', err))
    .finally(() => {
      window.__ready = true;
    });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot, { once: true });
else boot();
