// Both first requests were answered with well-formed replies, and a
// navigation away from app://local/ is refused.
const env = (r) => r && typeof r.ok === 'boolean' && (r.ok ? 'data' in r : typeof r.error?.code === 'string');
if (window.__error) throw new Error('page: ' + window.__error);
if (!env(window.__init)) throw new Error('app.init reply: ' + JSON.stringify(window.__init));
if (!env(window.__list)) throw new Error('fs.list reply: ' + JSON.stringify(window.__list));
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
