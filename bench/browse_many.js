// Opening many100k/ in the details view and scrolling it, in the page.
// Figures in milliseconds; run by bench/browse.sh.
const vl = window.__vl;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(r));
const rowsInDom = () => document.querySelectorAll('#filelist .fl-row').length;
const vp = document.querySelector('.fl-viewport');
const out = { maxRows: 0 };
const noteRows = () => { out.maxRows = Math.max(out.maxRows, rowsInDom()); };
const pct = (xs, p) => {
  if (xs.length === 0) return null;
  const s = xs.slice().sort((a, b) => a - b);
  return Number(s[Math.min(s.length - 1, Math.floor(p * (s.length - 1)))].toFixed(2));
};
const sum = (xs) => Number(xs.reduce((a, b) => a + b, 0).toFixed(1));

// Every module changes the state through the one store record, so timing
// its two writers gives the page's own work per change: the change and
// every subscriber's reaction, drawing aside (the list draws in a frame).
const storeWork = [];
for (const name of ['update', 'updateTab']) {
  const orig = vl.store[name];
  vl.store[name] = (...args) => {
    const t0 = performance.now();
    try {
      return orig(...args);
    } finally {
      storeWork.push(performance.now() - t0);
    }
  };
}
const takeStoreWork = () => storeWork.splice(0);

await vl.commands.run('view.details');
const path = `${vl.store.get().env.home}/many100k`;
let firstReply = 0;
let allIn = 0;
const stop = vl.store.subscribe((s) => s.tabs.find((t) => t.id === s.activeTabId), (t) => {
  if (!t || t.loc.path !== path) return;
  if (!firstReply && t.entries.length > 0) firstReply = performance.now();
  if (!allIn && t.entries.length > 0 && !t.loading) allIn = performance.now();
});
// Frames while the folder loads: how long the page goes without drawing.
const loadFrames = [];
let loading = true;
(async () => {
  let last = await frame();
  while (loading) {
    const ts = await frame();
    loadFrames.push(ts - last);
    last = ts;
  }
})();
takeStoreWork();
const start = performance.now();
vl.commands.run('nav.go', path);
// Rows are on screen once a frame has been drawn with them.
while (rowsInDom() === 0) await frame();
await frame();
const firstRows = performance.now();
while (!allIn) await sleep(5);
loading = false;
stop();
out.firstReplyMs = firstReply - start;
out.firstRowsAfterReplyMs = firstRows - firstReply;
out.allEntriesMs = allIn - start;
out.entries = vl.store.tab().entries.length;
const loadWork = takeStoreWork();
out.load = {
  storeChanges: loadWork.length, storeWorkMs: sum(loadWork), storeWorkMax: pct(loadWork, 1),
  frameGapP50: pct(loadFrames, 0.5), frameGapMax: pct(loadFrames, 1), frames: loadFrames.length,
};

// The merge of one listing page into the order of the entries before it, at
// the size a page meets near the end of this folder, in this engine: the
// order of the first n - 2500 entries is grown by the last 2500.
{
  const sortModel = await import(new URL('js/model/sort.js', document.baseURI).href);
  const all = vl.store.tab().entries;
  const page = 2500;
  const times = [];
  for (let k = 0; k < 5; k += 1) {
    const head = all.slice(0, all.length - page);
    const before = sortModel.order(head, { key: 'name', dir: 'asc' });
    const t0 = performance.now();
    sortModel.mergeOrder(all, before, head.length, { key: 'name', dir: 'asc' });
    times.push(performance.now() - t0);
  }
  out.mergePageMs = { p50: pct(times, 0.5), min: pct(times, 0) };
}

// Per frame: `work` from the frame's start to after our callback, which runs
// after the list's redraw in the same frame, with layout forced; `redraw` the
// part before our callback (the list's script), `layout` the forced style and
// layout. `store` is the store work of the step itself (a key press changes
// the selection; a scroll changes nothing until it has stopped).
// The host gives a script two minutes: each phase stops at its time budget.
async function measured(step, n, budgetMs = 40000) {
  const work = [];
  const redraw = [];
  const layout = [];
  const interval = [];
  const store = [];
  let last = 0;
  const until = performance.now() + budgetMs;
  for (let i = 0; i < n && performance.now() < until; i++) {
    takeStoreWork();
    await step(i);
    store.push(sum(takeStoreWork()));
    const ts = await frame();
    const t1 = performance.now();
    void vp.offsetHeight;
    const t2 = performance.now();
    work.push(t2 - ts);
    redraw.push(t1 - ts);
    layout.push(t2 - t1);
    if (last) interval.push(ts - last);
    last = ts;
    noteRows();
  }
  return { work, redraw, layout, interval, store };
}
const stats = ({ work, redraw, layout, interval, store }) => ({
  workP50: pct(work, 0.5), workP95: pct(work, 0.95), workMax: pct(work, 1),
  redrawP50: pct(redraw, 0.5), redrawP95: pct(redraw, 0.95),
  layoutP50: pct(layout, 0.5), layoutP95: pct(layout, 0.95),
  storeP50: pct(store, 0.5), storeP95: pct(store, 0.95),
  intervalP50: pct(interval, 0.5), intervalP95: pct(interval, 0.95), frames: work.length,
});

// scrollTop from top to bottom in 200 steps, one per frame.
const steps = 200;
const H = vp.scrollHeight - vp.clientHeight;
// The list redraws in the frame after the scroll event; waiting for the
// event first puts our callback after its redraw in that frame.
const scrolled = () => new Promise((r) => vp.addEventListener('scroll', r, { once: true }));
out.scrollTop = stats(await measured((i) => {
  const seen = scrolled();
  vp.scrollTop = Math.round((H * (i + 1)) / steps);
  return seen;
}, steps));

// Page Down held: key presses from the top, each through the real key path.
vp.scrollTop = 0;
await vl.bridge.call('test.key', { code: 'Home' });
await frame();
out.pageDown = stats(await measured(() => vl.bridge.call('test.key', { code: 'PageDown' }), 200));
out.visibleRows = Math.ceil(vp.clientHeight / vp.__vlLayout.rowHeight) + 1;

// A picture of the middle of the folder.
vp.scrollTop = Math.round(H / 2);
await frame();
await frame();
noteRows();
out.middleShot = (await vl.bridge.call('test.snapshot', { name: 'middle' })).file;
return JSON.stringify(out);
