// Tooltips: the `data-tip` text of the element under the pointer, shown
// after a pause. A press or a key on an element keeps its tooltip away
// until the pointer has left it.
export const TIP_DELAY = 500;

const EDGE = 4;

let store = null;
let tipEl = null;
let target = null; // the element the pointer is in
let timer = 0;
let pressed = null; // the element pressed since the pointer entered it
let pointer = { x: 0, y: 0 };
let dragging = false;

function tipOf(node) {
  const el = node?.nodeType === 1 ? node : node?.parentElement;
  return el?.closest?.('[data-tip]') ?? null;
}

function hide() {
  clearTimeout(timer);
  timer = 0;
  if (tipEl) {
    tipEl.remove();
    tipEl = null;
  }
}

function arm() {
  clearTimeout(timer);
  timer = setTimeout(fire, TIP_DELAY);
}

function fire() {
  timer = 0;
  const el = target;
  if (!el || !el.isConnected || el === pressed || dragging || store.get().overlay) return;
  const text = el.dataset.tip;
  if (!text) return;
  hide();
  tipEl = document.createElement('div');
  tipEl.className = 'tooltip';
  tipEl.setAttribute('role', 'tooltip');
  tipEl.textContent = text;
  tipEl.style.setProperty('left', '0px');
  tipEl.style.setProperty('top', '0px');
  document.getElementById('overlay').append(tipEl);
  const r = tipEl.getBoundingClientRect();
  const pos = placeTip({ w: r.width, h: r.height }, pointer, el.getBoundingClientRect(),
    { w: window.innerWidth, h: window.innerHeight });
  tipEl.style.setProperty('left', `${pos.left}px`);
  tipEl.style.setProperty('top', `${pos.top}px`);
}

/** Where a tooltip of `size` goes for the pointer at `p` over the element `box`. */
export function placeTip(size, p, box, view) {
  let left = p.x - 4;
  let top = p.y + 20;
  if (top + size.h > view.h - EDGE) top = box.top - 8 - size.h;
  left = Math.max(EDGE, Math.min(left, view.w - EDGE - size.w));
  top = Math.max(EDGE, Math.min(top, view.h - EDGE - size.h));
  return { left: Math.round(left), top: Math.round(top) };
}

function onOver(e) {
  const el = tipOf(e.target);
  pointer = { x: e.clientX, y: e.clientY };
  if (el === target) return;
  hide();
  if (pressed && pressed !== el) pressed = null;
  target = el;
  if (el) arm();
}

function onMove(e) {
  pointer = { x: e.clientX, y: e.clientY };
  if (target && !timer && !tipEl && target !== pressed) arm();
}

function onOut(e) {
  const to = tipOf(e.relatedTarget);
  if (to === target) return;
  hide();
  if (pressed === target) pressed = null;
  target = null;
}

function onPress() {
  if (target) pressed = target;
  hide();
}

export function mount(ctx) {
  store = ctx.store;
  document.addEventListener('mouseover', onOver, true);
  document.addEventListener('mousemove', onMove, true);
  document.addEventListener('mouseout', onOut, true);
  window.addEventListener('mousedown', onPress, true);
  window.addEventListener('keydown', onPress, true);
  window.addEventListener('wheel', hide, { capture: true, passive: true });
  window.addEventListener('blur', hide);
  document.addEventListener('dragstart', () => { dragging = true; hide(); }, true);
  document.addEventListener('dragend', () => { dragging = false; }, true);
  document.addEventListener('drop', () => { dragging = false; }, true);
  store.subscribe((s) => s.overlay, hide);
}
