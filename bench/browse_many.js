// Opening many100k/ in the details view and scrolling it, in the page.
// Figures in milliseconds; run by bench/browse.sh.
const vl = window.__vl;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The page draws in animation frame callbacks: each of them is timed, ours
// (`frame`) aside, which gives the script time of the list's redraws apart
// from the time the frame waited for the processor.
const nativeFrame = window.requestAnimationFrame.bind(window);
const drawWork = [];
const rowsInDom = () => document.querySelectorAll('#filelist .fl-row').length;
let rowsMadeIn = 0; // the frame whose drawing callbacks first left rows in the list
window.requestAnimationFrame = (cb) => nativeFrame((ts) => {
  const t0 = performance.now();
  try {
    cb(ts);
  } finally {
    drawWork.push(performance.now() - t0);
    if (!rowsMadeIn && rowsInDom() > 0) rowsMadeIn = ts;
  }
});
const takeDrawWork = () => drawWork.splice(0);
const frame = () => new Promise((r) => nativeFrame(r));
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
// The page's first frames after it loads come far apart (everything is
// drawn for the first time, and the view just changed): the folder is
// opened once frames come at their usual pace, as a person would open it,
// so that the time to the first rows is the page's answer to the listing
// rather than the tail of its start.
for (let steady = 0, last = await frame(), until = performance.now() + 3000; steady < 5 && performance.now() < until;) {
  const ts = await frame();
  steady = ts - last <= 40 ? steady + 1 : 0;
  last = ts;
}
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
takeDrawWork();
const start = performance.now();
vl.commands.run('nav.go', path);
// Rows are on screen once the frame that made them has been drawn, that is
// at the start of the next one. Our own callback in that frame may run
// before the list's, which made it look one frame later than it was.
for (let ts = 0; !rowsMadeIn || ts <= rowsMadeIn;) ts = await frame();
const firstRows = performance.now();
while (!allIn) await sleep(5);
loading = false;
stop();
out.firstReplyMs = firstReply - start;
out.firstRowsAfterReplyMs = firstRows - firstReply;
out.allEntriesMs = allIn - start;
out.entries = vl.store.tab().entries.length;
const loadWork = takeStoreWork();
const loadDraw = takeDrawWork();
out.load = {
  storeChanges: loadWork.length, storeWorkMs: sum(loadWork), storeWorkMax: pct(loadWork, 1),
  drawWorkMs: sum(loadDraw), drawWorkMax: pct(loadDraw, 1),
  frameGapP50: pct(loadFrames, 0.5), frameGapMax: pct(loadFrames, 1), frames: loadFrames.length,
};

// The merge of each listing page into the order of the entries before it,
// in this engine, as the folder's pages arrive (2,000 then 2,500 a page):
// the median of the last ten, near 100,000 entries, and the sum.
{
  const sortModel = await import(new URL('js/model/sort.js', document.baseURI).href);
  const all = vl.store.tab().entries;
  const by = { key: 'name', dir: 'asc' };
  let entries = all.slice(0, 2000);
  let order = sortModel.order(entries, by);
  const times = [];
  while (entries.length < all.length) {
    const first = entries.length;
    entries = entries.concat(all.slice(first, first + 2500));
    const t0 = performance.now();
    order = sortModel.mergeOrder(entries, order, first, by);
    times.push(performance.now() - t0);
  }
  out.mergePageMs = { last10P50: pct(times.slice(-10), 0.5), sum: sum(times), pages: times.length };
}

// Per step, up to the frame drawn after it: `work` from the frame's start
// to after our callback, which runs after the list's redraw in the same
// frame, with layout forced (it includes the time the frame waited for the
// processor, which on a loaded machine is most of it); the page's own work
// in it: `script` (the store changes of the step and the redraw) and
// `layout` (the forced style and layout).
// The host gives a script two minutes: each phase stops after 25 s.
async function measured(step, n, budgetMs = 25000) {
  const work = [];
  const script = [];
  const layout = [];
  const interval = [];
  let last = 0;
  const until = performance.now() + budgetMs;
  for (let i = 0; i < n && performance.now() < until; i++) {
    takeStoreWork();
    takeDrawWork();
    await step(i);
    const ts = await frame();
    const t1 = performance.now();
    void vp.offsetHeight;
    const t2 = performance.now();
    work.push(t2 - ts);
    script.push(sum(takeStoreWork()) + sum(takeDrawWork()));
    layout.push(t2 - t1);
    if (last) interval.push(ts - last);
    last = ts;
    noteRows();
  }
  return { work, script, layout, interval };
}
const stats = ({ work, script, layout, interval }) => ({
  workP50: pct(work, 0.5), workP95: pct(work, 0.95), workMax: pct(work, 1),
  scriptP50: pct(script, 0.5), scriptP95: pct(script, 0.95),
  layoutP50: pct(layout, 0.5), layoutP95: pct(layout, 0.95),
  pageP95: pct(script.map((x, i) => x + layout[i]), 0.95),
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
// A press is done when the focus has moved; the list redraws in the next frame.
const focusMoved = () => new Promise((r) => {
  const off = vl.store.subscribe((s) => s.tabs.find((t) => t.id === s.activeTabId)?.focus, () => {
    off();
    r();
  });
});
out.pageDown = stats(await measured(async () => {
  const moved = focusMoved();
  await vl.bridge.call('test.key', { code: 'PageDown' });
  await Promise.race([moved, sleep(2000)]);
}, 200));
out.visibleRows = Math.ceil(vp.clientHeight / vp.__vlLayout.rowHeight) + 1;

// A picture of the middle of the folder, once the last key press has been
// drawn, with the pointer away from the rows and their tooltips.
await sleep(500);
await vl.bridge.call('test.mouse', { type: 'move', x: 640, y: 795, button: 0 });
vp.scrollTop = Math.round(H / 2);
await sleep(300);
await frame();
await frame();
noteRows();
out.middleScrollTop = vp.scrollTop;
out.middleShot = (await vl.bridge.call('test.snapshot', { name: 'middle' })).file;
return JSON.stringify(out);
