// The permission guide ("permGuide"): walks the person through granting a
// permission, watches for the grant, and answers the first-time notice.
// Pieces are rebuilt only when their text changes and the buttons are made
// once, so the one-second polling never disturbs focus or a pressed button.
import * as G from '../model/permguide.js';
import * as intro from '../permintro.js';
import { persistSettings } from '../persist.js';

let ctx;
let store;
let open = null; // { st, props, el, parts, timer, probing, offState, offFocus, prevFocus }

const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};

function folderName(st) {
  return ctx.t(`perm.folder.${st.folder ?? 'other'}`);
}

function dispatch(ev) {
  if (!open) return;
  const r = G.step(open.st, ev);
  open.st = r.state;
  for (const fx of r.effects) run(fx);
  if (open) render();
}

async function probe() {
  if (!open || open.probing) return;
  const mine = open;
  mine.probing = true;
  let status;
  try {
    status = await ctx.bridge.call('perm.status', mine.st.path ? { path: mine.st.path } : {});
  } catch {
    status = { fullDisk: 'unknown', access: 'unknown' };
  }
  mine.probing = false;
  if (open === mine) dispatch({ type: 'status', ...status });
}

function run(fx) {
  const { bridge, commands } = ctx;
  switch (fx.type) {
    case 'openSettings':
      bridge.call('perm.openSettings', { pane: fx.pane }).catch((err) => {
        if (open) {
          open.failure = err?.message || ctx.t('err.E_IO');
          render();
        }
      });
      break;
    case 'helper':
      bridge.call('perm.helper', { show: fx.show }).catch(() => {});
      break;
    case 'probe':
      probe();
      break;
    case 'reload':
      commands.run('nav.refresh');
      break;
    case 'proceed':
      intro.answer(true);
      break;
    case 'close':
      close();
      break;
    case 'introChoice': {
      const patch = { permIntroOff: fx.off === true };
      if (fx.choice) patch.permIntro = fx.choice;
      persistSettings(store, bridge, patch);
      break;
    }
    case 'relaunch':
      bridge.call('perm.relaunch').catch((err) => dispatch({ type: 'relaunchFailed', code: err?.code }));
      break;
    default:
      break;
  }
}

function close() {
  if (!open) return;
  const was = open;
  const r = G.step(was.st, { type: 'close' });
  was.st = r.state;
  open = null;
  clearInterval(was.timer);
  was.unwatch?.();
  for (const fx of r.effects) if (fx.type !== 'close') run(fx);
  if (was.props.reason === 'intro') intro.answer(false);
  was.el.remove();
  if (store.get().overlay?.dialogId === 'permGuide') store.update({ overlay: null });
  if (was.prevFocus?.isConnected) was.prevFocus.focus({ preventScroll: true });
}

// Replaces a piece's content only when its key changed.
function piece(name, key, build) {
  const p = open.parts[name];
  if (p.key === key) return;
  p.key = key;
  const focused = p.el.contains(document.activeElement) ? document.activeElement.dataset.action : null;
  p.el.replaceChildren(...build());
  p.el.hidden = p.el.childNodes.length === 0;
  if (focused) (p.el.querySelector(`[data-action="${focused}"]`) ?? open.el.querySelector('.btn.is-accent:not([hidden])'))?.focus();
}

function render() {
  const { st, parts, buttons } = open;
  const { t } = ctx;
  const folder = folderName(st);
  if (st.stage === 'ask') {
    piece('body', `ask\u0000${folder}`, () => [
      el('p', 'pg-text', t('perm.intro.body')),
      el('p', 'pg-muted', st.folder === 'search' ? t('perm.intro.search') : t('perm.intro.folder', { folder })),
    ]);
  } else if (st.stage === 'move') {
    const sub = st.launch?.kind === 'translocated' ? t('perm.move.translocated') : t('perm.move.notInApplications', { path: st.launch?.path ?? '' });
    piece('body', `move\u0000${sub}`, () => [el('p', 'pg-text', t('perm.move.title')), el('p', 'pg-muted', sub)]);
  } else {
    let why;
    if (st.path) why = st.defaultPane === 'filesAndFolders' ? t('perm.why.filesAndFolders', { folder }) : t('perm.why.allFiles');
    else why = st.reason === 'trash' ? t('perm.why.trash') : t('perm.why.help');
    piece('body', `why\u0000${why}`, () => [el('p', 'pg-text', why)]);
  }
  const notes = G.notices(st).map(([key, tone, values]) => [t(key, values), tone]);
  piece('notes', JSON.stringify(notes), () => notes.map(([text, tone]) => el('p', `pg-${tone}`, text)));

  const choice = st.stage !== 'ask' && st.stage !== 'move' && st.stage !== 'granted' && st.defaultPane === 'filesAndFolders';
  piece('choice', choice ? `${st.pane}\u0000${folder}` : '', () => {
    if (!choice) return [];
    const group = el('fieldset', 'pg-radios');
    group.setAttribute('role', 'radiogroup');
    group.append(el('legend', '', t('perm.choice.label')));
    for (const [pane, text] of [['filesAndFolders', t('perm.choice.filesAndFolders', { folder })], ['allFiles', t('perm.choice.allFiles')]]) {
      const label = el('label', 'pg-radio');
      const input = el('input');
      input.type = 'radio';
      input.name = 'pg-pane';
      input.dataset.action = `pane-${pane}`;
      input.checked = st.pane === pane;
      input.addEventListener('change', () => dispatch({ type: 'pane', pane }));
      label.append(input, el('span', '', text));
      group.append(label);
    }
    return [group];
  });

  const steps = st.stage !== 'ask' && st.stage !== 'move' && st.stage !== 'granted'
    ? G.stepKeys(st).map((k) => t(k, { folder })) : [];
  piece('steps', JSON.stringify(steps), () => {
    if (steps.length === 0) return [];
    const ol = el('ol', 'pg-steps');
    for (const s of steps) ol.append(el('li', '', s));
    return [ol];
  });

  const statusKey = G.statusKey(st);
  const statusText = statusKey ? t(statusKey) : '';
  if (parts.status.text.textContent !== statusText) parts.status.text.textContent = statusText;
  parts.status.el.hidden = statusText === '';
  buttons.relaunch.hidden = !G.showRelaunch(st);
  buttons.relaunch.disabled = st.relaunching;

  const error = st.error ? t(st.error) : (open.failure ?? '');
  piece('error', error, () => (error ? [el('p', 'pg-error', error)] : []));

  const ask = st.stage === 'ask';
  parts.off.hidden = !ask;
  buttons.all.hidden = !ask;
  buttons.each.hidden = !ask;
  const granted = st.stage === 'granted';
  buttons.open.hidden = ask || granted || !G.canOpenSettings(st);
  buttons.recheck.hidden = ask || granted;
  buttons.close.hidden = ask;
  const relaunchShown = !buttons.relaunch.hidden;
  buttons.open.classList.toggle('is-accent', st.stage !== 'move' && !relaunchShown);
  buttons.close.classList.toggle('is-accent', granted || st.stage === 'move');
}

function button(text, action, onClick, accent = false) {
  const b = el('button', accent ? 'btn is-accent' : 'btn', text);
  b.type = 'button';
  b.dataset.action = action;
  b.addEventListener('click', onClick);
  return b;
}

function show(props) {
  if (open) close();
  const { t } = ctx;
  const s = store.get();
  const st = G.create({ reason: props.reason, path: props.path ?? null, home: s.env.home, volumes: s.volumes, search: props.search === true });
  const scrim = el('div', 'dialog-scrim');
  const dialog = el('div', 'dialog pg');
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  dialog.dataset.dialog = 'permGuide';
  const body = el('div', 'dialog-body');
  const title = el('h2', 'dialog-title', t('perm.title'));
  const parts = {};
  for (const name of ['body', 'notes', 'choice', 'steps', 'error']) parts[name] = { el: el('div', `pg-part-${name}`), key: null };
  const statusEl = el('p', 'pg-status');
  statusEl.setAttribute('role', 'status');
  statusEl.setAttribute('aria-live', 'polite');
  const statusText = el('span', 'pg-status-text');
  const buttons = {
    relaunch: button(t('perm.btn.relaunch'), 'relaunch', () => dispatch({ type: 'relaunch' }), true),
    all: button(t('perm.intro.all'), 'all', () => dispatch({ type: 'askAll' }), true),
    each: button(t('perm.intro.each'), 'each', () => dispatch({ type: 'askEach' })),
    open: button(t('perm.btn.open'), 'open', () => dispatch({ type: 'openSettings' })),
    recheck: button(t('perm.btn.recheck'), 'recheck', () => dispatch({ type: 'recheck' })),
    close: button(t('perm.btn.close'), 'close', () => close()),
  };
  statusEl.append(statusText, buttons.relaunch);
  parts.status = { el: statusEl, text: statusText };
  const off = el('label', 'pg-off');
  const box = el('input');
  box.type = 'checkbox';
  box.dataset.action = 'off';
  box.addEventListener('change', () => dispatch({ type: 'toggleOff', off: box.checked }));
  off.append(box, el('span', '', t('perm.intro.off')));
  parts.off = off;
  body.append(title, parts.body.el, parts.notes.el, parts.choice.el, parts.steps.el, statusEl, parts.error.el, off);
  const footer = el('div', 'dialog-footer');
  footer.append(buttons.all, buttons.each, buttons.open, buttons.recheck, buttons.close);
  dialog.append(body, footer);
  scrim.append(dialog);
  dialog.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  });
  open = { st, props, el: scrim, parts, buttons, probing: false, failure: null, prevFocus: document.activeElement };
  document.getElementById('overlay').append(scrim);
  render();
  if (st.stage !== 'ask') probe();
  open.timer = setInterval(() => dispatch({ type: 'tick' }), G.POLL_MS);
  open.unwatch = ctx.bridge.on('win.state', (ev) => dispatch({ type: 'focus', focused: ev.focused === true }));
  (footer.querySelector('.btn.is-accent:not([hidden])') ?? footer.querySelector('.btn:not([hidden])'))?.focus();
}

export function mount(c) {
  ctx = c;
  store = c.store;
  intro.mount(c);
  c.commands.register({
    'app.permGuide': (args = {}) => {
      store.update({ overlay: { type: 'dialog', dialogId: 'permGuide', props: { reason: args.reason, path: args.path ?? null, search: args.search === true } } });
    },
  });
  store.subscribe((s) => s.overlay, (o) => {
    if (o?.type === 'dialog' && o.dialogId === 'permGuide') {
      if (!open || open.props !== o.props) show(o.props);
    } else if (open) {
      close();
    }
  });
}
