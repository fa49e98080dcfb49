// Driven by clipboard.sh, which watches the root for the "step-N" files
// this script makes in the test root's folder "clip" and answers each with "reply-N" once it has read the
// X clipboard with xclip (and, after step 1, put a list of its own there).
const call = window.__call;
const must = (r, what) => {
  if (!r || !r.ok) throw new Error(what + ': ' + JSON.stringify(r));
  return r.data;
};
const dir = must(window.__init, 'app.init').home + '/clip';
const stat = (name) => call('fs.stat', { paths: [dir + '/' + name] });
const ref = async (name) => {
  const item = must(await stat(name), 'fs.stat ' + name).items[0];
  return { path: item.path, id: item.id };
};
// Polls until `ok(value)` holds; the guard only keeps a broken run from
// hanging.
async function until(what, get, ok) {
  let last;
  for (let i = 0; i < 600; i++) {
    last = await get();
    if (ok(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('gave up waiting for ' + what + ': ' + JSON.stringify(last));
}
const there = async (name) => must(await stat(name), 'fs.stat ' + name).items.length === 1;
async function handOver(n) {
  must(await call('ops.newFile', { parent: dir, name: 'step-' + n }), 'step-' + n);
  await until('reply-' + n, () => there('reply-' + n), (v) => v);
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

const cut = [await ref('a 가.txt'), await ref('b#%.txt')];
must(await call('clip.write', { op: 'cut', refs: cut }), 'clip.write cut');
const own = must(await call('clip.read'), 'clip.read');
if (own.op !== 'cut' || !same(own.refs, cut) || own.external !== false)
  throw new Error('clip.read after the cut: ' + JSON.stringify(own));
await handOver(1);
// Another program owns the clipboard now: our cut is dropped.
await until('the cut to be dropped', async () => must(await call('clip.read'), 'clip.read'),
  (r) => r.op === null && r.refs.length === 0);

const copy = [await ref('a 가.txt')];
must(await call('clip.write', { op: 'copy', refs: copy }), 'clip.write copy');
const again = must(await call('clip.read'), 'clip.read');
if (again.op !== 'copy' || !same(again.refs, copy)) throw new Error('clip.read after the copy: ' + JSON.stringify(again));
await handOver(2);
// Reading it from another program is no change of ours.
const kept = must(await call('clip.read'), 'clip.read');
if (kept.op !== 'copy') throw new Error('clip.read after xclip read: ' + JSON.stringify(kept));
return 'clipboard ok';
