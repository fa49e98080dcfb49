// A folder of 100,000 entries in the details view: the first rows show
// while pages still arrive, and the page never holds more than the visible
// rows plus the overscan, wherever the list is scrolled.
const vl = window.__vl;
const { tab, sleep, frame, until: wait } = vl.kit;
const until = (what, fn, tries = 1200) => wait(what, fn, { tries });
const rows = () => document.querySelectorAll('#filelist .fl-row').length;
const vp = document.querySelector('.fl-viewport');
const out = { samples: [] };
// Rows leaving the screen are filled anew for the entries coming in: each
// drawn row must show the entry at its own position, not one it showed before.
const misfilled = () => {
  const t = tab();
  return [...document.querySelectorAll('#filelist .fl-row')].filter((r) => {
    const e = t.entries[t.order[Number(r.dataset.index)]];
    return !e || r.dataset.path !== e.path || r.querySelector('.fl-name').textContent !== e.name
      || r.querySelector('.fl-c-type .fl-text').textContent !== '텍스트 문서'
      || !(r.dataset.tip ?? '').includes('텍스트 문서');
  }).map((r) => r.dataset.index);
};
// The rows on screen are filled in the frame of the scroll itself (only the
// overscan may wait for the next one): the positions on screen, in that
// frame, without a row showing their entry.
const unfilledOnScreen = () => {
  const t = tab();
  const L = vp.__vlLayout;
  const shown = new Map([...document.querySelectorAll('#filelist .fl-row')].map((r) => [r.dataset.index, r.dataset.path]));
  const first = Math.floor(vp.scrollTop / L.rowHeight);
  const last = Math.min(L.count - 1, Math.floor((vp.scrollTop + vp.clientHeight - 1) / L.rowHeight));
  const missing = [];
  for (let i = first; i <= last; i += 1) if (shown.get(String(i)) !== t.entries[t.order[i]].path) missing.push(i);
  return missing;
};
const sample = (where) => {
  const L = vp.__vlLayout;
  const visible = Math.ceil(vp.clientHeight / L.rowHeight) + 1;
  out.samples.push({ where, rows: rows(), visible, count: L.count, misfilled: misfilled() });
};

await vl.commands.run('view.details');
const path = `${vl.store.get().env.home}/many100k`;
let firstRowsWhileLoading = null;
const watch = vl.store.subscribe((s) => s, () => {});
const going = vl.commands.run('nav.go', path);
await going;
// The command resolves with the first page: rows must be drawn before the rest.
await until('first rows', () => rows() > 0);
firstRowsWhileLoading = { loading: tab().loading, entries: tab().entries.length };
watch();
await until('all entries', () => !tab().loading, 4000);
out.firstRowsWhileLoading = firstRowsWhileLoading;
out.total = [tab().entries.length, tab().order.length, tab().truncated];
await frame();
sample('top');

// Scroll by setting scrollTop in large steps, to the end and back.
const H = vp.scrollHeight;
out.unfilled = [];
for (const f of [0.1, 0.37, 0.5, 0.83, 1, 0.61, 0.2, 0]) {
  // Waiting for the scroll event puts our frame callback after the list's redraw.
  const scrolled = new Promise((r) => vp.addEventListener('scroll', r, { once: true }));
  vp.scrollTop = Math.round((H - vp.clientHeight) * f);
  await scrolled;
  await frame();
  out.unfilled.push([f, unfilledOnScreen()]);
  await frame();
  sample(f);
}
out.atEnd = null;
vp.scrollTop = H;
await frame();
await frame();
const last = [...document.querySelectorAll('#filelist .fl-row')].map((r) => Number(r.dataset.index));
out.atEnd = { maxIndex: Math.max(...last), rows: rows() };
vp.scrollTop = 0;
await frame();
await frame();

// Keyboard: End and PageUp move focus and keep the focused row drawn.
await vl.bridge.call('test.key', { code: 'End' });
await until('end', () => tab().focus?.endsWith('file-099999.txt'));
await frame();
await frame();
out.endFocusDrawn = Boolean(document.querySelector('#filelist .fl-row.is-focused'));
sample('End');
for (let i = 0; i < 3; i++) await vl.bridge.call('test.key', { code: 'PageUp' });
await sleep(100);
await frame();
sample('PageUp');
// Each tab keeps its scroll offset.
vp.scrollTop = Math.round(vp.scrollHeight * 0.4);
await frame();
await sleep(400);
const kept = vp.scrollTop;
await vl.commands.run('tab.new');
await until('other tab', () => document.getElementById('filelist').hidden);
vl.commands.run('tab.select', { n: 1 });
await until('first tab again', () => !document.getElementById('filelist').hidden && rows() > 0);
await frame();
out.scrollKept = [kept, vp.scrollTop];
sample('tab switch');
out.csp = window.__vlCsp;
return JSON.stringify(out);
