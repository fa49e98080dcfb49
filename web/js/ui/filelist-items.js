// The list's items: building one for an entry in each view, and filling an
// item again with another entry (a scroll reuses the rows it already has).
import { displayName, typeName, iconName, iconOverlay, usesNativeIcon, iconUrl } from '../model/filetype.js';
import { formatDate, formatEntrySize, formatBytes, hasSize } from '../model/format.js';
import { searchFolderText, parentPath } from '../model/pathbar.js';

const el = (tag, cls) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  return e;
};

// `ctx`: the page's context (strings, icons); `settings()` and `home()`
// read the store when an item is filled.
export function createItems(ctx, settings, home) {
  const failedIcons = new Set();

  // The texts an item shows for an entry, made once per entry record: a
  // scroll fills the same entries again and again, and a changed file comes
  // as a new record.
  const textsCache = new WeakMap();
  function textsOf(entry) {
    let x = textsCache.get(entry);
    if (!x) {
      x = { type: typeName(entry), date: formatDate(entry.mtimeMs), size: formatEntrySize(entry), tip: undefined };
      textsCache.set(entry, x);
    }
    return x;
  }

  function tooltip(entry) {
    const x = textsOf(entry);
    if (x.tip === undefined) {
      const { t } = ctx;
      if (entry.isDir === true && entry.pkg !== true) x.tip = null;
      else {
        const lines = [t('tip.type', { v: x.type })];
        if (hasSize(entry)) lines.push(t('tip.size', { v: formatBytes(entry.size) }));
        lines.push(t('tip.mtime', { v: x.date }));
        x.tip = lines.join('\n');
      }
    }
    return x.tip;
  }

  // A text written only when it differs: the same text written again still
  // costs the web view a new text node and a style and layout pass.
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  // What an entry's icon shows, or null for a picture of its own: a box that
  // already shows the same keeps its icon when its item is filled anew.
  const iconKeys = new WeakMap(); // icon box -> key
  function iconKey(entry, size) {
    if (usesNativeIcon(entry) && !failedIcons.has(entry.path)) return null;
    return `${iconName(entry)}|${iconOverlay(entry) ?? ''}|${size}`;
  }

  function placeIcon(box, entry, size) {
    const k = iconKey(entry, size);
    if (k !== null && iconKeys.get(box) === k) return;
    const next = iconFor(entry, size);
    iconKeys.set(next, k);
    box.replaceWith(next);
  }

  function iconFor(entry, size) {
    const box = el('span', 'fl-icon');
    const fallback = () => ctx.iconEl(iconName(entry), size);
    if (usesNativeIcon(entry) && !failedIcons.has(entry.path)) {
      const img = el('img', 'fl-native');
      img.width = size;
      img.height = size;
      img.alt = '';
      img.draggable = false;
      img.addEventListener('error', () => {
        failedIcons.add(entry.path);
        img.replaceWith(fallback());
      }, { once: true });
      img.src = iconUrl(entry, size, window.devicePixelRatio || 1);
      box.append(img);
    } else {
      box.append(fallback());
    }
    const overlay = iconOverlay(entry);
    if (overlay) {
      const o = ctx.iconEl(overlay, size > 24 ? Math.round(size / 3) : 10);
      o.classList.add('fl-overlay');
      box.append(o);
    }
    box.style.width = `${size}px`;
    box.style.height = `${size}px`;
    return box;
  }

  function nameEl(entry, cls = 'fl-name') {
    const n = el('span', cls);
    n.textContent = displayName(entry, settings().showExt !== false);
    return n;
  }

  function toggleData(item, name, on) {
    if (on) item.dataset[name] = '1';
    else delete item.dataset[name];
  }

  // The item's own attributes for an entry; a tooltip found on hover belongs
  // to the entry the item showed before.
  function fillData(item, t, entry) {
    item.dataset.path = entry.path;
    toggleData(item, 'drop', entry.isDir === true && entry.pkg !== true && t.loc.type !== 'trash');
    toggleData(item, 'ro', entry.readOnly === true);
    const tip = tooltip(entry);
    if (!tip) delete item.dataset.tip;
    else if (item.dataset.tip !== tip) item.dataset.tip = tip;
    delete item.dataset.tipChecked;
    item.classList.toggle('is-hidden-item', entry.hidden === true);
  }

  function fillCell(cell, key, entry) {
    if (key === 'name') {
      placeIcon(cell.firstChild, entry, 16);
      setText(cell.lastChild, displayName(entry, settings().showExt !== false));
      return;
    }
    const text = cell.firstChild;
    if (key === 'folder') {
      setText(text, searchFolderText(entry.path, home()));
      cell.dataset.tip = parentPath(entry.path);
    } else if (key === 'mtime') setText(text, textsOf(entry).date);
    else if (key === 'type') setText(text, textsOf(entry).type);
    else if (key === 'size') setText(text, textsOf(entry).size);
  }

  // Items whose parts are the same for every entry: the details rows and the
  // icon views with the name alone.
  function refillable(L) {
    return L.mode !== 'content' && L.mode !== 'tiles';
  }

  function fillItem(item, t, L, entry) {
    fillData(item, t, entry);
    if (L.mode === 'details') {
      L.columns.forEach((c, i) => fillCell(item.children[i], c.key, entry));
    } else {
      placeIcon(item.firstChild, entry, L.iconSize);
      setText(item.lastChild, displayName(entry, settings().showExt !== false));
    }
  }

  function buildItem(t, L, entry) {
    const { t: tr } = ctx;
    const grid = L.kind === 'grid';
    const item = el('div', grid ? 'fl-cell' : 'fl-row');
    item.setAttribute('role', grid ? 'gridcell' : 'row');
    fillData(item, t, entry);
    if (L.mode === 'details') {
      let x = 0;
      for (const c of L.columns) {
        const cell = el('div', `fl-c fl-c-${c.key}`);
        cell.dataset.col = c.key;
        cell.style.left = `${x}px`;
        cell.style.width = `${c.width}px`;
        x += c.width;
        if (c.key === 'name') cell.append(el('span', 'fl-icon'), el('span', 'fl-name'));
        else cell.append(el('span', 'fl-text'));
        fillCell(cell, c.key, entry);
        item.append(cell);
      }
    } else if (L.mode === 'content') {
      const main = el('div', 'fl-main');
      const sub = el('span', 'fl-sub');
      sub.textContent = typeName(entry);
      main.append(nameEl(entry), sub);
      const side = el('div', 'fl-side');
      const date = el('span', 'fl-sub');
      date.textContent = `${tr('col.mtime')}: ${formatDate(entry.mtimeMs)}`;
      side.append(date);
      if (hasSize(entry)) {
        const size = el('span', 'fl-sub');
        size.textContent = `${tr('col.size')}: ${formatBytes(entry.size)}`;
        side.append(size);
      }
      item.append(iconFor(entry, 32), main, side);
    } else if (L.mode === 'tiles') {
      item.append(iconFor(entry, L.iconSize));
      const main = el('div', 'fl-main');
      const type = el('span', 'fl-sub');
      type.textContent = typeName(entry);
      main.append(nameEl(entry), type);
      if (hasSize(entry)) {
        const size = el('span', 'fl-sub');
        size.textContent = formatBytes(entry.size);
        main.append(size);
      }
      item.append(main);
    } else {
      item.append(el('span', 'fl-icon'), el('span', 'fl-name'));
      fillItem(item, t, L, entry);
    }
    return item;
  }

  return { buildItem, fillItem, refillable };
}
