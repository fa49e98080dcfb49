// A minimal page for the window smoke tests: it speaks the real bridge
// (window.webkit.messageHandlers.host), records the events and the input
// it receives, and sets window.__ready once "app.init" and "fs.list" have
// been answered.
const host = window.webkit.messageHandlers.host;

async function call(cmd, args = {}) {
  const text = await host.postMessage(JSON.stringify({ v: 1, cmd, args }));
  return JSON.parse(text);
}

window.__call = call;
window.__events = [];
window.__keys = [];
window.__mice = [];
window.__host = { emit(ev) { window.__events.push(ev); } };

window.__blockCodes = [];
addEventListener('keydown', (e) => {
  if (window.__blockCodes.includes(e.code)) e.preventDefault();
  window.__keys.push({ code: e.code, key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey });
});
for (const type of ['mousedown', 'mouseup']) {
  addEventListener(type, (e) => {
    window.__mice.push({ type, x: e.clientX, y: e.clientY, button: e.button, detail: e.detail });
  });
}

const status = document.getElementById('status');
try {
  const init = await call('app.init');
  window.__init = init;
  const home = init.ok ? init.data.home : '/';
  const list = await call('fs.list', { path: home });
  window.__list = list;
  const ul = document.getElementById('entries');
  for (const e of (list.ok ? list.data.entries : []).slice(0, 20)) {
    const li = document.createElement('li');
    li.textContent = e.name;
    ul.append(li);
  }
  status.textContent = `app.init ${init.ok ? 'ok' : init.error.code} · fs.list ${list.ok ? 'ok' : list.error.code}`;
} catch (err) {
  status.textContent = `오류: ${err}`;
  window.__error = String(err);
}
window.__readyAt = Date.now();
window.__ready = true;
