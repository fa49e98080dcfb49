// Drag and drop with real input on a fixture of its own: files onto a folder
// in the list (move, and copy with Ctrl), onto a pinned folder, a folder onto
// the pinned area, a pinned row moved within it, a drag cancelled with
// Escape, and files dropped from outside the window. The test checks the
// file system and the core's pins afterwards.
const vl = window.__vl;
// The first-time permission notice has its own test; here it stays away.
vl.store.updateSettings({ permIntroOff: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
async function until(what, fn, tries = 400) {
  for (let i = 0; i < tries; i++) {
    if (await fn()) return;
    await sleep(25);
  }
  const t = vl.store.tab();
  throw new Error(`timed out: ${what} (at ${t.loc.path}, overlay ${JSON.stringify(vl.store.get().overlay?.dialogId)}, `
    + `listed ${t.entries.map((e) => e.name).join()})`);
}
const home = vl.store.get().env.home;
const tab = () => vl.store.tab();
const listed = () => tab().entries.map((e) => e.name.normalize()).sort();
const at = (dir) => (dir ? `${home}/${dir}` : home);
const entryNamed = (name) => tab().entries.find((e) => e.name.normalize() === name.normalize());
const mouse = (type, p, more = {}) => vl.bridge.call('test.mouse', { type, x: p.x, y: p.y, button: 0, ...more });
const item = (name) => document.querySelector(`#content .fl-viewport [data-path="${CSS.escape(entryNamed(name).path)}"]`);
const row = (k) => document.querySelector(`#navpane .nav-item[data-key="${CSS.escape(k)}"]`);
// A point in an element: across at its middle, down at `fy` of its height.
const point = (el, fy = 0.5) => {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left + Math.min(r.width / 2, 60)), y: Math.round(r.top + r.height * fy) };
};
async function click(el, mods = []) {
  const p = point(el);
  await mouse('down', p, { clickCount: 1, mods });
  await mouse('up', p, { clickCount: 1, mods });
  await sleep(60);
}
async function select(...names) {
  await click(item(names[0]));
  for (const n of names.slice(1)) await click(item(n), ['ctrl']);
  await sleep(450); // past the double-click time, so the next press starts afresh
}
// Presses at `from` and moves to `to` in steps, holding the button.
async function dragTo(from, to) {
  await mouse('move', from);
  await mouse('down', from, { clickCount: 1 });
  const steps = 6;
  for (let i = 1; i <= steps; i++) {
    await mouse('drag', { x: Math.round(from.x + (to.x - from.x) * i / steps), y: Math.round(from.y + (to.y - from.y) * i / steps) });
    await sleep(30);
  }
  await frame();
  await sleep(60);
}
const release = async (p, mods = []) => {
  await mouse('up', p, { clickCount: 1, mods });
  await sleep(120);
};
const key = async (code, mods = []) => {
  await vl.bridge.call('test.key', { code, mods });
  await sleep(80);
};
// What the drag shows while it runs.
function dragView() {
  const ghost = document.querySelector('#overlay .dnd-ghost');
  const line = document.querySelector('#navpane .nav-insert');
  return {
    dragging: document.getElementById('app').classList.contains('is-dragging'),
    ghost: ghost !== null,
    icon: ghost?.querySelector('.dnd-ghost-icon svg, .dnd-ghost-icon .icon') !== null && ghost !== null,
    badge: ghost?.querySelector('.dnd-badge')?.textContent ?? null,
    label: ghost?.querySelector('.dnd-label:not([hidden])')?.textContent ?? null,
    targets: [...document.querySelectorAll('.is-drop-target')].map((e) => e.dataset.key ?? e.dataset.path.slice(home.length)),
    line: line ? Math.round(line.getBoundingClientRect().top) : null,
  };
}
const corePins = async () => (await vl.bridge.call('pins.places')).settings.pins;
async function go(dir) {
  await vl.commands.run('nav.go', at(dir));
  await until(`listed ${dir}`, () => tab().loc.path === at(dir) && tab().status === 'ready' && !tab().loading);
}
const noJobs = () => Object.keys(vl.store.get().jobs).length === 0;
const out = { shots: [] };
const shot = async (name) => {
  await frame();
  await sleep(150);
  out.shots.push((await vl.bridge.call('test.snapshot', { name })).file);
};

await go('Documents');
await until('pane and list drawn', () => row('vl:home') !== null && entryNamed('Projects') && item('Projects') !== null);

// ---- two selected files onto a folder in the list: moved ----
await select('notes.md', 'empty.txt');
await dragTo(point(item('notes.md')), point(item('Projects')));
out.moveView = dragView();
await shot('drag-light');
await release(point(item('Projects')));
out.afterMoveView = dragView();
await until('moved out of the list', () => !entryNamed('notes.md') && !entryNamed('empty.txt') && noJobs());
out.stayedInDocuments = tab().loc.path === at('Documents');

// ---- with Ctrl held at the release: copied ----
await vl.bridge.call('test.setAppearance', { appearance: 'dark' });
await until('dark', () => vl.store.get().win.appearance === 'dark');
await select('보고서.txt', 'report final.txt');
await dragTo(point(item('report final.txt')), point(item('한국어 폴더')));
out.copyView = dragView();
await shot('drag-dark');
await release(point(item('한국어 폴더')), ['ctrl']);
await until('copy done', () => noJobs());
await sleep(300);
out.afterCopy = listed();
await vl.bridge.call('test.setAppearance', { appearance: 'light' });
await until('light', () => vl.store.get().win.appearance === 'light');

// ---- files over the pinned area are refused; onto a pinned folder they move ----
const desktop = at('Desktop');
const pinsBefore = await corePins();
await select('Café.txt', '한글 메모.txt');
const firstPin = row(`pin:${pinsBefore[0]}`);
await dragTo(point(item('Café.txt')), point(firstPin, 0.1));
out.filesOnPins = dragView();
await mouse('drag', point(row(`pin:${desktop}`)));
await sleep(120);
out.ontoPinned = dragView();
await release(point(row(`pin:${desktop}`)));
await until('moved to the pinned folder', () => !entryNamed('Café.txt') && !entryNamed('한글 메모.txt') && noJobs());
out.pinsAfterFiles = JSON.stringify(await corePins()) === JSON.stringify(pinsBefore);

// ---- a folder into the top quarter of the second pinned row: pinned there ----
const projects = at('Documents/Projects');
const second = row(`pin:${pinsBefore[1]}`);
await dragTo(point(item('Projects')), point(second, 0.15));
out.folderOnPins = dragView();
out.lineAtSecond = Math.abs(out.folderOnPins.line - second.getBoundingClientRect().top) <= 1.5;
await shot('pin-light');
await release(point(second, 0.15));
await until('pinned', async () => (await corePins())[1] === projects);
out.pinnedAt = (await corePins()).indexOf(projects);

// ---- the pinned row dragged onto home: moved to the end of the pins ----
await until('pinned row drawn', () => row(`pin:${projects}`) !== null);
await dragTo(point(row(`pin:${projects}`)), point(row('vl:home')));
out.rowOnHome = dragView();
await release(point(row('vl:home')));
await until('moved to the end', async () => (await corePins()).at(-1) === projects);
out.stillInDocuments = tab().loc.path === at('Documents');

// ---- Escape cancels; the release then does nothing ----
await select('report final.txt');
await dragTo(point(item('report final.txt')), point(item('Projects')));
await key('Escape');
out.afterEscape = dragView();
await release(point(item('Projects')));
await sleep(300);
out.escapeKept = Boolean(entryNamed('report final.txt')) && noJobs() && tab().loc.path === at('Documents');

// ---- a file drag from outside hovering: the tag, the ring and the refusal ----
// The web view's own drag events, as it sends them while another program's file drag passes.
function hover(type, p) {
  const dt = new DataTransfer();
  dt.items.add(new File(['x'], 'x.txt'));
  const target = document.elementFromPoint(p.x, p.y) ?? document.body;
  const ev = new DragEvent(type, { bubbles: true, cancelable: true, clientX: p.x, clientY: p.y, dataTransfer: dt });
  target.dispatchEvent(ev);
  // (the drop effect of a made-up event is not kept, so only the refusal of the default is read)
  return { prevented: ev.defaultPrevented };
}
const hoverView = () => ({
  tag: document.querySelector('#overlay .dnd-tag:not([hidden])')?.textContent ?? null,
  ring: document.querySelector('#content .fl-viewport')?.classList.contains('is-drop-ring') ?? false,
  targets: [...document.querySelectorAll('.is-drop-target')].map((e) => e.dataset.key ?? e.dataset.path.slice(home.length)),
});
{
  const vpr = document.querySelector('#content .fl-viewport').getBoundingClientRect();
  const space = { x: Math.round(vpr.left + 200), y: Math.round(vpr.bottom - 30) };
  out.hoverHere = { ...hover('dragover', space), ...hoverView() };
  out.hoverFolder = { ...hover('dragover', point(item('한국어 폴더'))), ...hoverView() };
  hover('dragleave', space);
  await sleep(300);
  out.hoverGone = hoverView();
  await vl.commands.run('nav.go', 'vl:trash');
  await until('trash shown', () => tab().loc.type === 'trash' && tab().status === 'ready');
  await frame();
  out.hoverTrash = { ...hover('dragover', space), ...hoverView() };
  hover('drop', space);
  out.afterHoverDrop = hoverView();
  await go('Documents');
}

// ---- files dropped from outside onto empty list space: copied here ----
const vp = document.querySelector('#content .fl-viewport').getBoundingClientRect();
const empty = { x: Math.round(vp.left + 200), y: Math.round(vp.bottom - 30) };
const incoming = ['들어온 파일.txt', 'second.txt'].map((n) => `file://${encodeURI(`${home}/incoming/${n}`)}`);
await vl.bridge.call('test.drop', { urls: incoming, x: empty.x, y: empty.y });
await until('dropped files listed', () => entryNamed('들어온 파일.txt') && entryNamed('second.txt') && noJobs());
out.afterDrop = listed();

// ---- from outside onto the pinned area: a folder is pinned, a file refused with the notice ----
const homeRow = point(row('vl:home'));
await vl.bridge.call('test.drop', { urls: [`file://${encodeURI(`${home}/incoming`)}`], x: homeRow.x, y: homeRow.y });
await until('incoming pinned', async () => (await corePins()).at(-1) === `${home}/incoming`);
await vl.bridge.call('test.drop', { urls: [incoming[1]], x: homeRow.x, y: homeRow.y });
await until('refused with the notice', () => vl.store.get().notice?.text === '폴더만 즐겨찾기에 고정할 수 있습니다.');
out.pinsFromOutside = (await corePins()).slice(-2).map((p) => p.slice(home.length));

out.csp = window.__vlCsp;
return JSON.stringify(out);
