// The in-place rename editor: a text area over the item's name while the
// active tab's `renaming` names a listed entry. Enter or Tab commits (the
// file actions carry the rename out), Escape or losing the focus cancels.
import { renameRange } from '../model/jobs.js';

const WAIT_FRAMES = 60;
const GRID_LABEL_BELOW = new Set(['xl', 'large', 'medium']);

let ctx;
let store;
let editor = null; // { el, tabId, path, entry }

function listed(tab, path) {
  return tab?.entries.find((e) => e.path === path) ?? null;
}

function itemEl(path) {
  for (const n of document.querySelectorAll('#filelist .fl-layer [data-path]')) if (n.dataset.path === path) return n;
  return null;
}

function place() {
  if (!editor) return false;
  const item = itemEl(editor.path);
  const viewport = document.querySelector('#filelist .fl-viewport');
  const name = item?.querySelector('.fl-name');
  if (!item || !viewport || !name) return false;
  const vr = viewport.getBoundingClientRect();
  const nr = name.getBoundingClientRect();
  const ir = item.getBoundingClientRect();
  const view = document.getElementById('filelist').dataset.view;
  const toContent = (x, y) => ({ x: x - vr.left + viewport.scrollLeft, y: y - vr.top + viewport.scrollTop });
  const at = toContent(nr.left, nr.top);
  let left = at.x - 3;
  let width;
  const wrap = GRID_LABEL_BELOW.has(view);
  if (view === 'details') {
    const col = item.querySelector('.fl-c-name')?.getBoundingClientRect() ?? ir;
    width = col.right - nr.left + 2;
  } else if (wrap) {
    left = toContent(ir.left, 0).x + 2;
    width = ir.width - 4;
  } else {
    width = Math.max(80, ir.right - nr.left - 2);
  }
  const e = editor.el;
  e.classList.toggle('is-wrap', wrap);
  e.style.setProperty('left', `${Math.round(left)}px`);
  e.style.setProperty('top', `${Math.round(at.y - 2)}px`);
  e.style.setProperty('width', `${Math.max(40, Math.round(width))}px`);
  fitHeight();
  return true;
}

function fitHeight() {
  const e = editor?.el;
  if (!e) return;
  e.style.setProperty('height', 'auto');
  e.style.setProperty('height', `${e.scrollHeight}px`);
}

function close() {
  if (!editor) return;
  const e = editor.el;
  editor = null;
  e.remove();
}

function cancel() {
  const ed = editor;
  close();
  if (ed) store.updateTab(ed.tabId, { renaming: null });
}

function commit() {
  const ed = editor;
  if (!ed) return;
  const newName = ed.el.value;
  close();
  document.dispatchEvent(new CustomEvent('vl:rename-commit', { detail: { tabId: ed.tabId, path: ed.path, newName } }));
}

function open(tab, entry) {
  const e = document.createElement('textarea');
  e.className = 'fl-rename';
  for (const [k, v] of [['autocomplete', 'off'], ['autocorrect', 'off'], ['autocapitalize', 'off'], ['spellcheck', 'false'], ['rows', '1']]) e.setAttribute(k, v);
  e.value = entry.name;
  e.hidden = true;
  const ed = { el: e, tabId: tab.id, path: entry.path, entry, composing: false, endedAt: -1, focused: false };
  editor = ed;
  e.addEventListener('compositionstart', () => { ed.composing = true; });
  e.addEventListener('compositionend', () => {
    ed.composing = false;
    ed.endedAt = performance.now();
    setTimeout(() => { ed.endedAt = -1; }, 0);
  });
  e.addEventListener('input', fitHeight);
  e.addEventListener('keydown', (ev) => {
    ev.stopPropagation();
    const composing = ed.composing || ev.isComposing || ev.keyCode === 229;
    if (ev.code === 'Enter' || ev.code === 'NumpadEnter') {
      ev.preventDefault();
      if (composing || ed.endedAt >= 0) return;
      commit();
    } else if (ev.code === 'Escape') {
      ev.preventDefault();
      if (!composing) cancel();
    } else if (ev.code === 'Tab') {
      ev.preventDefault();
      commit();
    }
  });
  e.addEventListener('focus', () => {
    if (ed.focused) return;
    ed.focused = true;
    const [s, end] = renameRange(entry.name, entry.isDir === true && entry.pkg !== true);
    e.setSelectionRange(s, end);
  });
  e.addEventListener('blur', () => {
    // Switching to another program keeps the editor open.
    setTimeout(() => {
      if (editor === ed && document.hasFocus() && document.activeElement !== e) cancel();
    }, 0);
  });
  for (const type of ['mousedown', 'dblclick', 'contextmenu']) e.addEventListener(type, (ev) => ev.stopPropagation());
  document.querySelector('#filelist .fl-viewport')?.append(e);

  let tries = 0;
  const attempt = () => {
    if (editor !== ed) return;
    if (place()) {
      e.hidden = false;
      fitHeight();
      e.focus({ preventScroll: true });
      return;
    }
    tries += 1;
    if (tries >= WAIT_FRAMES) cancel();
    else requestAnimationFrame(attempt);
  };
  requestAnimationFrame(() => requestAnimationFrame(attempt));
}

function sync() {
  const tab = store.tab();
  const path = tab?.renaming ?? null;
  if (editor && (!tab || editor.tabId !== tab.id || editor.path !== path || !listed(tab, path))) close();
  if (!editor && path) {
    const entry = listed(tab, path);
    if (entry) open(tab, entry);
  }
}

export function mount(c) {
  ctx = c;
  store = c.store;
  store.subscribe((s) => {
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return [t?.id, t?.renaming, t?.entries];
  }, sync, { eq: (a, b) => a?.[0] === b?.[0] && a?.[1] === b?.[1] && a?.[2] === b?.[2] });
  store.subscribe((s) => {
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return [t?.view, s.settings.columns, s.settings.compact];
  }, () => { if (editor && !editor.el.hidden) requestAnimationFrame(place); },
  { eq: (a, b) => a?.[0] === b?.[0] && a?.[1] === b?.[1] && a?.[2] === b?.[2] });
}
