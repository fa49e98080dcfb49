// What each dialog shows and how it answers. Every builder gets the
// dialog's props, the frame's api and its content element; names, paths
// and messages go in as plain text only.
import { typeName, iconName } from '../model/filetype.js';
import { formatBytes, formatBytesExact, formatDate, formatDateLong, formatCount, hasSize } from '../model/format.js';
import * as J from '../model/jobs.js';
import { parentPath, locationLabel } from '../model/pathbar.js';
import { openDialog } from '../actions-file.js';

const nameOf = (p) => String(p ?? '').slice(String(p ?? '').lastIndexOf('/') + 1);

function errText(t, err) {
  if (typeof err?.message === 'string' && err.message !== '') return err.message;
  return t(`err.${typeof err?.code === 'string' ? err.code : 'E_IO'}`);
}

function para(api, text, cls = 'dialog-text') {
  return api.el('p', cls, text);
}

function entryBlock(api, entry, size, extra = null) {
  const { t, iconEl } = api.ctx;
  const block = api.el('div', 'dialog-entry');
  const icon = iconEl(iconName(entry), size);
  icon.classList.add('dialog-entry-icon');
  const info = api.el('div', 'dialog-entry-info');
  info.append(api.el('div', 'dialog-entry-name', entry?.name ?? ''));
  const line = (label, value) => info.append(api.el('div', 'dialog-entry-line', `${t(label)} ${value}`));
  line('dlg.label.type', typeName(entry));
  if (extra) line('dlg.label.size', extra);
  else if (hasSize(entry)) line('dlg.label.size', formatBytes(entry.size));
  line('dlg.label.mtime', formatDate(entry.mtimeMs));
  block.append(icon, info);
  return block;
}

// ---- conflicts -------------------------------------------------------------------------

function resolve(api, p, action, applyToAll) {
  const { bridge, t } = api.ctx;
  api.close();
  bridge.call('job.resolve', { jobId: p.jobId, conflictId: p.conflictId, action, applyToAll })
    .catch((err) => openDialog('error', { title: t(`op.${jobKind(api, p)}`), message: errText(t, err), code: err?.code }));
}

function jobKind(api, p) {
  return api.store.get().jobs[p.jobId]?.kind ?? 'copy';
}

function cancelJob(api, p) {
  api.close();
  api.ctx.bridge.call('job.cancel', { jobId: p.jobId }).catch(() => {});
}

function conflict(p, api, content) {
  const { t, iconEl } = api.ctx;
  const allowed = new Set(p.allowed ?? []);
  const many = (p.remaining ?? 0) > 0;
  api.setTitle(t('dlg.conflict.title'));
  content.append(para(api, many ? t('dlg.conflict.bodyMany', { n: p.remaining + 1 }) : t('dlg.conflict.body', { name: p.name })));
  const choices = api.el('div', 'dialog-choices');
  const choice = (label, icon, action) => {
    const b = api.button({ label: '', action });
    b.className = 'dialog-choice';
    const i = iconEl(icon, 20);
    i.classList.add('dialog-choice-icon');
    b.append(i, api.el('span', 'dialog-choice-label', t(label)));
    choices.append(b);
    return b;
  };
  if (allowed.has('replace')) choice('dlg.conflict.replace', 'checkmark', () => resolve(api, p, 'replace', many));
  if (allowed.has('skip')) api.setInitial(choice('dlg.conflict.skip', 'arrow_undo', () => resolve(api, p, 'skip', many)));
  if (allowed.has('keepBoth') || allowed.has('replace')) {
    choice('dlg.conflict.compare', 'copy', () => api.store.update({ overlay: { type: 'dialog', dialogId: 'compare', props: p } }));
  }
  content.append(choices);
  api.setButtons([{ label: t('btn.cancel'), action: () => cancelJob(api, p) }]);
  api.onCancel(() => cancelJob(api, p));
}

function compare(p, api, content) {
  const { t } = api.ctx;
  const allowed = new Set(p.allowed ?? []);
  api.setTitle(t('dlg.compare.title', { n: (p.remaining ?? 0) + 1 }));
  content.append(para(api, t('dlg.compare.question')), para(api, t('dlg.compare.hint'), 'dialog-text is-muted'));
  const cols = api.el('div', 'dialog-columns');
  const column = (label, entry) => {
    const col = api.el('label', 'dialog-column');
    const box = api.el('input', 'dialog-check');
    box.type = 'checkbox';
    const head = api.el('span', 'dialog-check-row');
    head.append(box, api.el('span', 'dialog-check-label', label));
    col.append(head, entryBlock(api, entry ?? {}, 32));
    cols.append(col);
    return box;
  };
  const src = column(t('dlg.compare.source', { from: locationLabel(api.store.get(), p.from) }), p.src);
  const dst = column(t('dlg.compare.dest', { to: locationLabel(api.store.get(), p.to) }), p.dst);
  content.append(cols);
  const back = () => api.store.update({ overlay: { type: 'dialog', dialogId: 'conflict', props: p } });
  const [go] = api.setButtons([
    { label: t('btn.continue'), accent: true, disabled: true, action: () => resolve(api, p, J.compareAction(src.checked, dst.checked), false) },
    { label: t('btn.cancel'), action: back },
  ]);
  const update = () => {
    const action = J.compareAction(src.checked, dst.checked);
    go.disabled = !(action && allowed.has(action));
  };
  src.addEventListener('change', update);
  dst.addEventListener('change', update);
  api.setInitial(src);
  api.onCancel(back);
}

function folderConflict(p, api, content) {
  const { t } = api.ctx;
  const allowed = new Set(p.allowed ?? []);
  api.setTitle(t('dlg.folderConflict.title'));
  content.append(para(api, t('dlg.folderConflict.body', { name: p.name })),
    para(api, t('dlg.folderConflict.note'), 'dialog-text is-muted'));
  if (p.src && p.dst) {
    const cols = api.el('div', 'dialog-columns');
    cols.append(entryBlock(api, p.src, 32), entryBlock(api, p.dst, 32));
    content.append(cols);
  }
  api.setButtons([
    { label: t('btn.yes'), accent: true, initial: true, disabled: !allowed.has('merge'), action: () => resolve(api, p, 'merge', false) },
    { label: t('btn.skip'), disabled: !allowed.has('skip'), action: () => resolve(api, p, 'skip', false) },
    { label: t('btn.cancel'), action: () => cancelJob(api, p) },
  ]);
  api.onCancel(() => cancelJob(api, p));
}

// ---- confirmations ------------------------------------------------------------------------

function deleteConfirm(p, api, content) {
  const { t, bridge } = api.ctx;
  const entries = Array.isArray(p.entries) ? p.entries : [];
  if (entries.length === 1) {
    const e = entries[0];
    const folder = e.isDir === true && e.pkg !== true;
    api.setTitle(t(folder ? 'dlg.delete.titleFolder' : 'dlg.delete.titleFile'));
    content.append(para(api, t(folder ? 'dlg.delete.bodyFolder' : 'dlg.delete.bodyFile')),
      entryBlock(api, e, 48, folder ? formatBytes(p.bytes ?? 0) : null));
  } else {
    api.setTitle(t('dlg.delete.titleMany'));
    content.append(para(api, t('dlg.delete.bodyMany', { n: entries.length })),
      para(api, `${t('dlg.label.size')} ${formatBytes(p.bytes ?? 0)}`));
    // The names the core sampled, so that a person sees what goes for good.
    const sample = Array.isArray(p.sample) ? p.sample : [];
    if (sample.length) {
      const list = api.el('ul', 'dialog-list dialog-sample');
      for (const name of sample) list.append(api.el('li', 'dialog-list-item is-wrap', nameOf(name)));
      content.append(list);
    }
  }
  const commit = async () => {
    api.close();
    try {
      await bridge.call('ops.deleteCommit', { token: p.token });
    } catch (err) {
      openDialog('error', { title: t('op.delete'), message: errText(t, err), code: err?.code });
      return;
    }
    document.dispatchEvent(new CustomEvent('vl:delete-committed', { detail: { tabId: p.tabId, next: p.next } }));
  };
  api.setButtons([
    { label: t('btn.yes'), action: commit },
    { label: t('btn.no'), initial: true, action: api.close },
  ]);
}

function quitConfirm(p, api, content) {
  const { t, bridge } = api.ctx;
  api.setTitle(t('dlg.quit.title'));
  content.append(para(api, t('dlg.quit.body', { n: p.jobs ?? 1 })));
  const answer = (proceed) => () => {
    api.close();
    bridge.call('app.quitConfirm', p.close === true ? { proceed, close: true } : { proceed }).catch(() => {});
  };
  api.setButtons([
    { label: t('dlg.quit.proceed'), action: answer(true) },
    { label: t('dlg.quit.stay'), accent: true, initial: true, action: answer(false) },
  ]);
  api.onCancel(answer(false));
}

function openMany(p, api, content) {
  const { t, commands } = api.ctx;
  api.setTitle(t('dlg.openMany.title'));
  content.append(para(api, t('dlg.openMany.body', { n: p.n })));
  api.setButtons([
    { label: t('btn.yes'), action: () => { api.close(); commands.run('file.open', { paths: p.paths, confirmed: true, multi: p.multi !== false }); } },
    { label: t('btn.no'), initial: true, action: api.close },
  ]);
}

function error(p, api, content) {
  const { t } = api.ctx;
  api.setTitle(p.title || t('op.error'));
  content.append(para(api, p.message || t('err.E_IO'), 'dialog-text is-wrap'));
  api.setButtons([{ label: t('btn.ok'), accent: true, initial: true, action: api.close }]);
}

function summary(p, api, content) {
  const { t } = api.ctx;
  api.setTitle(p.title || t('op.error'));
  const s = J.summaryLines(p, (err) => errText(t, err));
  if (s.count > 0) content.append(para(api, t('dlg.summary.failed', { n: s.count })));
  const list = api.el('ul', 'dialog-list');
  for (const [what, detail] of s.lines) {
    const li = api.el('li', 'dialog-list-item');
    if (what === 'partial') li.append(api.el('span', 'is-wrap', t('dlg.summary.partial', { dst: detail })));
    else li.append(api.el('span', 'dialog-list-path is-wrap', what), api.el('span', 'dialog-list-detail', detail));
    list.append(li);
  }
  if (list.childElementCount) content.append(list);
  if (s.more > 0) content.append(para(api, t('dlg.summary.more', { n: s.more }), 'dialog-text is-muted'));
  api.setButtons([{ label: t('btn.ok'), accent: true, initial: true, action: api.close }]);
}

// ---- properties --------------------------------------------------------------------------------

function properties(p, api, content) {
  const { t, bridge, iconEl } = api.ctx;
  const paths = Array.isArray(p.paths) ? p.paths : [];
  api.setTitle(t('dlg.props.title', { name: nameOf(paths[0]) }));
  const tabs = api.el('div', 'dialog-tabs');
  tabs.append(api.el('span', 'dialog-tab is-active', t('dlg.props.general')));
  const panel = api.el('div', 'dialog-panel', t('dlg.props.calculating'));
  content.append(tabs, panel);
  api.setButtons([
    { label: t('btn.ok'), accent: true, initial: true, action: api.close },
    { label: t('btn.cancel'), action: api.close },
    { label: t('btn.apply'), disabled: true, action: api.close },
  ]);

  let measureId = null;
  let finished = true;
  const held = new Map();
  let show = null;
  const offs = [];
  const onMeasure = (ev, done) => {
    if (!api.alive()) return;
    if (measureId === null) {
      const kept = held.get(ev.measureId);
      if (!(kept?.done && !done)) held.set(ev.measureId, { ev, done });
      return;
    }
    if (ev.measureId === measureId && show) show(ev, done);
  };
  api.onCleanup(() => {
    for (const off of offs) off();
    if (measureId !== null && !finished) bridge.call('fs.measureCancel', { measureId }).catch(() => {});
    finished = true;
  });

  bridge.call('fs.stat', { paths }).then((r) => {
    if (!api.alive()) return;
    const items = (Array.isArray(r.items) ? r.items : []).map((it) => ({ ...(it.entry ?? {}), ...it }));
    if (items.length === 0) {
      panel.textContent = r.errors?.[0]?.message || t('err.E_NOT_FOUND');
      return;
    }
    if (items.length === 1) api.setTitle(t('dlg.props.title', { name: items[0].name }));
    const one = items.length === 1 ? items[0] : null;
    const head = api.el('div', 'props-head');
    const icon = iconEl(one ? iconName(one) : 'file', 32);
    const name = api.el('input', 'props-name');
    name.type = 'text';
    name.readOnly = true;
    name.value = items.map((x) => x.name).join(', ');
    head.append(icon, name);
    const dirs = items.filter((x) => x.isDir === true);
    const files = items.filter((x) => x.isDir !== true);
    const fileBytes = files.reduce((n, x) => n + (x.size ?? 0), 0);
    const grid = api.el('div', 'props-rows');
    const row = (label, value) => {
      const v = api.el('span', 'props-value', value);
      grid.append(api.el('span', 'props-label', t(label)), v);
      return v;
    };
    const rule = () => grid.append(api.el('hr', 'props-rule'));
    if (one) row('dlg.props.fileType', typeName(one));
    row('dlg.props.location', parentPath(paths[0]) ?? '');
    rule();
    const size = row('dlg.props.size', dirs.length ? t('dlg.props.calculating') : formatBytesExact(fileBytes));
    if (!dirs.length) row('dlg.props.sizeOnDisk', formatBytesExact(files.reduce((n, x) => n + (x.allocSize ?? 0), 0)));
    const contains = dirs.length ? row('dlg.props.contains', t('dlg.props.calculating')) : null;
    if (one) {
      rule();
      row('dlg.props.created', formatDateLong(one.btimeMs));
      row('dlg.props.modified', formatDateLong(one.mtimeMs));
      row('dlg.props.accessed', formatDateLong(one.atimeMs));
    }
    rule();
    const attrs = api.el('span', 'props-value props-attrs');
    const attr = (label, on) => {
      const l = api.el('label', 'props-attr');
      const box = api.el('input');
      box.type = 'checkbox';
      box.disabled = true;
      box.checked = on;
      l.append(box, api.el('span', '', t(label)));
      attrs.append(l);
    };
    attr('dlg.props.readOnly', items.every((x) => x.readOnly === true));
    attr('dlg.props.hidden', items.every((x) => x.hidden === true));
    grid.append(api.el('span', 'props-label', t('dlg.props.attributes')), attrs);
    panel.replaceChildren(head, grid);
    if (!dirs.length) return;

    show = (ev, done) => {
      size.textContent = formatBytesExact(fileBytes + (ev.bytes ?? 0));
      contains.textContent = t('dlg.props.containsValue', { files: formatCount(ev.files ?? 0), dirs: formatCount(ev.dirs ?? 0) });
      if (done) {
        finished = true;
        size.classList.add('is-final');
      }
    };
    offs.push(bridge.on('measure.progress', (ev) => onMeasure(ev, false)));
    offs.push(bridge.on('measure.done', (ev) => onMeasure(ev, true)));
    finished = false;
    bridge.call('fs.measure', { paths: dirs.map((x) => x.path) }).then((m) => {
      if (!api.alive()) {
        bridge.call('fs.measureCancel', { measureId: m.measureId }).catch(() => {});
        return;
      }
      measureId = m.measureId;
      const kept = held.get(measureId);
      held.clear();
      if (kept) show(kept.ev, kept.done);
    }, (err) => {
      finished = true;
      if (api.alive()) size.textContent = errText(t, err);
    });
  }, (err) => {
    if (api.alive()) panel.textContent = errText(t, err);
  });
}

export const BUILDERS = Object.freeze({
  conflict, compare, folderConflict, deleteConfirm, quitConfirm, openMany, error, summary, properties,
});
