// Key presses to commands, by focus region. Keys are physical codes (the
// event's `code`), so Option combinations that change the typed character
// still match. "Mod" is both Command and Control: on Linux the Control
// bindings are the ones a person reaches, since Super never sets metaKey.

const ARROWS = [['ArrowUp', 'up'], ['ArrowDown', 'down'], ['ArrowLeft', 'left'], ['ArrowRight', 'right']];
const VIEW_COMMANDS = ['view.xl', 'view.large', 'view.medium', 'view.small', 'view.list',
  'view.details', 'view.tiles', 'view.content'];

function b(scope, keys, command, flags = {}) {
  return { scope, keys: Array.isArray(keys) ? keys : [keys], command, ...flags };
}

const LIST = [
  b('list', 'F2', 'file.rename'),
  b('list', ['Delete', 'Mod+Backspace', 'Ctrl+KeyD'], 'file.trash', { repeat: false }),
  b('list', ['Shift+Delete', 'Mod+Option+Backspace'], 'file.delete', { repeat: false }),
  b('list', 'Mod+KeyC', 'file.copy'),
  b('list', 'Mod+KeyX', 'file.cut'),
  b('list', 'Mod+KeyV', 'file.paste', { repeat: false }),
  b('list', 'Mod+KeyA', 'select.all'),
  b('list', 'Enter', 'file.open', { repeat: false }),
  b('list', ['Option+Enter', 'Mod+KeyI'], 'file.properties'),
  b('list', 'Shift+F10', 'list.contextMenu'),
  ...ARROWS.map(([code, dir]) => b('list', code, 'list.move', { args: { dir } })),
  ...ARROWS.map(([code, dir]) => b('list', `Shift+${code}`, 'list.extend', { args: { dir } })),
  ...ARROWS.map(([code, dir]) => b('list', `Cmd+Option+${code}`, 'list.focusOnly', { args: { dir } })),
  b('list', 'Space', 'list.toggle', { notWhileTypeahead: true }),
  b('list', 'Home', 'list.home'),
  b('list', 'End', 'list.end'),
  b('list', 'PageUp', 'list.pageUp'),
  b('list', 'PageDown', 'list.pageDown'),
];

const NAVPANE = [
  b('navpane', 'ArrowLeft', 'navpane.collapse'),
  b('navpane', 'ArrowRight', 'navpane.expand'),
  b('navpane', 'ArrowUp', 'navpane.move', { args: { dir: 'up' } }),
  b('navpane', 'ArrowDown', 'navpane.move', { args: { dir: 'down' } }),
  b('navpane', ['Enter', 'Space'], 'navpane.activate', { repeat: false }),
  b('navpane', 'Option+Shift+ArrowUp', 'navpane.pinMove', { args: { dir: 'up' } }),
  b('navpane', 'Option+Shift+ArrowDown', 'navpane.pinMove', { args: { dir: 'down' } }),
];

const DIGITS = [1, 2, 3, 4, 5, 6, 7, 8, 9];

const GLOBAL = [
  b('global', 'Mod+KeyZ', 'file.undo', { repeat: false, tier: 'P2' }),
  b('global', ['Option+ArrowLeft', 'Mod+BracketLeft', 'Backspace'], 'nav.back'),
  b('global', ['Option+ArrowRight', 'Mod+BracketRight'], 'nav.forward'),
  b('global', ['Option+ArrowUp', 'Cmd+ArrowUp'], 'nav.up'),
  b('global', ['F5', 'Mod+KeyR'], 'nav.refresh', { inInput: true }),
  b('global', ['Mod+KeyL', 'F4'], 'nav.editAddress', { inInput: true }),
  b('global', 'Option+KeyD', 'nav.editAddress'),
  b('global', ['Mod+KeyF', 'Mod+KeyE', 'F3'], 'nav.focusSearch', { inInput: true }),
  b('global', 'Mod+KeyT', 'tab.new', { inInput: true }),
  b('global', 'Mod+KeyW', 'tab.close', { inInput: true }),
  b('global', 'Mod+KeyN', 'win.new', { inInput: true, repeat: false }),
  b('global', 'Control+Tab', 'tab.next', { inInput: true }),
  b('global', 'Control+Shift+Tab', 'tab.prev', { inInput: true }),
  ...DIGITS.map((n) => b('global', [`Cmd+Digit${n}`, `Control+Digit${n}`], 'tab.select',
    { args: { n }, inInput: true })),
  b('global', 'Mod+Shift+KeyN', 'file.newFolder', { inInput: true }),
  b('global', 'Option+Shift+KeyP', 'view.toggleDetailsPane'),
  ...VIEW_COMMANDS.map((command, i) => b('global', `Control+Shift+Digit${i + 1}`, command,
    { inInput: true, ...(command === 'view.list' ? { tier: 'P2' } : {}) })),
  b('global', 'Tab', 'focus.next', { inInput: true, inModal: true }),
  b('global', 'Shift+Tab', 'focus.prev', { inInput: true, inModal: true }),
  b('global', 'Escape', 'ui.escape', { inInput: true, inModal: true }),
  b('global', 'F6', 'focus.cycle', { inInput: true, tier: 'P2' }),
  b('global', 'Shift+F6', 'focus.cycleBack', { inInput: true, tier: 'P2' }),
];

export const KEYMAP = Object.freeze([...LIST, ...NAVPANE, ...GLOBAL].map((r) => Object.freeze(r)));

/** Keys the system keeps for itself. */
export const RESERVED = Object.freeze([
  'Ctrl+ArrowUp', 'Ctrl+ArrowDown', 'Ctrl+ArrowLeft', 'Ctrl+ArrowRight',
  'Ctrl+Space', 'Ctrl+Alt+Space', 'Meta+Space', 'Meta+Alt+Space',
  'Meta+Shift+Digit3', 'Meta+Shift+Digit4', 'Meta+Shift+Digit5',
  'Meta+Tab', 'Meta+Backquote',
]);

/**
 * Keys the window's own menu takes. The last two are the Linux window's
 * accelerators for quitting and minimizing.
 */
export const APP_MENU_KEYS = Object.freeze([
  'Meta+KeyQ', 'Meta+KeyH', 'Meta+Alt+KeyH', 'Meta+KeyM',
  'Ctrl+KeyQ', 'Ctrl+KeyM',
]);

/**
 * Menu key equivalents the page handles itself (new window). On Linux the
 * window's accelerator for it is Control-N, so both are kept from the menu.
 */
export const WEB_KEY_EQUIVALENTS = Object.freeze(['Meta+KeyN', 'Ctrl+KeyN']);

/** Bindings never shown as a command's shortcut. */
export const SECONDARY_ONLY = Object.freeze(DIGITS.map((n) => `Ctrl+Digit${n}`));

/** Not bound yet. */
export const LATER = Object.freeze(['F11', 'Meta+KeyY', 'Ctrl+KeyY', 'Alt+KeyP']);

const MODIFIER_ORDER = ['Meta', 'Ctrl', 'Alt', 'Shift'];
const MODIFIER_NAMES = new Map([
  ['Meta', ['Meta']], ['Cmd', ['Meta']],
  ['Ctrl', ['Ctrl']], ['Control', ['Ctrl']],
  ['Alt', ['Alt']], ['Option', ['Alt']],
  ['Shift', ['Shift']],
]);
const INPUT_REGIONS = new Set(['address', 'search', 'rename']);
const MODAL_REGIONS = new Set(['menu', 'dialog']);

function comboString(mods, code) {
  return [...MODIFIER_ORDER.filter((m) => mods.has(m)), code].join('+');
}

/** Combination strings of a key such as "Mod+Shift+KeyN"; "Mod" gives two (Meta first). */
export function expandKey(keyText) {
  const parts = String(keyText).split('+');
  const code = parts.pop();
  if (!code) throw new Error(`keymap: no key in "${keyText}"`);
  const fixed = new Set();
  let mod = false;
  for (const name of parts) {
    if (name === 'Mod') {
      mod = true;
      continue;
    }
    const canonical = MODIFIER_NAMES.get(name);
    if (!canonical) throw new Error(`keymap: unknown modifier "${name}" in "${keyText}"`);
    fixed.add(canonical[0]);
  }
  if (!mod) return [comboString(fixed, code)];
  return ['Meta', 'Ctrl'].map((m) => comboString(new Set([...fixed, m]), code));
}

function expandAll(table) {
  const out = [];
  const seen = new Map();
  for (const rec of table) {
    for (const key of rec.keys) {
      for (const combo of expandKey(key)) {
        const id = `${rec.scope} ${combo}`;
        if (seen.has(id)) {
          throw new Error(`keymap: ${combo} bound twice in ${rec.scope} (${seen.get(id)}, ${rec.command})`);
        }
        seen.set(id, rec.command);
        out.push(Object.freeze({
          combo,
          key,
          command: rec.command,
          args: rec.args ?? null,
          scope: rec.scope,
          tier: rec.tier ?? 'P1',
          repeat: rec.repeat !== false,
          inInput: rec.inInput === true,
          inModal: rec.inModal === true,
          notWhileTypeahead: rec.notWhileTypeahead === true,
          secondary: SECONDARY_ONLY.includes(combo),
        }));
      }
    }
  }
  return Object.freeze(out);
}

export const BINDINGS = expandAll(KEYMAP);

const BY_SCOPE = new Map([['list', new Map()], ['navpane', new Map()], ['global', new Map()]]);
for (const binding of BINDINGS) BY_SCOPE.get(binding.scope).set(binding.combo, binding);

/** Canonical combination string of a key event ('' without a physical code). */
export function comboOf(event) {
  if (!event?.code) return '';
  const mods = new Set();
  if (event.metaKey) mods.add('Meta');
  if (event.ctrlKey) mods.add('Ctrl');
  if (event.altKey) mods.add('Alt');
  if (event.shiftKey) mods.add('Shift');
  return comboString(mods, event.code);
}

function composing(event) {
  return event.isComposing === true || event.keyCode === 229;
}

/**
 * The binding a key press triggers in a focus region, or null. Options:
 * `typeahead` (the list's type-ahead is active).
 */
export function matchBinding(event, region, options = {}) {
  if (!event || composing(event) || !event.code) return null;
  const combo = comboOf(event);
  let found = null;
  if (MODAL_REGIONS.has(region)) {
    const g = BY_SCOPE.get('global').get(combo);
    found = g && g.inModal ? g : null;
  } else {
    if (region === 'list' || region === 'navpane') found = BY_SCOPE.get(region).get(combo) ?? null;
    if (!found) {
      const g = BY_SCOPE.get('global').get(combo);
      found = g && (!INPUT_REGIONS.has(region) || g.inInput) ? g : null;
    }
  }
  if (!found) return null;
  if (event.repeat && !found.repeat) return null;
  if (found.notWhileTypeahead && options.typeahead) return null;
  return found;
}

export function match(event, region, options) {
  return matchBinding(event, region, options)?.command ?? null;
}

/** Whether the shell keeps this key from the window's menu. */
export function swallowUnmatched(event) {
  if (!event || composing(event)) return false;
  return WEB_KEY_EQUIVALENTS.includes(comboOf(event));
}

// Labels name the keys a Linux user presses: Super never reaches the page,
// so bindings that need Command are never shown, "Mod" shows as Ctrl, and
// Ctrl+digit (kept back on a Mac for switching desktops) is the tab key.
const MODIFIER_LABELS = [['Ctrl', 'Ctrl'], ['Alt', 'Alt'], ['Shift', 'Shift']];
const KEY_LABELS = {
  ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓',
  Backspace: 'Backspace', Delete: 'Delete', Escape: 'Esc', Enter: 'Enter',
  BracketLeft: '[', BracketRight: ']', Space: 'Space',
};

function keyLabel(code) {
  if (KEY_LABELS[code]) return KEY_LABELS[code];
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit\d$/.test(code)) return code.slice(5);
  return code;
}

/** A command's first binding a person can press, as "Ctrl+Shift+N"; '' when none. */
export function shortcutLabel(command) {
  const binding = BINDINGS.find((x) => x.command === command && !x.combo.includes('Meta'));
  if (!binding) return '';
  const parts = binding.combo.split('+');
  const code = parts.pop();
  const mods = new Set(parts);
  return [...MODIFIER_LABELS.filter(([m]) => mods.has(m)).map(([, label]) => label), keyLabel(code)].join('+');
}
