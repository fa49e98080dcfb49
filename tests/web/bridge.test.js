// The bridge client against a stand-in host message handler: reply
// handling, failure texts and event fan-out.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';

let respond = async () => '{"ok":true}';
const sent = [];
let bridge;

before(async () => {
  globalThis.window = globalThis;
  globalThis.location = { protocol: 'app:', search: '' };
  globalThis.webkit = {
    messageHandlers: {
      host: {
        postMessage: (text) => {
          sent.push(JSON.parse(text));
          return respond(text);
        },
      },
    },
  };
  bridge = await import('../../web/js/bridge.js');
});

test('init prepares one transport and call initialises first', async () => {
  respond = async () => '{"ok":true,"data":{"a":1}}';
  assert.deepEqual(await bridge.call('app.init'), { a: 1 });
  assert.equal(bridge.init(), bridge.init());
  assert.equal(bridge.isMock(), false);
  assert.deepEqual(sent.at(-1), { v: 1, cmd: 'app.init', args: {} });
});

test('replies and failures', async () => {
  const cases = [
    ['ok without data', async () => '{"ok":true}', { data: {} }],
    ['a reply that is already a record', async () => ({ ok: true, data: [1] }), { data: [1] }],
    ['ok false without error', async () => '{"ok":false}',
      { code: 'E_IO', message: '작업을 완료하지 못했습니다.' }],
    ['error without a message', async () => '{"ok":false,"error":{"code":"E_NOT_FOUND","message":""}}',
      { code: 'E_NOT_FOUND', message: '항목을 찾을 수 없습니다.' }],
    ['error with an unknown code and no message', async () => '{"ok":false,"error":{"code":"E_NEW"}}',
      { code: 'E_NEW', message: 'err.E_NEW' }],
    ['error with message, path and detail',
      async () => '{"ok":false,"error":{"code":"E_EXISTS","message":"있음","path":"/r/a","detail":"d"}}',
      { code: 'E_EXISTS', message: '있음', path: '/r/a', detail: 'd' }],
    ['ok that is not exactly true', async () => '{"ok":1,"data":{}}', { code: 'E_IO' }],
    ['reply that is not JSON', async () => '<html>', { code: 'E_IO', detail: 'bad response json' }],
    ['reply that is not a record', async () => '[1]', { code: 'E_IO', detail: 'empty response' }],
    ['empty reply', async () => null, { code: 'E_IO', detail: 'empty response' }],
    ['transport failure', async () => { throw new Error('gone'); },
      { code: 'E_IO', message: '작업을 완료하지 못했습니다.', detail: 'gone' }],
  ];
  for (const [what, reply, want] of cases) {
    respond = reply;
    if ('data' in want) {
      assert.deepEqual(await bridge.call('x.y', { a: 1 }), want.data, what);
      continue;
    }
    const err = await bridge.call('x.y').then(() => null, (e) => e);
    assert.ok(err instanceof bridge.HostError, what);
    assert.equal(err.name, 'HostError', what);
    for (const [k, v] of Object.entries(want)) assert.equal(err[k], v, `${what}: ${k}`);
    const rec = err.toErr();
    assert.deepEqual(Object.keys(rec).sort(), ['code', 'message', ...('path' in want ? ['path'] : []),
      ...('detail' in want ? ['detail'] : [])].sort(), what);
  }
});

test('events: text or record, named listeners before "*", faults isolated', (t) => {
  t.mock.method(console, 'error', () => {});
  const got = [];
  const offAll = bridge.on('*', (ev) => got.push(`*:${ev.ev}`));
  const offA = bridge.on('a', () => {
    throw new Error('listener');
  });
  const offA2 = bridge.on('a', (ev) => {
    got.push(`a:${ev.n}`);
    bridge.on('a', () => got.push('added during delivery'));
  });
  assert.ok(Object.isFrozen(window.__host));
  window.__host.emit('{"ev":"a","n":1}');
  window.__host.emit({ ev: 'b' });
  for (const junk of ['{not json', '{"n":1}', '{"ev":3}', '[1]', null, 7]) window.__host.emit(junk);
  assert.deepEqual(got, ['a:1', '*:a', '*:b']);
  assert.equal(console.error.mock.callCount(), 1);
  offAll();
  offA();
  offA2();
  got.length = 0;
  bridge.emitLocal({ ev: 'a', n: 2 });
  assert.deepEqual(got, ['added during delivery']);
});
