// Status bar: counts and selection of the active tab, the transient notice,
// and the two view buttons on the right.
import { statusTexts } from '../model/counts.js';
import * as fmt from '../model/format.js';

export const NOTICE_MS = 8000;

const el = (tag, cls) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  return e;
};

export function mount({ store, commands, t, iconEl }) {
  const bar = document.getElementById('statusbar');
  const left = el('div', 'sb-left');
  const right = el('div', 'sb-right');
  right.setAttribute('role', 'group');
  bar.replaceChildren(left, right);

  let noticeTimer = 0;
  const noticeText = () => {
    const n = store.get().notice;
    return n && typeof n.text === 'string' && n.text !== '' ? n.text : '';
  };
  // The wait restarts with every new notice record.
  store.subscribe((s) => s.notice ?? null, (n) => {
    clearTimeout(noticeTimer);
    if (!n) return;
    const wait = Math.max(0, (Number(n.ms) || Date.now()) + NOTICE_MS - Date.now());
    noticeTimer = setTimeout(() => {
      if (store.get().notice === n) store.update({ notice: null });
    }, wait);
  });

  let lastTexts = '';
  const drawLeft = () => {
    const s = store.get();
    const texts = statusTexts(s, store.tab(), t, fmt);
    const notice = noticeText();
    if (notice) texts.push(notice);
    const key = texts.join('\u0000') + (notice ? '\u0001' : '');
    if (key === lastTexts) return;
    lastTexts = key;
    const parts = [];
    texts.forEach((text, i) => {
      if (i > 0) parts.push(el('span', 'sb-sep'));
      const seg = el('span', 'sb-seg');
      if (notice && i === texts.length - 1) seg.classList.add('sb-notice');
      seg.textContent = text;
      parts.push(seg);
    });
    left.replaceChildren(...parts);
  };
  store.subscribe((s) => s, drawLeft, { immediate: true });

  const buttons = [
    { cmd: 'view.details', view: 'details', icon: 'text_bullet_list_ltr', label: 'view.details', tip: 'sb.detailsTip' },
    { cmd: 'view.large', view: 'large', icon: 'grid', label: 'view.large', tip: 'sb.largeTip' },
  ].map((b) => {
    const btn = el('button', 'sb-view btn-subtle');
    btn.type = 'button';
    btn.tabIndex = b.view === 'details' ? 0 : -1;
    btn.dataset.view = b.view;
    btn.dataset.tip = t(b.tip);
    btn.setAttribute('aria-label', t(b.label));
    btn.append(iconEl(b.icon, 16));
    btn.addEventListener('click', () => commands.run(b.cmd));
    right.append(btn);
    return { ...b, btn };
  });
  right.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    const at = buttons.findIndex((b) => b.btn === document.activeElement);
    if (at < 0) return;
    e.preventDefault();
    const next = buttons[(at + (e.key === 'ArrowRight' ? 1 : -1) + buttons.length) % buttons.length];
    for (const b of buttons) b.btn.tabIndex = b === next ? 0 : -1;
    next.btn.focus();
  });
  const drawRight = () => {
    const s = store.get();
    const view = store.tab()?.view ?? s.settings.view;
    for (const b of buttons) {
      const on = view === b.view;
      b.btn.classList.toggle('is-pressed', on);
      b.btn.setAttribute('aria-pressed', String(on));
      const enabled = commands.isEnabled(b.cmd, s, {});
      b.btn.disabled = !enabled;
      b.btn.classList.toggle('is-disabled', !enabled);
    }
  };
  store.subscribe((s) => s, drawRight, { immediate: true });
  commands.onRegister(drawRight);
}
