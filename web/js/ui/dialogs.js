// The one modal dialog the store's overlay names, drawn over a scrim, and
// the progress card that follows the running jobs. A dialog keeps the focus
// inside itself, returns it when taken down, and ignores clicks and keys
// that were meant for what stood there before it opened.
import { APP_MENU_KEYS, comboOf } from '../model/keymap.js';
import { BUILDERS } from './dialogs-content.js';
import { mountProgressCard } from './dialogs-progress.js';

const GUARD_MS = 400;
const GUARDED = new Set(['conflict', 'folderConflict', 'quitConfirm', 'deleteConfirm']);
const ALERT = new Set(['error', 'summary', 'deleteConfirm', 'quitConfirm', 'openMany']);

let ctx;
let store;
let overlayEl;
let cur = null; // the dialog on screen
let returnTo = null; // what had the focus before the first of a run of dialogs

const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};

function guardActive() {
  return cur !== null && performance.now() < cur.guardUntil;
}

function visible(node) {
  return node.isConnected && node.getClientRects().length > 0;
}

function focusables() {
  if (!cur) return [];
  return [...cur.box.querySelectorAll('button, input, textarea, [tabindex="0"]')]
    .filter((n) => !n.disabled && visible(n));
}

function close() {
  if (cur && store.get().overlay?.type === 'dialog') store.update({ overlay: null });
}

// ---- building ---------------------------------------------------------------------

function button(def) {
  const b = el('button', `btn${def.accent ? ' is-accent' : ''}`, def.label);
  b.type = 'button';
  b.disabled = def.disabled === true;
  b.__vlAction = def.action;
  b.addEventListener('click', (e) => {
    // Keyboard clicks (detail 0) are handled by the key handler instead.
    if (e.detail === 0 || !cur?.pressInside || guardActive()) return;
    activate(b);
  });
  return b;
}

function activate(b) {
  if (!b || b.disabled || guardActive() || typeof b.__vlAction !== 'function') return;
  b.__vlAction();
}

function build(overlay) {
  const builder = BUILDERS[overlay.dialogId];
  if (!builder) {
    console.warn(`[dialogs] unknown dialog ${overlay.dialogId}`);
    return null;
  }
  const scrim = el('div', 'dialog-scrim');
  if (document.hidden) scrim.classList.add('is-instant');
  const box = el('div', 'dialog');
  box.setAttribute('role', ALERT.has(overlay.dialogId) ? 'alertdialog' : 'dialog');
  box.setAttribute('aria-modal', 'true');
  box.dataset.dialog = overlay.dialogId;
  box.tabIndex = -1;
  const body = el('div', 'dialog-body');
  const title = el('h2', 'dialog-title');
  title.id = 'dialog-title';
  box.setAttribute('aria-labelledby', title.id);
  const content = el('div', 'dialog-content');
  body.append(title, content);
  const footer = el('div', 'dialog-footer');
  box.append(body, footer);
  scrim.append(box);

  const d = {
    id: overlay.dialogId, props: overlay.props ?? {}, scrim, box, title, content, footer,
    cleanups: [], guardUntil: GUARDED.has(overlay.dialogId) ? performance.now() + GUARD_MS : 0,
    fresh: new Set(), pressInside: false, cancel: close, initial: null, accent: null,
  };
  const api = {
    ctx, store, close, el, button,
    setTitle: (text) => { title.textContent = text; },
    setButtons(defs) {
      footer.replaceChildren();
      d.accent = null;
      for (const def of defs) {
        const b = button(def);
        footer.append(b);
        if (def.accent) d.accent = b;
        if (def.initial) d.initial = b;
      }
      footer.hidden = defs.length === 0;
      return [...footer.children];
    },
    onCancel: (fn) => { d.cancel = fn; },
    setInitial: (node) => { d.initial = node; },
    onCleanup: (fn) => d.cleanups.push(fn),
    alive: () => cur === d,
  };
  cur = d;
  try {
    builder(d.props, api, content);
  } catch (err) {
    console.error(`[dialogs] ${overlay.dialogId} failed to draw:`, err);
  }
  return d;
}

function takeDown(d, restore) {
  for (const fn of d.cleanups) {
    try {
      fn();
    } catch (err) {
      console.warn('[dialogs] clean-up failed:', err);
    }
  }
  const held = d.box.contains(document.activeElement);
  d.scrim.remove();
  if (restore && held && returnTo?.isConnected && visible(returnTo)) returnTo.focus({ preventScroll: true });
}

function render(overlay) {
  const isDialog = overlay?.type === 'dialog';
  if (cur) {
    const d = cur;
    cur = null;
    takeDown(d, !isDialog);
  } else if (isDialog) {
    const a = document.activeElement;
    returnTo = a && a !== document.body ? a : null;
  }
  if (!isDialog) {
    returnTo = null;
    return;
  }
  const d = build(overlay);
  if (!d) return;
  overlayEl.append(d.scrim);
  const target = d.initial && !d.initial.disabled ? d.initial : (focusables()[0] ?? d.box);
  target.focus({ preventScroll: true });
}

// ---- input ---------------------------------------------------------------------------

function rowOf(b) {
  return b.parentElement ? [...b.parentElement.children].filter((n) => n.matches('button') && !n.disabled && visible(n)) : [];
}

function onKey(e) {
  if (!cur) return;
  const combo = comboOf(e);
  if (APP_MENU_KEYS.includes(combo)) return;
  const arrows = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'];
  if (!arrows.includes(e.code)) e.stopPropagation();
  if (!e.repeat) cur.fresh.add(e.code);
  const blocked = guardActive() || (e.repeat && GUARDED.has(cur.id) && !cur.fresh.has(e.code));
  const active = document.activeElement;
  const composing = e.isComposing || e.keyCode === 229;
  if (e.code === 'Tab') {
    e.preventDefault();
    const list = focusables();
    if (list.length === 0) return;
    const at = list.indexOf(active);
    const dir = e.shiftKey ? -1 : 1;
    const next = at < 0 ? (dir > 0 ? 0 : list.length - 1) : (at + dir + list.length) % list.length;
    list[next].focus();
    return;
  }
  if (e.code === 'Escape') {
    e.preventDefault();
    if (!e.repeat && !blocked) cur.cancel();
    return;
  }
  const enter = e.code === 'Enter' || e.code === 'NumpadEnter';
  if ((enter || e.code === 'Space') && !composing) {
    if (!active || !cur.box.contains(active)) return;
    const isBox = active.matches('input[type="checkbox"]');
    if (!active.matches('button') && !isBox) return;
    e.preventDefault();
    if (e.repeat || blocked) return;
    if (active.matches('button')) activate(active);
    else if (e.code === 'Space') {
      active.checked = !active.checked;
      active.dispatchEvent(new Event('change', { bubbles: true }));
    } else if (cur.accent) activate(cur.accent);
    return;
  }
  if ((e.code === 'ArrowLeft' || e.code === 'ArrowRight') && active?.matches('button') && cur.box.contains(active)) {
    e.preventDefault();
    const row = rowOf(active);
    const at = row.indexOf(active);
    if (at >= 0 && row.length > 1) row[(at + (e.code === 'ArrowLeft' ? -1 : 1) + row.length) % row.length].focus();
  }
}

function onPress(e) {
  if (!cur) return;
  cur.pressInside = cur.box.contains(e.target);
  // The scrim never closes the dialog, and a press on it keeps the focus inside.
  if (!cur.pressInside && cur.scrim.contains(e.target)) e.preventDefault();
}

function onFocusIn(e) {
  if (!cur || cur.box.contains(e.target)) return;
  if (e.target.closest?.('#overlay .menu, #overlay [role="menu"]')) return;
  const first = focusables()[0] ?? cur.box;
  first.focus({ preventScroll: true });
}

export function mount(c) {
  ctx = c;
  store = c.store;
  overlayEl = document.getElementById('overlay');
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('mousedown', onPress, true);
  window.addEventListener('contextmenu', (e) => {
    if (cur?.box.contains(e.target)) e.stopPropagation();
  }, true);
  document.addEventListener('focusin', onFocusIn);
  store.subscribe((s) => s.overlay, render);
  mountProgressCard(c, overlayEl);
}
