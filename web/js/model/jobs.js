// Pure rules of the file actions and their dialogs: job views, the progress
// card's numbers, what to select after a removal, the conflict comparison,
// the quit confirmation queue and the summary's lines.

export const CARD_DELAY_MS = 500;
export const SUMMARY_LINES = 200;

/** The job view after a progress event; `now` stamps it. */
export function mergeJobView(prev, ev, now) {
  const { ev: _name, ...fields } = ev ?? {};
  return { ...(prev ?? { startedMs: now }), ...fields, startedMs: prev?.startedMs ?? now, updatedMs: now };
}

/** The job whose card is shown: the one the page heard of first. */
export function cardJob(jobs) {
  let best = null;
  for (const v of Object.values(jobs ?? {})) if (!best || v.startedMs < best.startedMs) best = v;
  return best;
}

export function percent(v) {
  let p = 0;
  if (v?.totalBytes > 0) p = (v.doneBytes / v.totalBytes) * 100;
  else if (v?.totalItems > 0) p = (v.doneItems / v.totalItems) * 100;
  return Math.max(0, Math.min(100, Math.trunc(p)));
}

/** Key and values of the card's operation text; `label` names a location. */
export function operationText(v, label) {
  if (v.state === 'scanning' || v.state === 'queued') return ['dlg.progress.preparing', {}];
  const vals = { n: v.totalItems ?? 0, from: label(v.from), to: label(v.to) };
  switch (v.kind) {
    case 'move': return ['dlg.progress.moving', vals];
    case 'trash': return ['dlg.progress.trashing', vals];
    case 'delete': return ['dlg.progress.deleting', vals];
    case 'undo': return ['dlg.progress.undoing', {}];
    default: return ['dlg.progress.copying', vals];
  }
}

export function remaining(v) {
  return {
    items: Math.max(0, (v.totalItems ?? 0) - (v.doneItems ?? 0)),
    bytes: Math.max(0, (v.totalBytes ?? 0) - (v.doneBytes ?? 0)),
  };
}

/** The path to select once `removed` are gone from `paths` (display order). */
export function nextAfterRemoval(paths, removed) {
  const gone = new Set(removed);
  let last = -1;
  for (let i = 0; i < paths.length; i += 1) if (gone.has(paths[i])) last = i;
  if (last < 0) return null;
  for (let i = last + 1; i < paths.length; i += 1) if (!gone.has(paths[i])) return paths[i];
  for (let i = last - 1; i >= 0; i -= 1) if (!gone.has(paths[i])) return paths[i];
  return null;
}

/** The conflict answer the compare dialog's two boxes stand for. */
export function compareAction(source, existing) {
  if (source && existing) return 'keepBoth';
  if (source) return 'replace';
  if (existing) return 'skip';
  return null;
}

const ASKS = new Set(['conflict', 'compare', 'folderConflict']);

/**
 * A quit or close confirmation arriving: the dialog to show now (or null)
 * and the new queue. `open` is the open dialog record or null.
 */
export function placeQuitConfirm(open, queue, confirm) {
  const appQuit = confirm.props.close !== true;
  const superseded = (d) => d.dialogId === 'quitConfirm' && (appQuit || d.props?.close === true);
  const q = queue.filter((d) => !superseded(d));
  if (!open) return { show: confirm, queue: q };
  if (open.dialogId === 'quitConfirm') {
    if (superseded(open)) return { show: confirm, queue: q };
    return { show: null, queue: [confirm, ...q] };
  }
  if (ASKS.has(open.dialogId)) {
    const back = { dialogId: open.dialogId === 'compare' ? 'conflict' : open.dialogId, props: open.props };
    return { show: confirm, queue: [back, ...q] };
  }
  return { show: null, queue: [confirm, ...q] };
}

/** What a finished job shows: null, or a dialog id and its props. */
export function doneDialog(ev, title) {
  if (ev.state === 'cancelled') return null;
  const results = Array.isArray(ev.results) ? ev.results : [];
  const failures = Array.isArray(ev.failures) ? ev.failures : [];
  const failed = results.filter((r) => r.status === 'failed');
  const partial = results.filter((r) => r.partial === true);
  if (ev.state === 'done' && failures.length === 0 && partial.length === 0 && failed.length === 0) return null;
  if (results.length === 1 && failed.length === 1 && failed[0].error && failures.length === 0 && partial.length === 0) {
    return { dialogId: 'error', props: { title, message: failed[0].error.message, code: failed[0].error.code } };
  }
  return {
    dialogId: 'summary',
    props: {
      title, kind: ev.kind, state: ev.state, counts: ev.counts, results, failures,
      moreFailures: ev.moreFailures ?? 0,
    },
  };
}

/** The summary's count, lines (`[text, detail]`) and the number left out. */
export function summaryLines(props, errText) {
  const results = Array.isArray(props.results) ? props.results : [];
  const failures = Array.isArray(props.failures) ? props.failures : [];
  const failed = results.filter((r) => r.status === 'failed');
  const partial = results.filter((r) => r.partial === true && r.dst);
  const more = props.moreFailures ?? 0;
  const lines = [
    ...partial.map((r) => ['partial', r.dst]),
    ...failed.map((r) => [r.src, errText(r.error)]),
    ...failures.map((f) => [f.path, errText(f.error ?? f)]),
  ];
  return {
    count: failed.length + failures.length + more,
    lines: lines.slice(0, SUMMARY_LINES),
    more: more + Math.max(0, lines.length - SUMMARY_LINES),
  };
}

/** The part of a name selected when its rename starts: [start, end]. */
export function renameRange(name, folder) {
  if (folder) return [0, name.length];
  const dot = name.lastIndexOf('.');
  return [0, dot > 0 ? dot : name.length];
}

export function sameName(a, b) {
  return a.normalize('NFC') === b.normalize('NFC');
}
