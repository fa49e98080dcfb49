// A process killed outright (kill -9) in the middle of a job loses nothing:
// no partial file under a final name, every moved or trashed item in one of
// its two places, and the next start on the same data folder removes the
// temporary items the killed job left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
  writeSync,
  closeSync,
} from 'node:fs';
import path from 'node:path';
import { Bridge } from './bridgeproc.mjs';

const build = path.resolve(process.env.VL_BUILD ?? './build');
const bridgeBin = path.join(build, 'vostrel-bridge');
const vostrelBin = path.join(build, 'vostrel');
const tempMarker = '.vl-part-';

let scratch;
let root;
let data;

before(() => {
  scratch = mkdtempSync('/tmp/vl-e2e-crash-');
  root = path.join(scratch, 'root');
  data = path.join(scratch, 'data');
  const r = spawnSync(vostrelBin, ['--make-fixture', root], { encoding: 'utf8' });
  assert.equal(r.status, 0, `--make-fixture failed: ${r.stderr}`);
});

after(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const start = () => new Bridge(bridgeBin, ['--root', root, '--data-dir', data]);

function ref(p) {
  const st = lstatSync(p, { bigint: true });
  return { path: p, id: `${st.dev}:${st.ino}` };
}

// Every path below dir (links not followed).
function walk(dir, out = []) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    out.push(p);
    if (e.isDirectory()) walk(p, out);
  }
  return out;
}
const temps = (dir) => walk(dir).filter((p) => path.basename(p).startsWith(tempMarker));
const journals = () =>
  existsSync(path.join(data, 'temp-journal'))
    ? readdirSync(path.join(data, 'temp-journal')).filter((n) => n.endsWith('.journal'))
    : [];

async function kill(b) {
  b.proc.kill('SIGKILL');
  await b.exited;
}

// The next start plays back what the killed process left, before it serves.
async function restart() {
  const b = start();
  const r = await b.request('after', 'test.nativeLog', {});
  assert.equal(r.ok, true, JSON.stringify(r));
  assert.equal(await b.close(), 0, b.stderr);
}

test('a copy killed inside a large file: no partial final file, its temporary item gone at the next start', { timeout: 60000 }, async () => {
  const src = path.join(root, 'kill-copy-src');
  const dst = path.join(root, 'kill-copy-dst');
  mkdirSync(src);
  mkdirSync(dst);
  const big = path.join(src, 'big.bin');
  const mib = 1 << 20;
  const size = 256 * mib;
  const fd = openSync(big, 'w');
  for (let i = 0; i < size / mib; i++) writeSync(fd, Buffer.alloc(mib, 97 + (i % 26)));
  closeSync(fd);

  const b = start();
  // The copy goes in chunks through memory, so the temporary file grows
  // visibly; it is caught in the middle and the process killed at once.
  assert.deepEqual(await b.send(1, { faults: { NoClone: true } }), { id: 1, ok: true });
  const reply = await b.request(2, 'ops.transfer', { mode: 'copy', sources: [ref(big)], destDir: dst });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  let partial;
  for (let spins = 0; !partial; spins++) {
    assert.ok(spins < 5e6, 'the copy never showed a partial temporary file');
    partial = readdirSync(dst).find((n) => {
      if (!n.startsWith(tempMarker)) return false;
      const s = statSync(path.join(dst, n), { throwIfNoEntry: false })?.size ?? 0;
      return s > 0 && s < size;
    });
  }
  b.proc.kill('SIGKILL');
  await b.exited;

  assert.ok(existsSync(path.join(dst, partial)), 'killed after the copy had ended');
  assert.equal(existsSync(path.join(dst, 'big.bin')), false);
  assert.equal(journals().length, 1);

  await restart();
  assert.deepEqual(readdirSync(dst), []);
  assert.deepEqual(journals(), []);
  assert.equal(statSync(big).size, size);
});

test('a move across volumes killed mid-tree: every source kept or complete at the destination', { timeout: 60000 }, async () => {
  const src = path.join(root, 'kill-move-src');
  const dst = path.join(root, 'kill-move-dst');
  const files = new Map(); // path below the tree → content
  for (let d = 0; d < 4; d++) {
    mkdirSync(path.join(src, 'tree', `d${d}`), { recursive: true });
    for (let f = 0; f < 40; f++) {
      const rel = path.join(`d${d}`, d === 2 && f === 20 ? 'hold-here.txt' : `f${f}.txt`);
      const content = `${rel}\n`.repeat(200 + f);
      writeFileSync(path.join(src, 'tree', rel), content);
      files.set(rel, content);
    }
  }
  mkdirSync(dst);

  const b = start();
  // Only one file system is reachable inside the test root: the fault set
  // makes the sources count as on another volume, so the move copies and
  // removes each source once its copy is in place.
  const held = b.waitFor((m) => m.paused?.name === 'hold-here.txt');
  const faults = { CrossVolume: true, PauseBeforeItem: 'hold-here.txt' };
  assert.deepEqual(await b.send(1, { faults }), { id: 1, ok: true });
  const reply = await b.request(2, 'ops.transfer', {
    mode: 'move',
    sources: [ref(path.join(src, 'tree'))],
    destDir: dst,
  });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  await held;
  await kill(b);

  const check = () => {
    let placed = 0;
    for (const [rel, content] of files) {
      const from = path.join(src, 'tree', rel);
      const to = path.join(dst, 'tree', rel);
      const atSource = existsSync(from);
      const atDest = existsSync(to);
      assert.ok(atSource || atDest, `${rel} is in neither place`);
      if (atSource) assert.equal(readFileSync(from, 'utf8'), content, rel);
      if (atDest) assert.equal(readFileSync(to, 'utf8'), content, rel);
      if (atDest) placed++;
    }
    return placed;
  };
  const placed = check();
  assert.ok(placed > 0 && placed < files.size, `killed mid-tree: ${placed} of ${files.size} placed`);

  await restart();
  assert.equal(check(), placed);
  assert.deepEqual(temps(dst), []);
  assert.deepEqual(journals(), []);
});

test('trashing 1,000 items killed half-way: each item in its place or in the trash, never neither', { timeout: 60000 }, async () => {
  // The test mode's trash (the bridge has no desktop services).
  const dir = path.join(root, 'kill-trash');
  mkdirSync(dir);
  const names = Array.from({ length: 1000 }, (_, i) => `item${String(i).padStart(4, '0')}.txt`);
  for (const n of names) writeFileSync(path.join(dir, n), `${n}\n`);

  const b = start();
  const held = b.waitFor((m) => m.paused?.name === 'item0500.txt');
  assert.deepEqual(await b.send(1, { faults: { PauseBeforeItem: 'item0500.txt' } }), { id: 1, ok: true });
  const reply = await b.request(2, 'ops.trash', { sources: names.map((n) => ref(path.join(dir, n))) });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  await held;
  await kill(b);

  const trash = path.join(root, '.vl-test-trash');
  const trashed = new Map(); // original name → count of copies in the trash
  for (const t of existsSync(trash) ? readdirSync(trash) : []) {
    const name = t.slice(t.indexOf('-') + 1);
    if (!names.includes(name)) continue;
    assert.equal(readFileSync(path.join(trash, t), 'utf8'), `${name}\n`);
    trashed.set(name, (trashed.get(name) ?? 0) + 1);
  }
  let inPlace = 0;
  for (const n of names) {
    const here = existsSync(path.join(dir, n));
    const there = trashed.get(n) ?? 0;
    assert.equal(Number(here) + there, 1, `${n}: in place ${here}, in the trash ${there} times`);
    if (here) {
      assert.equal(readFileSync(path.join(dir, n), 'utf8'), `${n}\n`);
      inPlace++;
    }
  }
  assert.ok(inPlace > 0 && inPlace < names.length, `killed half-way: ${inPlace} left in place`);
});
