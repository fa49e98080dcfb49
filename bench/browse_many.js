// Opening many100k/ in the details view and scrolling it, in the page.
// Figures in milliseconds; run by bench/browse.sh.
const vl = window.__vl;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(r));
const rowsInDom = () => document.querySelectorAll('#filelist .fl-row').length;
const vp = document.querySelector('.fl-viewport');
const out = { maxRows: 0 };
const noteRows = () => { out.maxRows = Math.max(out.maxRows, rowsInDom()); };

await vl.commands.run('view.details');
const path = `${vl.store.get().env.home}/many100k`;
let firstReply = 0;
let allIn = 0;
const stop = vl.store.subscribe((s) => s.tabs.find((t) => t.id === s.activeTabId), (t) => {
  if (!t || t.loc.path !== path) return;
  if (!firstReply && t.entries.length > 0) firstReply = performance.now();
  if (!allIn && t.entries.length > 0 && !t.loading) allIn = performance.now();
});
const start = performance.now();
vl.commands.run('nav.go', path);
// Rows are on screen once a frame has been drawn with them.
while (rowsInDom() === 0) await frame();
await frame();
const firstRows = performance.now();
while (!allIn) await sleep(5);
stop();
out.firstReplyMs = firstReply - start;
out.firstRowsAfterReplyMs = firstRows - firstReply;
out.allEntriesMs = allIn - start;
out.entries = vl.store.tab().entries.length;

// The work of one frame: from the frame's start to after our callback,
// which runs after the list's redraw in the same frame, with layout forced.
// The host gives a script two minutes: each phase stops at its time budget.
async function measured(step, n, budgetMs = 40000) {
  const work = [];
  const interval = [];
  let last = 0;
  const until = performance.now() + budgetMs;
  for (let i = 0; i < n && performance.now() < until; i++) {
    await step(i);
    const ts = await frame();
    void vp.offsetHeight;
    work.push(performance.now() - ts);
    if (last) interval.push(ts - last);
    last = ts;
    noteRows();
  }
  return { work, interval, frames: work.length };
}
const pct = (xs, p) => {
  const s = xs.slice().sort((a, b) => a - b);
  return Number(s[Math.min(s.length - 1, Math.floor(p * (s.length - 1)))].toFixed(2));
};
const stats = ({ work, interval }) => ({
  workP50: pct(work, 0.5), workP95: pct(work, 0.95), workMax: pct(work, 1),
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
return JSON.stringify(out);
