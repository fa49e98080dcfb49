// The first requests were answered by the real core, and a
// navigation away from app://local/ is refused.
const env = (r) => r && typeof r.ok === 'boolean' && (r.ok ? 'data' in r : typeof r.error?.code === 'string');
if (window.__error) throw new Error('page: ' + window.__error);
// The first window's page learns its id and the test root, and lists the
// root's marker file: the real core answered through the real host.
const init = window.__init;
if (!env(init) || !init.ok || init.data.winId !== 1 || !init.data.testMode)
  throw new Error('app.init reply: ' + JSON.stringify(init));
const list = window.__list;
if (!env(list) || !list.ok || !list.data.entries.some((e) => e.name === '.vostrel-fixture'))
  throw new Error('fs.list reply: ' + JSON.stringify(list).slice(0, 400));
const bad = await window.__call('no.such', {});
if (bad.ok !== false || bad.error.code !== 'E_UNSUPPORTED') throw new Error('unknown command: ' + JSON.stringify(bad));
let refused = '';
try {
  await window.webkit.messageHandlers.host.postMessage({ v: 1, cmd: 'app.init' });
} catch (e) {
  refused = String(e && e.message ? e.message : e);
}
if (!refused.includes('bad message')) throw new Error('an object message was not refused: ' + refused);
const before = location.href;
location.href = 'https://example.invalid/';
await new Promise((r) => setTimeout(r, 500));
if (location.href !== before || !window.__ready) throw new Error('navigated to ' + location.href);
return 'bridge ok';
