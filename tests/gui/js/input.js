// Synthesised keys and clicks reach the page.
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
return 'input ok';
