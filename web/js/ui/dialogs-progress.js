// The progress card: follows the job the page heard of first, once it has
// run for half a second, so quick operations never flash a card. It never
// takes the focus and hides while a conflict question is open.
import * as J from '../model/jobs.js';
import { formatBytes, formatCount, formatDuration, formatSpeed } from '../model/format.js';
import { locationLabel } from '../model/pathbar.js';

const ASKS = new Set(['conflict', 'compare', 'folderConflict']);

let expanded = false;

export function mountProgressCard(ctx, overlayEl) {
  const { store, t, iconEl, bridge } = ctx;
  let card = null;
  let timer = 0;

  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };

  function build(jobId) {
    const root = el('div', 'progress-card');
    root.dataset.job = jobId;
    root.setAttribute('role', 'status');
    root.addEventListener('mousedown', (e) => e.preventDefault());
    const small = el('div', 'pc-small');
    const op = el('div', 'pc-op');
    const row = el('div', 'pc-row');
    const big = el('div', 'pc-big');
    const pause = el('button', 'btn-subtle pc-btn pc-pause');
    pause.type = 'button';
    pause.disabled = true;
    pause.dataset.tip = t('dlg.progress.pause');
    pause.append(iconEl('pause', 16));
    const cancel = el('button', 'btn-subtle pc-btn pc-cancel');
    cancel.type = 'button';
    cancel.tabIndex = -1;
    cancel.dataset.tip = t('btn.cancel');
    cancel.append(iconEl('dismiss', 16));
    cancel.addEventListener('click', () => bridge.call('job.cancel', { jobId }).catch(() => {}));
    row.append(big, pause, cancel);
    const bar = el('div', 'pc-bar');
    const fill = el('div', 'pc-fill');
    bar.append(fill);
    const toggle = el('button', 'btn-subtle pc-toggle');
    toggle.type = 'button';
    toggle.tabIndex = -1;
    const details = el('div', 'pc-details');
    toggle.addEventListener('click', () => {
      expanded = !expanded;
      update();
    });
    root.append(small, op, row, bar, toggle, details);
    return { root, jobId, small, op, big, fill, toggle, details };
  }

  function update() {
    if (!card) return;
    const v = store.get().jobs[card.jobId];
    if (!v) return;
    const pct = J.percent(v);
    const title = t('dlg.progress.title', { pct });
    card.small.textContent = title;
    card.big.textContent = title;
    const [key, vals] = J.operationText(v, (p) => locationLabel(store.get(), p));
    card.op.textContent = t(key, vals);
    card.fill.style.setProperty('width', `${pct}%`);
    card.toggle.textContent = expanded ? `${t('btn.less')} ∧` : `${t('btn.more')} ∨`;
    card.details.hidden = !expanded;
    if (!expanded) return;
    const left = J.remaining(v);
    const calc = t('dlg.progress.calculating');
    const lines = [
      ['dlg.progress.name', String(v.current ?? '').slice(String(v.current ?? '').lastIndexOf('/') + 1)],
      ['dlg.progress.remainingTime', v.etaSec > 0 ? formatDuration(v.etaSec) : calc],
      ['dlg.progress.remainingItems', t('dlg.progress.remainingValue', { n: formatCount(left.items), size: formatBytes(left.bytes) })],
      ['dlg.progress.speed', v.bytesPerSec > 0 ? formatSpeed(v.bytesPerSec) : calc],
    ];
    card.details.replaceChildren(...lines.flatMap(([label, value]) => [el('span', 'pc-label', t(label)), el('span', 'pc-value', value)]));
  }

  function sync() {
    clearTimeout(timer);
    const s = store.get();
    const v = J.cardJob(s.jobs);
    if (!v) {
      card?.root.remove();
      card = null;
      return;
    }
    const age = performance.now() - v.startedMs;
    if (age < J.CARD_DELAY_MS) {
      card?.root.remove();
      card = null;
      timer = setTimeout(sync, J.CARD_DELAY_MS - age + 5);
      return;
    }
    if (!card || card.jobId !== v.jobId) {
      card?.root.remove();
      card = build(v.jobId);
      overlayEl.append(card.root);
    }
    const o = s.overlay;
    card.root.hidden = o?.type === 'dialog' && ASKS.has(o.dialogId);
    update();
  }

  store.subscribe((s) => [s.jobs, s.overlay], sync, { eq: (a, b) => a?.[0] === b?.[0] && a?.[1] === b?.[1] });
}
