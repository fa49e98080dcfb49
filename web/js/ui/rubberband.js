// Rubber-band selection over the file list. Hits come from the layout
// record published on the viewport, so items that were never drawn (below
// the fold, reached by auto-scroll) are selected as well.
import * as LM from '../model/layout.js';
import * as SEL from '../model/selection.js';

const START_SLOP = 4;

/**
 * Starts a band at a press on empty space. `point` is the press in content
 * coordinates; `paths` and `tab` read the list's current state.
 */
export function startRubberBand({ store, viewport, point, toggle, shift, paths, tab }) {
  const t0 = tab();
  if (!t0) return;
  if (!toggle && !shift && t0.selection.size > 0) store.updateTab(t0.id, { selection: new Set() });
  const tabId = t0.id;
  const base = toggle ? new Set(t0.selection) : new Set();
  let band = null;
  let client = null;
  let frame = 0;
  let done = false;

  const contentOf = (c) => {
    const r = viewport.getBoundingClientRect();
    return { x: c.x - r.left + viewport.scrollLeft, y: c.y - r.top + viewport.scrollTop };
  };

  const update = () => {
    const t = tab();
    const L = viewport.__vlLayout;
    if (!t || t.id !== tabId || !L) return;
    const p = contentOf(client);
    const x = Math.max(0, Math.min(L.contentWidth, p.x));
    const y = Math.max(0, Math.min(L.contentHeight, p.y));
    const rect = { x: Math.min(x, point.x), y: Math.min(y, point.y), width: Math.abs(x - point.x), height: Math.abs(y - point.y) };
    band.style.transform = `translate(${rect.x}px, ${rect.y}px)`;
    band.style.width = `${rect.width}px`;
    band.style.height = `${rect.height}px`;
    const all = paths();
    const hits = LM.indicesInRect(L, rect).map((i) => all[i]);
    const selection = SEL.rubber(base, hits, toggle);
    const patch = {};
    if (!SEL.sameSet(selection, t.selection)) patch.selection = selection;
    if (hits.length) {
      if (t.focus !== hits[hits.length - 1]) patch.focus = hits[hits.length - 1];
      if (t.anchor !== hits[0]) patch.anchor = hits[0];
    }
    if (Object.keys(patch).length) store.updateTab(t.id, patch);
  };

  const autoScroll = () => {
    frame = 0;
    if (done || !band) return;
    const r = viewport.getBoundingClientRect();
    const dx = LM.autoScrollStep(client.x, r.left, r.left + viewport.clientWidth);
    const dy = LM.autoScrollStep(client.y, r.top, r.top + viewport.clientHeight);
    if (dx || dy) {
      viewport.scrollLeft += dx;
      viewport.scrollTop += dy;
      update();
    }
    frame = requestAnimationFrame(autoScroll);
  };

  const move = (e) => {
    client = { x: e.clientX, y: e.clientY };
    if (!band) {
      const p = contentOf(client);
      if (Math.abs(p.x - point.x) <= START_SLOP && Math.abs(p.y - point.y) <= START_SLOP) return;
      band = document.createElement('div');
      band.className = 'fl-rubber';
      viewport.querySelector('.fl-layer').append(band);
    }
    update();
    if (!frame) frame = requestAnimationFrame(autoScroll);
  };

  const end = () => {
    done = true;
    window.removeEventListener('mousemove', move, true);
    window.removeEventListener('mouseup', end, true);
    unsubscribe();
    if (frame) cancelAnimationFrame(frame);
    band?.remove();
  };
  const unsubscribe = store.subscribe((s) => s.activeTabId, end);
  window.addEventListener('mousemove', move, true);
  window.addEventListener('mouseup', end, true);
}

export function mount() {}
