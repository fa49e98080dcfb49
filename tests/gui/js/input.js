// Synthesised keys and clicks reach the page; a menu key equivalent
// reaches the core and comes back as "app.menu".
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, tries = 100) {
  for (let i = 0; i < tries; i++) {
    if (fn()) return;
    await sleep(50);
  }
  throw new Error('timed out: ' + what + ' keys=' + JSON.stringify(window.__keys) + ' mice=' + JSON.stringify(window.__mice));
}
const ok = (r, what) => { if (!r.ok) throw new Error(what + ': ' + JSON.stringify(r)); };
ok(await window.__call('test.mouse', { type: 'down', x: 120, y: 140, button: 0 }), 'mouse down');
ok(await window.__call('test.mouse', { type: 'up', x: 120, y: 140, button: 0 }), 'mouse up');
await until('click', () => window.__mice.some((m) => m.type === 'mouseup' && Math.abs(m.x - 120) <= 1 && Math.abs(m.y - 140) <= 1));
ok(await window.__call('test.key', { code: 'KeyA' }), 'key a');
await until('KeyA', () => window.__keys.some((k) => k.code === 'KeyA' && k.key === 'a'));
ok(await window.__call('test.key', { code: 'KeyB', mods: ['shift'] }), 'key B');
await until('Shift+KeyB', () => window.__keys.some((k) => k.code === 'KeyB' && k.shift && k.key === 'B'));
ok(await window.__call('test.mouse', { type: 'down', x: 60, y: 70, button: 2 }), 'right down');
ok(await window.__call('test.mouse', { type: 'up', x: 60, y: 70, button: 2 }), 'right up');
await until('right click', () => window.__mice.some((m) => m.type === 'mousedown' && m.button === 2));
// A key the page leaves alone reaches the menu's key equivalent.
ok(await window.__call('test.key', { code: 'KeyN', mods: ['ctrl'] }), 'ctrl+n');
await until('app.menu', () => window.__events.some((e) => e.ev === 'app.menu'));
const menu = window.__events.find((e) => e.ev === 'app.menu');
if (menu.action !== 'newWindow' || menu.key !== true || menu.repeat)
  throw new Error('app.menu: ' + JSON.stringify(menu));
// A key the page takes (preventDefault) never reaches the menu.
window.__blockCodes = ['KeyN'];
const seen = window.__keys.length;
ok(await window.__call('test.key', { code: 'KeyN', mods: ['ctrl'] }), 'ctrl+n taken');
await until('page saw ctrl+n', () => window.__keys.length > seen);
await sleep(500);
if (window.__events.filter((e) => e.ev === 'app.menu').length !== 1)
  throw new Error('the menu took a key the page had taken: ' + JSON.stringify(window.__events));
return 'input ok';
