// The command bar: buttons for the common commands and drop-down menus. When
// the bar is too narrow it first drops the labels, then moves buttons into
// its "more" menu one at a time.
import { COMMANDBAR, OVERFLOW_ORDER, VIEW_ICONS, MENUS, activeTab } from '../commands.js';
import { shortcutLabel } from '../model/keymap.js';

const GAP = 8;
const PAD = 8 + 20;

/** The items left on the bar once `moved` are out, without stray separators. */
export function visibleRecs(recs, moved = []) {
  const out = [];
  const gone = new Set(moved);
  for (const r of recs) {
    if (r.id && gone.has(r.id)) continue;
    if (r.kind === 'sep') {
      const prev = out[out.length - 1];
      if (!prev || prev.kind === 'sep') continue;
    }
    if (r.kind === 'spacer' && out[out.length - 1]?.kind === 'sep') out.pop();
    out.push(r);
  }
  while (out.length && out[out.length - 1].kind === 'sep') out.pop();
  return out;
}

function widthOf(recs, widths, compact) {
  let total = 0;
  for (const r of recs) total += (compact ? widths.get(r)?.compact : widths.get(r)?.full) ?? 0;
  return total + GAP * Math.max(0, recs.length - 1);
}

/**
 * `widths`: a map from each record of `recs` to its `full` and `compact`
 * widths. Returns whether the labels go (`compact`) and which ids move into
 * the "more" menu, in the order they were moved.
 */
export function planCommandbar(recs, widths, available) {
  if (widthOf(visibleRecs(recs), widths, false) <= available) return { compact: false, moved: [] };
  const moved = [];
  for (const id of [null, ...OVERFLOW_ORDER]) {
    if (id) moved.push(id);
    if (widthOf(visibleRecs(recs, moved), widths, true) <= available) break;
  }
  return { compact: true, moved };
}

/** The "more" menu's items: the moved ones in bar order, then its own. */
export function moreItems(moved) {
  if (moved.length === 0) return null;
  const gone = new Set(moved);
  const lead = COMMANDBAR.filter((r) => r.id && gone.has(r.id)).map((r) => (r.kind === 'menu'
    ? { label: r.label, icon: r.icon === 'view' ? 'grid' : r.icon, submenu: r.menu }
    : { cmd: r.cmd, icon: r.icon }));
  return [...lead, { sep: true }, ...MENUS.more];
}

let ctx = null;
let store = null;
let bar = null;
const buttons = new Map(); // record -> element
let plan = { compact: false, moved: [] };
let roving = null;
let openedFrom = null; // the menu button whose menu was open when the press began

function el(tag, cls) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  return e;
}

function tipFor(rec) {
  const text = ctx.t(rec.label);
  const keys = rec.cmd ? shortcutLabel(rec.cmd) : '';
  return keys ? `${text} (${keys})` : text;
}

function build() {
  for (const rec of COMMANDBAR) {
    let node;
    if (rec.kind === 'sep') node = el('div', 'cb-sep');
    else if (rec.kind === 'spacer') node = el('div', 'cb-spacer');
    else {
      node = el('button', 'cb-btn btn-subtle');
      node.type = 'button';
      node.tabIndex = -1;
      node.dataset.id = rec.id;
      if (rec.cmd) node.dataset.cmd = rec.cmd;
      node.dataset.tip = tipFor(rec);
      node.setAttribute('aria-label', ctx.t(rec.label));
      const icon = ctx.iconEl(rec.icon === 'view' ? 'grid' : rec.icon, 16);
      icon.classList.add('cb-icon');
      node.append(icon);
      if (rec.showLabel) {
        const label = el('span', 'cb-label');
        label.textContent = ctx.t(rec.label);
        if (rec.compactHides) label.classList.add('is-compactable');
        node.append(label);
      }
      if (rec.caret) {
        const caret = ctx.iconEl('chevron_down', 8);
        caret.classList.add('cb-caret');
        node.append(caret);
        node.setAttribute('aria-haspopup', 'menu');
      }
      if (rec.kind === 'toggle') node.setAttribute('aria-pressed', 'false');
      node.addEventListener('mousedown', (e) => e.preventDefault());
      node.addEventListener('click', (e) => onClick(rec, node, e));
    }
    buttons.set(rec, node);
    bar.append(node);
  }
}

function isOn(rec, state) {
  const c = ctx.commands;
  if (rec.kind === 'menu') {
    if (rec.id === 'more') return true;
    return (rec.enabledBy ?? []).some((id) => c.isEnabled(id, state, {}));
  }
  return c.isEnabled(rec.cmd, state, {});
}

function refresh() {
  const s = store.get();
  for (const [rec, node] of buttons) {
    if (!rec.id) continue;
    node.disabled = !isOn(rec, s);
    if (rec.kind === 'toggle') {
      const on = s.settings.detailsOpen === true;
      node.classList.toggle('is-pressed', on);
      node.setAttribute('aria-pressed', String(on));
    }
    if (rec.id === 'view') {
      const view = activeTab(s)?.view ?? 'details';
      const icon = node.querySelector('.cb-icon');
      if (icon.dataset.icon !== VIEW_ICONS[view]) {
        const next = ctx.iconEl(VIEW_ICONS[view] ?? 'grid', 16);
        next.classList.add('cb-icon');
        icon.replaceWith(next);
      }
    }
    const o = s.overlay;
    const open = rec.kind === 'menu' && o?.type === 'menu' && o.context?.from === 'commandbar' && o.context?.barId === rec.id;
    node.classList.toggle('is-open', open);
    if (rec.kind === 'menu') node.setAttribute('aria-expanded', String(open));
  }
  fixRoving();
}

function shown() {
  return [...buttons].filter(([rec, node]) => rec.id && !node.hidden).map(([, node]) => node);
}

function fixRoving() {
  const list = shown();
  const usable = list.filter((b) => !b.disabled);
  if (!roving || !usable.includes(roving)) roving = usable[0] ?? null;
  for (const b of list) b.tabIndex = b === roving ? 0 : -1;
  for (const [rec, node] of buttons) if (rec.id && node.hidden) node.tabIndex = -1;
}

function relayout() {
  const available = bar.clientWidth - PAD;
  if (available <= 0) return;
  for (const node of buttons.values()) node.hidden = false;
  bar.classList.remove('is-compact');
  const widths = new Map();
  for (const [rec, node] of buttons) widths.set(rec, { full: rec.kind === 'spacer' ? 0 : node.offsetWidth });
  bar.classList.add('is-compact');
  for (const [rec, node] of buttons) widths.get(rec).compact = rec.kind === 'spacer' ? 0 : node.offsetWidth;
  plan = planCommandbar(COMMANDBAR, widths, available);
  bar.classList.toggle('is-compact', plan.compact);
  const keep = new Set(visibleRecs(COMMANDBAR, plan.moved));
  for (const [rec, node] of buttons) node.hidden = !keep.has(rec);
  bar.dataset.moved = plan.moved.join(' ');
  fixRoving();
}

function onClick(rec, node, e) {
  if (node.disabled) return;
  if (rec.kind === 'menu') {
    const wasOpen = openedFrom === node;
    openedFrom = null;
    if (wasOpen) {
      store.update({ overlay: null });
      return;
    }
    const r = node.getBoundingClientRect();
    store.update({
      overlay: {
        type: 'menu',
        menuId: rec.menu,
        x: r.left,
        y: r.bottom,
        anchor: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
        context: { kind: 'commandbar', from: 'commandbar', barId: rec.id },
        items: rec.id === 'more' ? moreItems(plan.moved) ?? undefined : undefined,
        keyboard: e.detail === 0,
      },
    });
    return;
  }
  // The second click of a fast double click on delete must not run it again.
  if (rec.id === 'delete' && e.detail >= 2) return;
  ctx.commands.run(rec.cmd);
}

function onKey(e) {
  if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
  const list = shown().filter((b) => !b.disabled);
  const at = list.indexOf(document.activeElement);
  if (at < 0) return;
  let next = null;
  if (e.code === 'ArrowRight') next = list[(at + 1) % list.length];
  else if (e.code === 'ArrowLeft') next = list[(at - 1 + list.length) % list.length];
  else if (e.code === 'Home') next = list[0];
  else if (e.code === 'End') next = list[list.length - 1];
  if (!next) return;
  e.preventDefault();
  roving = next;
  fixRoving();
  next.focus();
}

export function mount(c) {
  ctx = c;
  store = c.store;
  bar = document.getElementById('commandbar');
  bar.setAttribute('aria-label', 'commands');
  build();
  bar.addEventListener('keydown', onKey);
  bar.addEventListener('focusin', (e) => {
    if (e.target.classList?.contains('cb-btn')) {
      roving = e.target;
      fixRoving();
    }
  });
  // Pressing the button of an open menu closes it; the menu closes itself on
  // the press, so whether it was open is noted before that.
  window.addEventListener('mousedown', (e) => {
    const o = store.get().overlay;
    const node = e.target?.closest?.('#commandbar .cb-btn');
    openedFrom = node && o?.type === 'menu' && o.context?.from === 'commandbar' && o.context.barId === node.dataset.id ? node : null;
  }, true);
  store.subscribe((s) => s, refresh);
  c.commands.onRegister(refresh);
  new ResizeObserver(relayout).observe(bar);
  refresh();
  relayout();
}
