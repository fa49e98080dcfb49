// Drag and drop. Inside the window the page runs its own pointer drag (no
// system drag): list items go onto folders, folders onto the pinned area.
// A list drag that leaves the window is handed to the native layer, which
// starts a real file drag. File drags from other programs are only shown
// while they hover; the native layer reports the drop itself.
import * as R from '../model/dndrules.js';
import { zoneHit, lineY, pinnable, pinLabelKey, pinBlocked, pinsOf, MAX_PINS } from '../model/pins.js';
import { iconName } from '../model/filetype.js';
import { notify } from '../notices.js';

const THRESHOLD = 4;
const SWALLOW_MS = 400;
const SCROLL_ZONE = 32;
const SCROLL_MS = 30;
const DRAG_OUT_PRESS_MS = 50;
const LEAVE_MS = 120;
const BLOCKED = '\u2298 ';
const GHOST_DX = 8;
const GHOST_DY = 12;
const TAG_DX = 14;
const TAG_DY = 18;

let ctx;
let store;
let app;
let overlay;
let pane;

let drag = null; // the in-page drag, from the press on
let dragOut = null; // { paths, at } while the native layer drags our files
let swallowUntil = 0;
let scrollTimer = 0;
let ext = null; // feedback of a file drag from outside: { tag }
let extLeaveTimer = 0;

// Marks shared by the in-page drag and the outside drag's feedback.
let highlighted = null;
let insertLine = null;
let ringed = null;

const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};

const elementOf = (target) => (target?.nodeType === 1 ? target : target?.parentElement ?? null);

const modsOfEvent = (e) => ({ cmd: e.metaKey === true, ctrl: e.ctrlKey === true, shift: e.shiftKey === true, alt: e.altKey === true });

// ---- marks ----------------------------------------------------------------------------

function setHighlight(target) {
  if (highlighted === target) return;
  highlighted?.classList.remove('is-drop-target');
  highlighted = target;
  highlighted?.classList.add('is-drop-target');
}

function setLine(y) {
  const tree = pane.querySelector('.nav-tree');
  if (y === null || !tree) {
    insertLine?.remove();
    insertLine = null;
    return;
  }
  if (!insertLine) insertLine = el('div', 'nav-insert');
  if (insertLine.parentElement !== tree) tree.append(insertLine);
  // The line's box is the pane's scrolled content (the tree itself is not positioned).
  insertLine.style.top = `${Math.round(y - pane.getBoundingClientRect().top - pane.clientTop + pane.scrollTop)}px`;
}

function setRing(viewport) {
  if (ringed === viewport) return;
  ringed?.classList.remove('is-drop-ring');
  ringed = viewport;
  ringed?.classList.add('is-drop-ring');
}

function clearMarks() {
  setHighlight(null);
  setLine(null);
  setRing(null);
}

// ---- what is under the pointer ------------------------------------------------------------

// The topmost page element at a point; the overlay's layers are looked through.
function underPointer(x, y) {
  for (const e of document.elementsFromPoint(x, y)) {
    if (!overlay.contains(e)) return e;
  }
  return null;
}

function dropElementAt(x, y) {
  return underPointer(x, y)?.closest('[data-drop="1"][data-path]') ?? null;
}

function visibleName(target) {
  const name = target.querySelector('.fl-name, .nav-label, .crumb-text');
  return (name ?? target).textContent.trim();
}

function pinBoxes() {
  const tree = pane?.querySelector('.nav-tree');
  const home = tree?.querySelector('.nav-item[data-key="vl:home"]');
  if (!home) return null;
  const box = (e) => {
    const r = e.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom };
  };
  const rows = [...tree.querySelectorAll('.nav-item[data-pin-index]')]
    .sort((a, b) => Number(a.dataset.pinIndex) - Number(b.dataset.pinIndex));
  const sep = tree.querySelector('.nav-sep[data-sep="2"]');
  return { home: box(home), pins: rows.map(box), sep: sep ? box(sep) : null, homeEl: home };
}

// The pinned area's hit at a point, only where the pane shows it.
function pinHit(x, y) {
  if (!pane || pane.offsetParent === null) return null;
  const r = pane.getBoundingClientRect();
  if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return null;
  const boxes = pinBoxes();
  const hit = boxes ? zoneHit(y, boxes) : null;
  return hit ? { ...hit, boxes } : null;
}

const placing = (hit) => hit?.kind === 'home' || hit?.kind === 'insert';

// Shows where a pin would go: the line for an insertion, the home row for the end.
function markPinPlace(hit) {
  setHighlight(hit.kind === 'home' ? hit.boxes.homeEl : null);
  setLine(hit.kind === 'insert' ? lineY(hit.index, hit.boxes) : null);
}

// ---- the ghost ------------------------------------------------------------------------------

function makeGhost(d) {
  const ghost = el('div', 'dnd-ghost');
  const icon = el('span', 'dnd-ghost-icon');
  const first = d.sources[0];
  const entry = d.entries?.[0];
  icon.append(ctx.iconEl(d.icon ?? (entry ? iconName(entry) : first.isDir ? 'folder' : 'file'), 48));
  if (d.sources.length > 1) icon.append(el('span', 'dnd-badge', String(d.sources.length)));
  const label = el('span', 'dnd-label');
  label.hidden = true;
  ghost.append(icon, label);
  overlay.append(ghost);
  return ghost;
}

function moveGhost(d) {
  d.ghost.style.transform = `translate(${d.point.x + GHOST_DX}px, ${d.point.y + GHOST_DY}px)`;
}

function setGhostLabel(d, text, blocked = false) {
  const label = d.ghost.querySelector('.dnd-label');
  label.hidden = !text;
  label.textContent = text ? (blocked ? BLOCKED : '') + text : '';
  label.classList.toggle('is-blocked', blocked);
}

// ---- the in-page drag -------------------------------------------------------------------------

function listSources(path) {
  const tab = store.tab();
  if (!tab || (tab.loc.type !== 'dir' && tab.loc.type !== 'search')) return null;
  let entries;
  if (tab.selection.has(path)) {
    entries = tab.order.map((i) => tab.entries[i]).filter((e) => e && tab.selection.has(e.path));
  } else {
    const e = tab.entries.find((x) => x.path === path);
    entries = e ? [e] : [];
  }
  entries = entries.filter((e) => typeof e.id === 'string' && e.id !== '');
  return entries.length > 0 ? entries : null;
}

const folderSource = (path) => ({ path, id: null, isDir: true, pkg: false });
const refsOf = (d) => d.sources.filter((s) => s.id).map((s) => ({ path: s.path, id: s.id }));

// The drag a press would start, or null.
function recordFor(e) {
  const target = elementOf(e.target);
  if (!target || overlay.contains(target)) return null;
  const item = target.closest('#content .fl-viewport .fl-row, #content .fl-viewport .fl-cell');
  if (item) {
    if (target.closest('.fl-rename, input, textarea')) return null;
    // The sources are read when the drag starts: most presses are clicks.
    return { kind: 'list', pressed: item.dataset.path, sources: [], icon: null };
  }
  const row = target.closest('#navpane .nav-item[data-drag="1"]');
  if (row) {
    if (target.closest('.nav-chevron') || !row.dataset.path?.startsWith('/')) return null;
    return { kind: 'nav', sources: [folderSource(row.dataset.path)], icon: row.dataset.icon || 'folder' };
  }
  const crumb = target.closest('#addressbar .crumb[data-path]');
  if (crumb && crumb.dataset.path.startsWith('/')) {
    return { kind: 'crumb', sources: [folderSource(crumb.dataset.path)], icon: 'folder' };
  }
  return null;
}

function onPress(e) {
  if (drag) endDrag(null);
  if (e.button !== 0) return;
  const rec = recordFor(e);
  if (!rec) return;
  drag = {
    ...rec, start: { x: e.clientX, y: e.clientY }, point: { x: e.clientX, y: e.clientY }, mods: modsOfEvent(e),
    started: false, ghost: null, target: null, plan: null,
  };
}

function pinPlan(hit) {
  const { folders } = pinnable(drag.sources);
  const key = pinLabelKey(folders, pinsOf(store.get().places));
  return { index: hit.index, folders, key, blocked: pinBlocked(key) };
}

// Works out the target, the pin plan and the label at the drag's point.
function evaluate() {
  const d = drag;
  const { x, y } = d.point;
  const hit = pinHit(x, y);
  if (placing(hit)) {
    d.target = null;
    d.plan = pinPlan(hit);
    if (d.plan.blocked) clearMarks();
    else markPinPlace(hit);
    setGhostLabel(d, ctx.t(d.plan.key, { n: MAX_PINS }), d.plan.blocked);
    return;
  }
  d.plan = null;
  setLine(null);
  let target = null;
  if (d.kind === 'list') {
    const found = dropElementAt(x, y);
    if (found && R.canDrop(d.sources.map((s) => s.path), found.dataset.path)) target = found;
  }
  d.target = target;
  setHighlight(target);
  if (!target) {
    setGhostLabel(d, '');
    return;
  }
  const copy = R.dropMode(d.mods) === 'copy';
  const name = visibleName(target);
  setGhostLabel(d, name ? ctx.t(copy ? 'dnd.copyTo' : 'dnd.moveTo', { name }) : ctx.t(copy ? 'op.copy' : 'op.move'));
}

// How far one auto-scroll step moves the pane, and which way; 0 outside the edge zones.
function scrollStep(x, y) {
  if (!pane || pane.scrollHeight <= pane.clientHeight) return 0;
  const r = pane.getBoundingClientRect();
  if (x < r.left || x >= r.right) return 0;
  const step = (dist) => Math.ceil(4 + 14 * (1 - dist / SCROLL_ZONE));
  const fromTop = y - r.top;
  const fromBottom = r.bottom - 1 - y;
  if (fromTop >= 0 && fromTop < SCROLL_ZONE) return -step(fromTop);
  if (fromBottom >= 0 && fromBottom < SCROLL_ZONE) return step(fromBottom);
  return 0;
}

function stopScroll() {
  clearInterval(scrollTimer);
  scrollTimer = 0;
}

function autoScroll() {
  if (!drag?.started || scrollStep(drag.point.x, drag.point.y) === 0) {
    stopScroll();
    return;
  }
  if (scrollTimer) return;
  scrollTimer = setInterval(() => {
    const d = drag;
    const dy = d?.started ? scrollStep(d.point.x, d.point.y) : 0;
    if (dy === 0) {
      stopScroll();
      return;
    }
    pane.scrollTop += dy;
    evaluate();
  }, SCROLL_MS);
}

// Starts the drag; false when a list press has nothing to drag.
function begin(d) {
  if (d.kind === 'list') {
    d.entries = listSources(d.pressed);
    if (!d.entries) return false;
    d.sources = d.entries.map((x) => ({ path: x.path, id: x.id, isDir: x.isDir === true, pkg: x.pkg === true }));
  }
  d.started = true;
  d.ghost = makeGhost(d);
  app.classList.add('is-dragging');
  return true;
}

// Removes what the drag shows; `result` is the release event, or null for a cancel.
function endDrag(result) {
  const d = drag;
  drag = null;
  stopScroll();
  if (!d?.started) return;
  d.ghost?.remove();
  clearMarks();
  app.classList.remove('is-dragging');
  swallowUntil = performance.now() + SWALLOW_MS;
  if (!result) return;
  if (d.plan) {
    if (d.plan.blocked) {
      if (d.plan.key === 'dnd.pinMax') notify(store, ctx.t('pin.max', { n: MAX_PINS }));
      return;
    }
    ctx.commands.run('file.pin', { paths: d.plan.folders, index: d.plan.index });
    return;
  }
  if (d.kind === 'list' && d.target) {
    ctx.commands.run('file.drop', { refs: refsOf(d), destDir: d.target.dataset.path, mode: R.dropMode(modsOfEvent(result)) });
  }
}

function handOver(d) {
  endDrag(null);
  const refs = refsOf(d);
  if (refs.length === 0) return;
  const rec = { paths: d.sources.map((s) => s.path), at: performance.now() };
  dragOut = rec;
  ctx.bridge.call('drag.out', { refs }).catch((err) => {
    console.warn('[dnd] drag.out failed:', err?.message ?? err);
    if (dragOut === rec) dragOut = null;
  });
}

function endDragOut() {
  if (!dragOut) return;
  dragOut = null;
  swallowUntil = performance.now() + SWALLOW_MS;
}

function onMove(e) {
  const d = drag;
  if (!d) return;
  d.point = { x: e.clientX, y: e.clientY };
  d.mods = modsOfEvent(e);
  if (!d.started) {
    if (Math.abs(d.point.x - d.start.x) <= THRESHOLD && Math.abs(d.point.y - d.start.y) <= THRESHOLD) return;
    if (!begin(d)) {
      drag = null;
      return;
    }
  }
  if (d.kind === 'list' && R.leftWindow(d.point.x, d.point.y, window.innerWidth, window.innerHeight)) {
    handOver(d);
    return;
  }
  moveGhost(d);
  evaluate();
  autoScroll();
}

function onRelease(e) {
  if (!drag || e.button !== 0) return;
  if (drag.started) {
    drag.point = { x: e.clientX, y: e.clientY };
    drag.mods = modsOfEvent(e);
    evaluate();
  }
  endDrag(e);
}

function onKey(e) {
  if (!drag?.started) return;
  if (e.key === 'Escape' && e.type === 'keydown') {
    e.preventDefault();
    e.stopImmediatePropagation();
    endDrag(null);
    return;
  }
  // A modifier pressed or let go while the pointer rests changes the label.
  if (e.key === 'Control' || e.key === 'Shift' || e.key === 'Alt' || e.key === 'Meta') {
    drag.mods = modsOfEvent(e);
    evaluate();
  }
}

function onPressCapture(e) {
  if (dragOut && performance.now() - dragOut.at > DRAG_OUT_PRESS_MS) endDragOut();
}

function swallowClick(e) {
  if (!dragOut && performance.now() >= swallowUntil) return;
  e.preventDefault();
  e.stopImmediatePropagation();
}

// ---- file drags from outside ---------------------------------------------------------------------

function carriesFiles(e) {
  const types = [...(e.dataTransfer?.types ?? [])];
  return types.includes('Files') || types.includes('text/uri-list');
}

function areaOf(target) {
  if (!target) return 'other';
  if (target.closest('#content')) return 'list';
  if (target.closest('#navpane')) return 'nav';
  if (target.closest('#addressbar')) return 'crumbs';
  return 'other';
}

// Where files from outside would land at a point: `sources` are their
// paths when known (our own drag coming back, or the dropped items).
function outsideTarget(x, y, sources) {
  const under = underPointer(x, y);
  const dropEl = under?.closest('[data-drop="1"][data-path]') ?? null;
  const tab = store.tab();
  const found = R.externalTarget({
    area: areaOf(under),
    drop: dropEl ? { path: dropEl.dataset.path, readOnly: dropEl.dataset.ro === '1' } : null,
    location: tab?.loc ?? null,
    writable: tab?.writable === true,
    sources,
    volumes: store.get().volumes,
  });
  return { found, dropEl };
}

function clearExternal() {
  clearTimeout(extLeaveTimer);
  extLeaveTimer = 0;
  if (!ext) return;
  ext.tag.remove();
  ext = null;
  clearMarks();
}

function showTag(x, y, text) {
  if (!ext) {
    ext = { tag: el('div', 'dnd-tag') };
    overlay.append(ext.tag);
  }
  ext.tag.hidden = !text;
  ext.tag.textContent = text ?? '';
  ext.tag.style.transform = `translate(${x + TAG_DX}px, ${y + TAG_DY}px)`;
}

function onDragOver(e) {
  if (!carriesFiles(e)) return;
  e.preventDefault();
  clearTimeout(extLeaveTimer);
  extLeaveTimer = 0;
  const x = e.clientX;
  const y = e.clientY;
  const hit = pinHit(x, y);
  if (placing(hit)) {
    setRing(null);
    markPinPlace(hit);
    e.dataTransfer.dropEffect = 'copy';
    showTag(x, y, ctx.t('dnd.pin'));
    return;
  }
  setLine(null);
  const own = dragOut !== null;
  const { found, dropEl } = outsideTarget(x, y, own ? dragOut.paths : null);
  if (!found || found.kind === 'none') {
    clearMarks();
    e.dataTransfer.dropEffect = 'none';
    showTag(x, y, found ? BLOCKED + ctx.t('dnd.noDrop') : '');
    return;
  }
  if (found.kind === 'folder') {
    setRing(null);
    setHighlight(dropEl);
  } else {
    setHighlight(null);
    setRing(document.querySelector('#content .fl-viewport'));
  }
  e.dataTransfer.dropEffect = 'copy';
  const name = found.kind === 'folder' ? visibleName(dropEl) : store.tab()?.title ?? '';
  const move = own && R.dropMode(modsOfEvent(e)) !== 'copy';
  showTag(x, y, ctx.t(move ? 'dnd.moveTo' : 'dnd.copyTo', { name }));
}

// Leaving one element for another inside the page also says "leave": the
// feedback goes only when no drag-over follows.
function onDragLeave() {
  if (!ext) return;
  clearTimeout(extLeaveTimer);
  extLeaveTimer = setTimeout(clearExternal, LEAVE_MS);
}

function onDrop(e) {
  if (carriesFiles(e)) e.preventDefault();
  clearExternal();
}

async function onDropExternal(ev) {
  const refs = (Array.isArray(ev?.refs) ? ev.refs : [])
    .filter((r) => typeof r?.path === 'string' && typeof r.id === 'string')
    .map((r) => ({ path: r.path, id: r.id }));
  if (refs.length === 0) return;
  clearExternal();
  const x = Number(ev.x);
  const y = Number(ev.y);
  const paths = refs.map((r) => r.path);
  if (ev.same === true) endDragOut();
  const hit = pinHit(x, y);
  if (placing(hit)) {
    let reply;
    try {
      reply = await ctx.bridge.call('fs.stat', { paths });
    } catch (err) {
      console.warn('[dnd] fs.stat failed:', err?.message ?? err);
      return;
    }
    // Each stat item carries its entry's fields at its top level.
    const items = (Array.isArray(reply?.items) ? reply.items : []).filter((i) => i && typeof i === 'object');
    const { folders } = pinnable(items.map((x) => ({ path: x.path, isDir: x.isDir === true, pkg: x.pkg === true })));
    if (folders.length === 0) notify(store, ctx.t('pin.notFolder'));
    else ctx.commands.run('file.pin', { paths: folders, index: hit.index });
    return;
  }
  const { found } = outsideTarget(x, y, paths);
  if (found?.kind !== 'folder' && found?.kind !== 'here') return;
  const mode = ev.same === true ? R.dropMode(R.modsOf(ev.mods)) : 'copy';
  ctx.commands.run('file.drop', { refs, destDir: found.path, mode });
}

// ---- mounting ------------------------------------------------------------------------------------

export function mount(c) {
  ctx = c;
  store = c.store;
  app = document.getElementById('app');
  overlay = document.getElementById('overlay');
  pane = document.getElementById('navpane');

  // The press is taken after the list has updated the selection for it.
  window.addEventListener('mousedown', onPressCapture, true);
  window.addEventListener('mousedown', onPress);
  window.addEventListener('mousemove', onMove, true);
  window.addEventListener('mouseup', onRelease, true);
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('keyup', onKey, true);
  for (const type of ['click', 'dblclick', 'auxclick']) window.addEventListener(type, swallowClick, true);

  document.addEventListener('dragenter', onDragOver);
  document.addEventListener('dragover', onDragOver);
  document.addEventListener('dragleave', onDragLeave);
  document.addEventListener('drop', onDrop);

  c.bridge.on('drag.ended', () => endDragOut());
  c.bridge.on('drop.external', (ev) => {
    onDropExternal(ev).catch((err) => console.error('[dnd] drop failed:', err));
  });
}
