// vostrel-bridge end to end: the real core in test mode behind the line
// protocol, on a fixture made by the program itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Bridge as BridgeProc } from './bridgeproc.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.env.VL_BUILD ?? './build');
const bridgeBin = path.join(build, 'vostrel-bridge');
class Bridge extends BridgeProc {
  constructor(args) {
    super(bridgeBin, args);
  }
}
const vostrelBin = path.join(build, 'vostrel');

let scratch;
let root;

before(() => {
  // Under /tmp itself: the test root must lie strictly inside a temporary folder.
  scratch = mkdtempSync('/tmp/vl-e2e-bridge-');
  root = path.join(scratch, 'root');
  const r = spawnSync(vostrelBin, ['--make-fixture', root], { encoding: 'utf8' });
  assert.equal(r.status, 0, `--make-fixture failed: ${r.stderr}`);
});

after(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('bridge answers requests and shuts down on end of input', { timeout: 60000 }, async () => {
  const b = new Bridge(['--root', root]);

  const unknown = await b.request(1, 'no.such');
  assert.deepEqual(unknown, {
    ok: false,
    error: {
      code: 'E_UNSUPPORTED',
      message: '지원하지 않는 작업입니다.',
      detail: '알 수 없는 명령 "no.such"',
    },
  });

  // The tier "test" is open: the bridge runs the core in test mode.
  const log = await b.request(2, 'test.nativeLog', {});
  assert.equal(log.ok, true, JSON.stringify(log));
  assert.ok(Array.isArray(log.data.calls));

  // A malformed envelope is the core's refusal, spliced in as a reply.
  const broken = await b.send(4, { win: 1, msg: '{"v":1,"cmd":' });
  assert.equal(broken.reply.ok, false);
  assert.equal(broken.reply.error.code, 'E_INVALID_ARG');
  assert.match(broken.reply.error.detail, /^봉투: /);

  // A malformed line is the host's refusal, with the id when it has one.
  const unknownKind = await b.sendLine(5, '{"id":5,"nope":true}');
  assert.equal(typeof unknownKind.error, 'string');
  const notJson = await b.sendLine(null, '{"id":6,');
  assert.equal(notJson.id, null);
  assert.equal(typeof notJson.error, 'string');

  // The page's own files come through the scheme server, byte for byte.
  const page = await b.send(7, { get: 'app://local/index.html' });
  assert.equal(page.status, 200);
  assert.match(page.type, /^text\/html/);
  assert.deepEqual(Buffer.from(page.body64, 'base64'), readFileSync(path.join(repo, 'web/index.html')));

  assert.equal(await b.close(), 0);
  assert.equal(b.stderr.includes('vostrel-bridge:'), false, b.stderr);
});

test('concurrent requests pair with their ids', { timeout: 60000 }, async () => {
  const b = new Bridge(['--root', root]);
  // Each request names itself in its command, so a reply paired with the
  // wrong id shows in its detail.
  const ids = Array.from({ length: 64 }, (_, i) => 100 + i);
  const replies = await Promise.all(
    ids.map((id) => (id % 2 ? b.request(id, `no.such${id}`) : b.request(`s${id}`, 'test.nativeLog', {})))
  );
  replies.forEach((reply, i) => {
    const id = ids[i];
    if (id % 2) {
      assert.equal(reply.error.detail, `알 수 없는 명령 "no.such${id}"`);
    } else {
      assert.equal(reply.ok, true);
    }
  });
  assert.equal(await b.close(), 0);
  assert.equal(b.lines.length, ids.length);
});

test('bridge refuses a root without the marker', { timeout: 60000 }, async () => {
  const bare = mkdtempSync('/tmp/vl-e2e-bare-');
  try {
    const b = new Bridge(['--root', bare]);
    b.proc.stdin.end();
    assert.equal(await b.exited, 2);
    assert.match(b.stderr, /^vostrel-bridge: .*표식/m);
    assert.equal(b.lines.length, 0);
  } finally {
    rmSync(bare, { recursive: true, force: true });
  }
});
