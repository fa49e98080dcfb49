// Tab and Shift+Tab between the window's regions (and, while a menu or
// dialog is open, among its controls). An element counts only when it
// exists, is enabled and has a box, so regions not drawn are passed over.

const CYCLE = [
  ['tabs', () => pick('#tabstrip [tabindex="0"]') ?? pick('#tabstrip .tab.is-active')],
  ['navbtns', () => pick('#navbar [tabindex="0"]', (el) => !el.closest('#addressbar, #searchbox'))],
  ['address', () => pick('#addressbar input') ?? pick('#addressbar [tabindex="0"]')],
  ['search', () => pick('#searchbox input')],
  ['commandbar', () => pick('#commandbar [tabindex="0"]')],
  ['navpane', () => pick('#navpane [tabindex="0"]')],
  ['list', () => pick('#content textarea.fl-input') ?? pick('#content [tabindex="0"]', (el) => !el.matches('button'))],
  ['listaction', (dir) => messageButtons().at(dir < 0 ? -1 : 0) ?? null],
  ['details', () => (document.getElementById('body')?.dataset.details === 'on' ? pick('#detailspane [tabindex="0"]') : null)],
  ['statusbar', () => pick('#statusbar [tabindex="0"]')],
];

function counts(el) {
  return Boolean(el) && !el.disabled && el.getClientRects().length > 0;
}

function pick(selector, also = () => true) {
  for (const el of document.querySelectorAll(selector)) if (also(el) && counts(el)) return el;
  return null;
}

function messageButtons() {
  return [...document.querySelectorAll('#content .fl-state button, #content .state-message button, #content .message-buttons button')]
    .filter(counts);
}

function modalControls(overlay) {
  const surface = overlay.querySelector('.dialog, [role="dialog"], [role="alertdialog"]')
    ?? overlay.querySelector('.menu, [role="menu"]');
  if (!surface) return [];
  return [...surface.querySelectorAll('button, input, textarea, [tabindex="0"]')].filter(counts);
}

/** Moves the focus one region (or one control of a menu or dialog) on; `dir` is 1 or -1. */
export function cycleFocus(store, dir) {
  const state = store.get();
  if (state.overlay) {
    const controls = modalControls(document.getElementById('overlay'));
    if (controls.length === 0) return;
    const at = controls.indexOf(document.activeElement);
    const next = at < 0 ? (dir > 0 ? 0 : controls.length - 1) : (at + dir + controls.length) % controls.length;
    controls[next].focus();
    return;
  }
  const region = state.focusRegion === 'rename' ? 'list' : state.focusRegion;
  if (region === 'listaction') {
    const buttons = messageButtons();
    const at = buttons.indexOf(document.activeElement);
    if (at >= 0 && buttons[at + dir]) {
      buttons[at + dir].focus();
      return;
    }
  }
  let from = CYCLE.findIndex(([name]) => name === region);
  if (from < 0) from = CYCLE.findIndex(([name]) => name === 'list');
  for (let k = 1; k <= CYCLE.length; k += 1) {
    const [name, find] = CYCLE[(from + dir * k + CYCLE.length * 2) % CYCLE.length];
    const el = find(dir);
    if (!el) continue;
    el.focus({ preventScroll: true });
    if (store.get().focusRegion !== name) store.update({ focusRegion: name });
    return;
  }
}
