// Key dispatch with real key presses: Ctrl+N runs "win.new" through the
// key map and never reaches the window's menu; with a dialog open it is
// still taken from the menu but runs nothing; a module that handles a key
// first keeps it; "app.menu" from the menu bar opens a window only when the
// key map agrees.
const vl = window.__vl;
const { sleep } = vl.kit;
let runs = 0;
const menuEvents = [];
const orig = console.warn;
console.warn = () => {};
vl.commands.register({ 'win.new': () => { runs += 1; } });
console.warn = orig;
vl.bridge.on('app.menu', (ev) => menuEvents.push(ev));
const keysSeen = [];
window.addEventListener('keydown', (e) => keysSeen.push(e.code), true);
async function press(code, mods = []) {
  const before = keysSeen.length;
  await vl.bridge.call('test.key', { code, mods });
  for (let i = 0; i < 200 && keysSeen.length === before; i++) await sleep(10);
  await sleep(400); // time for a menu key equivalent to come back, if it would
}
const out = {};

await press('KeyN', ['ctrl']);
out.list = { runs, menu: menuEvents.length };

vl.store.update({ overlay: { type: 'dialog', dialogId: 'error', props: {} } });
await press('KeyN', ['ctrl']);
out.dialog = { runs, menu: menuEvents.length };
vl.store.update({ overlay: null });

const input = document.createElement('input');
const bar = document.createElement('div');
bar.id = 'addressbar';
bar.append(input);
document.getElementById('navbar').append(bar);
input.focus();
await press('KeyN', ['ctrl']);
out.address = { runs, region: vl.store.get().focusRegion };
const taker = (e) => { if (e.code === 'KeyN') e.preventDefault(); };
input.addEventListener('keydown', taker);
await press('KeyN', ['ctrl']);
out.moduleTookIt = { runs, menu: menuEvents.length };
input.removeEventListener('keydown', taker);
bar.remove();

const menu = (key, repeat) => vl.bridge.emitLocal({ ev: 'app.menu', action: 'newWindow', key, repeat });
const before = runs;
menu(true, true);
out.menuHeld = runs - before;
menu(true, false);
out.menuKey = runs - before;
menu(false, false);
out.menuItem = runs - before;
vl.store.update({ overlay: { type: 'menu', menuId: 'm', x: 0, y: 0 } });
menu(true, false);
out.menuKeyWithMenuOpen = runs - before;
vl.store.update({ overlay: null });
vl.bridge.emitLocal({ ev: 'app.menu', action: 'other', key: false });
out.otherAction = runs - before;
out.csp = window.__vlCsp;
return JSON.stringify(out);
