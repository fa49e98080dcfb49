// The column header of the details view: the column titles with the sort
// mark, a click that sorts, a grip that resizes a column (the list follows
// the pointer; the width is saved once, on release) and a double click on
// the grip that fits the column to the names drawn.
import * as LM from '../model/layout.js';

const SORT_COMMANDS = { name: 'sort.name', mtime: 'sort.mtime', type: 'sort.type', size: 'sort.size' };
const LABEL_KEYS = { name: 'col.name', folder: 'col.folder', mtime: 'col.mtime', type: 'col.type', size: 'col.size' };

const el = (tag, cls) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  return e;
};

let measureCtx = null;
function textWidth(text, font) {
  measureCtx ??= document.createElement('canvas').getContext('2d');
  measureCtx.font = font;
  return measureCtx.measureText(text).width;
}

/**
 * The header of a list: `layout()` is the list's current layout, `items()`
 * the item elements drawn, `schedule()` asks the list for a redraw.
 */
export function createHeader({ ctx, store, viewport, layout, items, schedule }) {
  const header = el('div', 'fl-header');
  header.setAttribute('role', 'row');
  const inner = el('div', 'fl-header-inner');
  header.append(inner);
  let live = null; // column widths while a column is being resized
  let shift = null;

  function draw(t, L) {
    header.hidden = L.mode !== 'details';
    if (header.hidden) return;
    const sort = t.sort ?? { key: 'name', dir: 'asc' };
    const wanted = L.columns.map((c) => `${c.key}:${c.width}`).join(',') + `|${sort.key}:${sort.dir}`;
    if (inner.dataset.key === wanted) return;
    inner.dataset.key = wanted;
    const cols = L.columns.map((c) => {
      const col = el('div', `fl-col fl-col-${c.key}`);
      col.setAttribute('role', 'columnheader');
      col.dataset.col = c.key;
      col.style.width = `${c.width}px`;
      const label = el('span', 'fl-col-label');
      label.textContent = ctx.t(LABEL_KEYS[c.key]);
      col.append(label);
      if (c.sortable && sort.key === c.key) {
        col.classList.add('is-sorted');
        col.setAttribute('aria-sort', sort.dir === 'desc' ? 'descending' : 'ascending');
        const chevron = ctx.iconEl('chevron_down', 8);
        chevron.classList.add('fl-chevron');
        col.append(chevron);
      }
      if (c.resizable) col.append(el('div', 'fl-grip'));
      return col;
    });
    inner.replaceChildren(...cols);
    inner.style.width = `${LM.PAD_X * 2 + L.rowWidth}px`;
  }

  // Follows the list's horizontal scroll; written only when it moved, as a
  // style write in every frame of a vertical scroll costs a style pass.
  function follow(scrollLeft) {
    if (shift === scrollLeft) return;
    shift = scrollLeft;
    inner.style.transform = `translateX(${-scrollLeft}px)`;
  }

  function storeColumns(widths) {
    live = null;
    const columns = { ...LM.COLUMN_DEFAULTS, ...store.get().settings.columns, ...widths };
    store.updateSettings({ columns });
    ctx.bridge.call('settings.set', { patch: { columns } }).catch(() => {});
    schedule();
  }

  function resizeColumn(e, key) {
    const L = layout();
    const startW = L.columns.find((c) => c.key === key).width;
    const startX = e.clientX;
    const base = { ...LM.COLUMN_DEFAULTS, ...store.get().settings.columns };
    const move = (ev) => {
      live = { ...base, [key]: Math.max(LM.MIN_COL, Math.round(startW + ev.clientX - startX)) };
      schedule();
    };
    const up = () => {
      window.removeEventListener('mousemove', move, true);
      window.removeEventListener('mouseup', up, true);
      if (live) storeColumns({ [key]: live[key] });
    };
    window.addEventListener('mousemove', move, true);
    window.addEventListener('mouseup', up, true);
  }

  function fitColumn(key) {
    const font = getComputedStyle(viewport).font;
    let w = textWidth(ctx.t(LABEL_KEYS[key]), getComputedStyle(header).font) + 24;
    for (const item of items()) {
      const cell = item.querySelector(`.fl-c[data-col="${key}"]`);
      const text = cell?.querySelector('.fl-name, .fl-text')?.textContent ?? '';
      w = Math.max(w, textWidth(text, font) + 18 + (key === 'name' ? 30 : 0));
    }
    storeColumns({ [key]: Math.max(LM.MIN_COL, Math.ceil(w)) });
  }

  // The titles move by the transform alone; should the header itself be
  // scrolled (a focus or selection moving into view), it is put back.
  header.addEventListener('scroll', () => {
    if (header.scrollLeft !== 0) header.scrollLeft = 0;
  });
  header.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const col = e.target.closest('.fl-col');
    if (!col) return;
    e.preventDefault();
    const key = col.dataset.col;
    if (e.target.classList.contains('fl-grip')) {
      if (e.detail >= 2) fitColumn(key);
      else resizeColumn(e, key);
      return;
    }
    if (key === 'folder') return;
    col.classList.add('is-pressed');
    const up = (ev) => {
      window.removeEventListener('mouseup', up, true);
      col.classList.remove('is-pressed');
      // The header may have been drawn anew since the press: compare columns by key.
      if (ev.button === 0 && ev.target.closest?.('.fl-col')?.dataset.col === key) ctx.commands.run(SORT_COMMANDS[key], { toggle: true });
    };
    window.addEventListener('mouseup', up, true);
  });

  return { el: header, draw, follow, liveColumns: () => live };
}
