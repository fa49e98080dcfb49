// Menus: every menu of the page (context menus, breadcrumb dropdowns, the
// command bar's drop-downs) is drawn here from the store's overlay record and
// the definitions in the command module. Closing a menu means clearing the
// overlay; the page's native context menu never opens.
import { MENUS, COMMANDS } from '../commands.js';

const HOVER_MS = 200;
const EDGE = 4;
const ITEM_GAP = 2;

// ---- building (pure) -------------------------------------------------------------

function callOr(v, ...a) {
  return typeof v === 'function' ? v(...a) : v;
}

function defOf(submenu) {
  if (Array.isArray(submenu)) return submenu;
  if (typeof submenu === 'string' && Array.isArray(MENUS[submenu])) return MENUS[submenu];
  return [];
}

/** The definition a menu record asks for. */
export function menuDef(menuId, items) {
  const def = MENUS[menuId];
  if (def) {
    const hasSlot = def.some((d) => d.dynamic);
    if (!hasSlot && Array.isArray(items)) return items;
    return def;
  }
  return Array.isArray(items) ? [{ dynamic: 'menu' }] : [];
}

function labelText(item, t, commands) {
  if (typeof item.text === 'string') return item.text;
  const key = item.label ?? (item.cmd ? commands.labelKey(item.cmd) : null);
  if (key == null) return item.cmd ?? '';
  const text = t(key);
  return text;
}

/**
 * The rows of a menu: separators, icon rows and items, each with its label,
 * icon, tick and whether it can be chosen. `env` holds `state`, `context`,
 * `items` (the opener's), `commands` (the registry) and `t` (strings; a key
 * it lacks comes back unchanged).
 */
export function buildItems(def, env) {
  const { state, context, commands, t } = env;
  const flat = [];
  for (const d of def) {
    if (d.dynamic) {
      const supplied = Array.isArray(env.items) ? env.items : [];
      if (supplied.length === 0) flat.push({ text: t('menu.empty'), disabled: true, fromOpener: true });
      else for (const it of supplied) flat.push({ ...it, fromOpener: true });
      continue;
    }
    if (typeof d.onlyIf === 'function') {
      let keep = false;
      try {
        keep = d.onlyIf(context, state) === true;
      } catch {
        keep = false;
      }
      if (!keep) continue;
    }
    flat.push(d);
  }
  // No separator first, last, or twice in a row.
  const trimmed = [];
  for (const d of flat) {
    if (d.sep && (trimmed.length === 0 || trimmed[trimmed.length - 1].sep)) continue;
    trimmed.push(d);
  }
  while (trimmed.length && trimmed[trimmed.length - 1].sep) trimmed.pop();

  const hasTicks = trimmed.some((d) => d.checked !== undefined);
  return trimmed.map((d) => {
    if (d.sep) return { kind: 'sep' };
    if (d.iconRow) {
      return {
        kind: 'row',
        buttons: d.iconRow.map((cmd) => ({
          cmd,
          icon: COMMANDS[cmd]?.icon ?? null,
          label: labelText({ cmd }, t, commands),
          enabled: commands.isEnabled(cmd, state, {}),
        })),
      };
    }
    const args = d.cmd ? callOr(d.args, context, state) : undefined;
    let enabled;
    if (d.off || d.disabled) enabled = false;
    else if (d.submenu !== undefined) enabled = true;
    else if (d.cmd) enabled = commands.isEnabled(d.cmd, state, args ?? {});
    else if (d.fromOpener && typeof d.path === 'string') enabled = commands.isEnabled('nav.go', state, d.path);
    else enabled = false;
    let checked = false;
    if (typeof d.checked === 'function') {
      try {
        checked = d.checked(context, state) === true;
      } catch {
        checked = false;
      }
    }
    return {
      kind: 'item',
      label: labelText(d, t, commands),
      icon: d.icon ?? (d.cmd ? COMMANDS[d.cmd]?.icon ?? null : null),
      enabled,
      checked,
      radio: d.radio === true,
      hasTicks,
      bold: d.default === true,
      submenu: d.submenu !== undefined ? defOf(d.submenu) : null,
      off: d.off === true,
      cmd: d.cmd ?? null,
      args,
      path: typeof d.path === 'string' ? d.path : null,
    };
  });
}

/** Window position of a menu of size `size`, for a record's x, y and anchor. */
export function placeMenu(size, rec, view) {
  const { w, h } = size;
  const a = anchorRect(rec.anchor);
  let left;
  let top;
  if (a) {
    left = a.left;
    if (left + w > view.w - EDGE) left = a.right - w;
    top = a.bottom + ITEM_GAP;
    if (top + h > view.h - EDGE) top = a.top - ITEM_GAP - h;
  } else {
    left = rec.x;
    top = rec.y;
    if (left + w > view.w - EDGE) left = rec.x - w;
    if (top + h > view.h - EDGE) top = rec.y - h;
  }
  left = Math.max(EDGE, Math.min(left, view.w - EDGE - w));
  top = Math.max(EDGE, Math.min(top, view.h - EDGE - h));
  return { left: Math.round(left), top: Math.round(top) };
}

/** Window position of a submenu opened from the item at `item`. */
export function placeSubmenu(size, item, view) {
  let left = item.right + ITEM_GAP;
  if (left + size.w > view.w - EDGE) left = item.left - ITEM_GAP - size.w;
  let top = item.top - 4;
  if (top + size.h > view.h - EDGE) top = view.h - EDGE - size.h;
  left = Math.max(EDGE, Math.min(left, view.w - EDGE - size.w));
  return { left: Math.round(left), top: Math.round(Math.max(EDGE, top)) };
}

function anchorRect(a) {
  if (!a || typeof a !== 'object') return null;
  if (Number.isFinite(a.left) && Number.isFinite(a.top)) {
    const right = Number.isFinite(a.right) ? a.right : a.left + (a.w ?? a.width ?? 0);
    const bottom = Number.isFinite(a.bottom) ? a.bottom : a.top + (a.h ?? a.height ?? 0);
    return { left: a.left, top: a.top, right, bottom };
  }
  if (Number.isFinite(a.x) && Number.isFinite(a.y)) {
    const w = a.w ?? a.width ?? 0;
    const h = a.h ?? a.height ?? 0;
    return { left: a.x, top: a.y, right: a.x + w, bottom: a.y + h };
  }
  return null;
}

// ---- drawing ---------------------------------------------------------------------

let ctx = null;
let store = null;
// Open menus, root first: { el, items, rows, hi (highlighted index), sub }
let stack = [];
let restoreFocus = null;
let hoverTimer = 0;
let record = null;

function el(tag, cls) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  return e;
}

function env() {
  return {
    state: store.get(), context: record?.context ?? null, items: record?.items,
    commands: ctx.commands, t: ctx.t,
  };
}

function drawMenu(items, depth) {
  const menu = el('div', 'menu');
  menu.setAttribute('role', 'menu');
  menu.tabIndex = -1;
  menu.dataset.depth = String(depth);
  if (depth === 0 && record?.menuId) menu.dataset.menu = record.menuId;
  const rows = [];
  items.forEach((it, i) => {
    if (it.kind === 'sep') {
      const s = el('div', 'menu-sep');
      s.setAttribute('role', 'separator');
      menu.append(s);
      rows.push(null);
      return;
    }
    if (it.kind === 'row') {
      const row = el('div', 'menu-iconrow');
      for (const b of it.buttons) {
        const btn = el('button', 'menu-iconbtn');
        btn.type = 'button';
        btn.tabIndex = -1;
        btn.disabled = !b.enabled;
        btn.dataset.cmd = b.cmd;
        btn.dataset.tip = b.label;
        btn.setAttribute('aria-label', b.label);
        if (b.icon) btn.append(ctx.iconEl(b.icon, 16));
        btn.addEventListener('click', () => {
          if (!b.enabled) return;
          close();
          ctx.commands.run(b.cmd);
        });
        row.append(btn);
      }
      menu.append(row);
      rows.push(null);
      return;
    }
    const row = el('div', 'menu-item');
    row.setAttribute('role', it.hasTicks ? (it.radio ? 'menuitemradio' : 'menuitemcheckbox') : 'menuitem');
    if (it.hasTicks) row.setAttribute('aria-checked', String(it.checked));
    row.setAttribute('aria-disabled', String(!it.enabled));
    row.dataset.index = String(i);
    if (it.cmd) row.dataset.cmd = it.cmd;
    if (!it.enabled) row.classList.add('is-disabled');
    if (it.bold) row.classList.add('is-default');
    if (it.hasTicks) {
      const tick = el('span', 'mi-tick');
      if (it.checked) {
        if (it.radio) tick.append(el('span', 'mi-dot'));
        else tick.append(ctx.iconEl('checkmark', 12));
      }
      row.append(tick);
    }
    const icon = el('span', 'mi-icon');
    if (it.icon) icon.append(ctx.iconEl(it.icon, 16));
    const label = el('span', 'mi-label');
    label.textContent = it.label;
    row.append(icon, label);
    if (it.submenu) {
      row.setAttribute('aria-haspopup', 'menu');
      const chev = el('span', 'mi-chev');
      chev.append(ctx.iconEl('chevron_right', 12));
      row.append(chev);
    }
    menu.append(row);
    rows.push(row);
  });
  return { menu, rows };
}

function show(menu) {
  document.getElementById('overlay').append(menu);
  if (document.hidden) {
    menu.classList.add('is-shown');
    return;
  }
  requestAnimationFrame(() => menu.classList.add('is-shown'));
}

function viewSize() {
  return { w: window.innerWidth, h: window.innerHeight };
}

function openRoot(rec) {
  clearAll();
  record = rec;
  const items = buildItems(menuDef(rec.menuId, rec.items), env());
  const { menu, rows } = drawMenu(items, 0);
  const entry = { el: menu, items, rows, hi: -1 };
  stack = [entry];
  wire(entry, 0);
  menu.style.setProperty('left', '0px');
  menu.style.setProperty('top', '0px');
  show(menu);
  const r = menu.getBoundingClientRect();
  const pos = placeMenu({ w: r.width, h: r.height }, rec, viewSize());
  menu.style.setProperty('left', `${pos.left}px`);
  menu.style.setProperty('top', `${pos.top}px`);
  const active = document.activeElement;
  restoreFocus = active && active !== document.body ? active : null;
  menu.focus({ preventScroll: true });
  if (rec.keyboard) highlight(0, firstEnabled(entry, 0, 1));
}

function openSub(depth, index, keyboard) {
  const parent = stack[depth];
  const it = parent?.items[index];
  if (!it?.submenu || !it.enabled || it.off) return;
  if (stack[depth + 1]?.from === index) {
    if (keyboard) highlight(depth + 1, firstEnabled(stack[depth + 1], 0, 1));
    return;
  }
  closeFrom(depth + 1);
  const items = buildItems(it.submenu, env());
  const { menu, rows } = drawMenu(items, depth + 1);
  const entry = { el: menu, items, rows, hi: -1, from: index };
  stack.push(entry);
  wire(entry, depth + 1);
  show(menu);
  const r = menu.getBoundingClientRect();
  const pos = placeSubmenu({ w: r.width, h: r.height }, parent.rows[index].getBoundingClientRect(), viewSize());
  menu.style.setProperty('left', `${pos.left}px`);
  menu.style.setProperty('top', `${pos.top}px`);
  parent.rows[index].classList.add('is-expanded');
  parent.rows[index].setAttribute('aria-expanded', 'true');
  if (keyboard) highlight(depth + 1, firstEnabled(entry, 0, 1));
}

function closeFrom(depth) {
  while (stack.length > depth) {
    const entry = stack.pop();
    entry.el.remove();
    const parent = stack[stack.length - 1];
    const row = parent?.rows[entry.from];
    row?.classList.remove('is-expanded');
    row?.removeAttribute('aria-expanded');
  }
}

function clearAll() {
  clearTimeout(hoverTimer);
  closeFrom(0);
  stack = [];
  record = null;
}

function close() {
  if (store.get().overlay?.type === 'menu') store.update({ overlay: null });
}

function highlight(depth, index) {
  const entry = stack[depth];
  if (!entry) return;
  if (entry.hi >= 0) entry.rows[entry.hi]?.classList.remove('is-hi');
  entry.hi = index;
  if (index >= 0) entry.rows[index]?.classList.add('is-hi');
}

// The next enabled item from `from` in direction `dir`, wrapping; -1 if none.
function firstEnabled(entry, from, dir) {
  const n = entry.items.length;
  for (let k = 0; k < n; k++) {
    const i = (((from + dir * k) % n) + n) % n;
    const it = entry.items[i];
    if (it.kind === 'item' && it.enabled) return i;
  }
  return -1;
}

function activate(depth, index, keyboard) {
  const it = stack[depth]?.items[index];
  if (!it || it.kind !== 'item' || !it.enabled) return;
  if (it.submenu) {
    openSub(depth, index, keyboard);
    return;
  }
  close();
  if (it.cmd) ctx.commands.run(it.cmd, it.args);
  else if (it.path) ctx.commands.run('nav.go', it.path);
}

function wire(entry, depth) {
  const menu = entry.el;
  menu.addEventListener('mousedown', (e) => e.preventDefault());
  menu.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    e.stopPropagation();
  });
  menu.addEventListener('mouseover', (e) => {
    const row = e.target.closest?.('.menu-item');
    if (!row || !menu.contains(row)) return;
    const index = Number(row.dataset.index);
    if (entry.hi === index) return;
    highlight(depth, index);
    clearTimeout(hoverTimer);
    hoverTimer = setTimeout(() => {
      if (stack[depth] !== entry || entry.hi !== index) return;
      if (entry.items[index].submenu) openSub(depth, index, false);
      else closeFrom(depth + 1);
    }, HOVER_MS);
  });
  menu.addEventListener('click', (e) => {
    const row = e.target.closest?.('.menu-item');
    if (!row || !menu.contains(row)) return;
    activate(depth, Number(row.dataset.index), false);
  });
}

function onKey(e) {
  if (stack.length === 0) return;
  const depth = stack.length - 1;
  const entry = stack[depth];
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  let handled = true;
  switch (e.code) {
    case 'ArrowDown':
      highlight(depth, firstEnabled(entry, entry.hi < 0 ? 0 : entry.hi + 1, 1));
      break;
    case 'ArrowUp':
      highlight(depth, firstEnabled(entry, entry.hi < 0 ? entry.items.length - 1 : entry.hi - 1, -1));
      break;
    case 'Home':
      highlight(depth, firstEnabled(entry, 0, 1));
      break;
    case 'End':
      highlight(depth, firstEnabled(entry, entry.items.length - 1, -1));
      break;
    case 'ArrowRight':
      if (entry.hi >= 0 && entry.items[entry.hi].submenu) openSub(depth, entry.hi, true);
      break;
    case 'ArrowLeft':
      if (depth > 0) closeFrom(depth);
      break;
    case 'Enter':
    case 'NumpadEnter':
    case 'Space':
      if (!e.repeat && entry.hi >= 0) activate(depth, entry.hi, true);
      break;
    case 'Escape':
      if (depth > 0) closeFrom(depth);
      else close();
      break;
    case 'Tab':
      close();
      break;
    default:
      handled = false;
  }
  if (!handled) return;
  e.preventDefault();
  e.stopPropagation();
}

function onPressOutside(e) {
  if (stack.length === 0) return;
  const t = e.target?.nodeType === 1 ? e.target : e.target?.parentElement;
  if (t && stack.some((m) => m.el.contains(t))) return;
  close();
}

function render(overlay) {
  if (overlay?.type !== 'menu') {
    const hadMenu = stack.length > 0;
    clearAll();
    if (hadMenu) {
      const back = restoreFocus;
      restoreFocus = null;
      if (back?.isConnected && overlay?.type !== 'dialog') back.focus({ preventScroll: true });
    }
    return;
  }
  const keep = restoreFocus;
  openRoot(overlay);
  if (keep && restoreFocus === null) restoreFocus = keep;
}

export function mount(c) {
  ctx = c;
  store = c.store;
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('mousedown', onPressOutside, true);
  window.addEventListener('blur', close);
  window.addEventListener('resize', close);
  store.subscribe((s) => s.overlay, render);
}
