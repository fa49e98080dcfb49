// Global input: the keyboard-modality marker from real key and pointer
// input, focus regions, blocked browser defaults and the click-sequence
// guard between the page and an overlay surface.
const vl = window.__vl;
const { until } = vl.kit;
const app = document.getElementById('app');
const $ = (id) => document.getElementById(id);
const out = {};

// Keyboard modality: a key press marks it, a pointer press clears it.
await vl.bridge.call('test.key', { code: 'KeyQ' });
await until('marker set', () => app.classList.contains('kbd-modality'));
out.afterKey = true;
const sb = $('statusbar').getBoundingClientRect();
await vl.bridge.call('test.mouse', { type: 'down', x: sb.left + 300, y: sb.top + 10, button: 0 });
await vl.bridge.call('test.mouse', { type: 'up', x: sb.left + 300, y: sb.top + 10, button: 0 });
await until('marker cleared', () => !app.classList.contains('kbd-modality'));
out.afterPointer = true;

// Focus regions recorded from real focus changes (with the details pane
// shown, which also lays the body out again).
vl.store.updateSettings({ detailsOpen: true });
await until('details pane shown', () => document.getElementById('body').dataset.details === 'on');
out.detailsWidth = Math.round($('detailspane').getBoundingClientRect().width);
const probe = (parent, tag = 'div', setup = () => {}) => {
  const el = document.createElement(tag);
  el.tabIndex = -1;
  setup(el);
  parent.append(el);
  return el;
};
const addr = probe($('navbar'), 'div', (el) => { el.id = 'addressbar'; });
const search = probe($('navbar'), 'div', (el) => { el.id = 'searchbox'; });
const msg = probe($('content'), 'div', (el) => { el.className = 'state-message'; });
const regions = [
  ['tabs', probe($('tabstrip'))],
  ['address', probe(addr, 'input')],
  ['search', probe(search, 'input')],
  ['navbtns', probe($('navbar'), 'button')],
  ['commandbar', probe($('commandbar'), 'button')],
  ['navpane', probe($('navpane'))],
  ['details', probe($('detailspane'))],
  ['statusbar', probe($('statusbar'))],
  ['listaction', probe(msg, 'button')],
  ['rename', probe($('content'), 'input')],
  ['list', probe($('content'), 'textarea', (el) => { el.className = 'fl-input'; })],
  ['list', probe($('content'))],
];
out.regions = regions.map(([want, el]) => {
  el.focus();
  return [want, vl.store.get().focusRegion];
});
document.activeElement.blur();
vl.store.updateSettings({ detailsOpen: false });
for (const [, el] of regions) el.remove();
addr.remove();
search.remove();
msg.remove();

// Browser defaults the page never lets happen.
const fire = (el, type, init = {}) => !el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init }));
let moduleSawMenu = false;
const offMenu = (e) => { moduleSawMenu = true; };
window.addEventListener('contextmenu', offMenu);
out.contextMenuPrevented = fire($('content'), 'contextmenu');
out.moduleSawMenu = moduleSawMenu;
window.removeEventListener('contextmenu', offMenu);
const link = document.createElement('a');
link.href = '#elsewhere';
link.textContent = 'x';
$('content').append(link);
out.linkPrevented = fire(link, 'click');
out.hash = location.hash;
link.remove();
const dragOf = (draggable) => {
  const el = document.createElement('div');
  if (draggable) el.draggable = true;
  $('content').append(el);
  const prevented = !el.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true }));
  el.remove();
  return prevented;
};
out.dragPlainPrevented = dragOf(false);
out.dragMarkedPrevented = dragOf(true);

// Click sequences: a menu that closes on the first press must not hand the
// second press of a double click to the list below.
const overlay = $('overlay');
const listGot = [];
const target = $('content');
const record = (e) => listGot.push(`${e.type}:${e.detail}`);
for (const type of ['mousedown', 'mouseup', 'click', 'dblclick']) target.addEventListener(type, record);
const click = (el, detail) => {
  for (const type of ['mousedown', 'mouseup', 'click']) fire(el, type, { detail });
  if (detail === 2) fire(el, 'dblclick', { detail });
};
const menu = document.createElement('div');
menu.className = 'menu';
overlay.append(menu);
click(menu, 1);
menu.remove();
click(target, 2);
out.closedMenuThenList = listGot.splice(0);
click(target, 1);
click(target, 2);
out.doubleClickOnList = listGot.splice(0);
const dialog = document.createElement('div');
dialog.className = 'dialog';
click(target, 1);
overlay.append(dialog);
const dialogGot = [];
dialog.addEventListener('mousedown', (e) => dialogGot.push(e.detail));
click(dialog, 2);
out.dialogOpenedAfterFirst = dialogGot;
click(dialog, 1);
click(dialog, 2);
out.doubleClickInDialog = dialogGot.splice(0);
dialog.remove();
for (const type of ['mousedown', 'mouseup', 'click', 'dblclick']) target.removeEventListener(type, record);

out.csp = window.__vlCsp;
return JSON.stringify(out);
