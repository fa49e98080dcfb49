// Details pane: what the active tab's selection is, beside the list, and
// the splitter that sets the pane's width.
import { displayName, typeName, iconName } from '../model/filetype.js';
import { formatDate, formatBytes, formatCount, hasSize } from '../model/format.js';
import { visibleCount, selectedEntries, totalSize } from '../model/counts.js';
import { DETAILS_MIN, LIST_MIN } from '../layout.js';
import { saveSetting } from '../actions-nav.js';

const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};

/** The pane's width while its splitter is dragged `travel` px to the right. */
export function detailsWidthFor(startWidth, travel, bodyWidth, navOn) {
  const max = Math.max(DETAILS_MIN, bodyWidth - LIST_MIN - (navOn ? 100 : 0));
  return Math.min(Math.max(Math.round(startWidth - travel), DETAILS_MIN), max);
}

export function mount({ store, t, iconEl }) {
  const pane = document.getElementById('detailspane');
  const box = el('div', 'dp');
  pane.replaceChildren(box);

  const row = (label, value) => {
    const r = el('div', 'dp-row');
    r.append(el('div', 'dp-label', label), el('div', 'dp-value', value));
    return r;
  };

  const draw = () => {
    const s = store.get();
    const tab = store.tab();
    if (s.settings.detailsOpen !== true || !tab) {
      box.replaceChildren();
      return;
    }
    const sel = selectedEntries(tab);
    const parts = [];
    if (sel.length === 1) {
      const e = sel[0];
      parts.push(el('div', 'dp-icon'));
      parts[0].append(iconEl(iconName(e), 96));
      parts.push(el('div', 'dp-name', displayName(e, s.settings.showExt !== false)));
      parts.push(el('div', 'dp-type', typeName(e)));
      const rows = el('div', 'dp-rows');
      rows.append(row(t('col.mtime'), formatDate(e.mtimeMs)));
      if (hasSize(e)) rows.append(row(t('col.size'), formatBytes(e.size)));
      rows.append(row(t('col.created'), formatDate(e.btimeMs)));
      parts.push(rows);
    } else if (sel.length > 1) {
      parts.push(el('div', 'dp-icon'));
      parts[0].append(iconEl('file', 96));
      parts.push(el('div', 'dp-name', t('status.selected', { n: formatCount(sel.length) })));
      const size = totalSize(sel, hasSize);
      if (size !== null) parts.push(el('div', 'dp-type', formatBytes(size)));
    } else {
      parts.push(el('div', 'dp-name', t('status.items', { n: formatCount(visibleCount(s, tab)) })));
      parts.push(el('div', 'dp-hint', t('details.hint')));
    }
    box.replaceChildren(...parts);
  };

  store.subscribe((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return [s.settings.detailsOpen, tab?.id, tab?.selection, tab?.entries, tab ? visibleCount(s, tab) : 0, s.settings.showExt];
  }, draw, { immediate: true, eq: (a, b) => Array.isArray(b) && a.every((v, i) => v === b[i]) });

  // The splitter: the store follows the pointer; the width is saved once.
  const splitter = document.querySelector('.splitter[data-for="details"]');
  splitter?.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const body = document.getElementById('body');
    const startX = e.clientX;
    const start = pane.getBoundingClientRect().width || store.get().settings.detailsWidth;
    splitter.setPointerCapture(e.pointerId);
    document.documentElement.classList.add('is-col-resizing');
    const move = (ev) => {
      const w = detailsWidthFor(start, ev.clientX - startX, body.clientWidth, body.dataset.nav === 'on');
      store.updateSettings({ detailsWidth: w });
    };
    const end = () => {
      splitter.removeEventListener('pointermove', move);
      splitter.removeEventListener('pointerup', end);
      splitter.removeEventListener('pointercancel', end);
      document.documentElement.classList.remove('is-col-resizing');
      saveSetting('detailsWidth', store.get().settings.detailsWidth);
    };
    splitter.addEventListener('pointermove', move);
    splitter.addEventListener('pointerup', end);
    splitter.addEventListener('pointercancel', end);
  });
}
