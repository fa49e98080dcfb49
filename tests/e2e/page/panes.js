// The navigation pane, the pin actions, the special views, the details pane
// and the status bar, driven by real input where a person would use it; the
// pins are read back from the core, not only from the page.
const vl = window.__vl;
const { home, tab, sleep, frame, until, key, mouse, shot } = vl.kit;
vl.kit.noPermNotice();
const out = {};
// Rows of the pane may be scrolled out of its view.
async function click(el, { dx, button = 0, count = 1 } = {}) {
  el.scrollIntoView({ block: 'nearest' });
  await frame();
  const r = el.getBoundingClientRect();
  const at = { x: Math.round(dx === undefined ? r.left + r.width / 2 : r.left + dx), y: Math.round(r.top + r.height / 2) };
  await vl.kit.click(el, { button, count, at });
}
const row = (k) => document.querySelector(`#navpane .nav-item[data-key="${CSS.escape(k)}"]`);
const rowKeys = () => [...document.querySelectorAll('#navpane .nav-item, #navpane .nav-sep')].map((e) => e.dataset.key ?? `sep:${e.dataset.sep}`);
const corePins = async () => (await vl.bridge.call('pins.places')).settings.pins;
const segs = () => [...document.querySelectorAll('#statusbar .sb-seg')].map((e) => e.textContent);
out.shots = [];

// ---- the pane's rows and the selected row ----
await until('pane drawn', () => row('vl:home') !== null);
out.rows = rowKeys().map((k) => k.replace(home, '~'));
await vl.commands.run('nav.go', `${home}/Documents`);
await until('Documents listed', () => tab().status === 'ready' && !tab().loading);
out.selectedAfterGo = [...document.querySelectorAll('#navpane .nav-item.is-selected')].map((e) => e.dataset.key.replace(home, '~'));

// ---- the tree: this computer, its volume, a folder, by mouse and keys ----
await click(row('vl:pc').querySelector('.nav-chevron'));
await until('volume row', () => row(`tree:${home}`) !== null);
await click(row(`tree:${home}`).querySelector('.nav-chevron'));
await until('children of the volume', () => row(`tree:${home}/Documents`) !== null);
await click(row(`tree:${home}/Documents`).querySelector('.nav-chevron'));
await until('children of Documents', () => row(`tree:${home}/Documents/Projects`) !== null);
out.treeLevels = ['vl:pc', `tree:${home}`, `tree:${home}/Documents`, `tree:${home}/Documents/Projects`]
  .map((k) => row(k).getAttribute('aria-level'));
out.stillOnDocuments = tab().loc.path === `${home}/Documents`;
// Pinned and in the tree: the pinned row is the highlighted one.
out.selectedWithTree = [...document.querySelectorAll('#navpane .nav-item.is-selected')].map((e) => e.dataset.key.replace(home, '~'));
// A folder without subfolders loses its chevron and stays collapsed.
await click(row(`tree:${home}/Desktop`).querySelector('.nav-chevron'));
await until('Desktop known empty', () => row(`tree:${home}/Desktop`)?.getAttribute('aria-expanded') === null);
out.emptyFolderChevron = row(`tree:${home}/Desktop`).querySelector('.nav-chevron svg') !== null;
// Keys: Arrow Left on a child goes to its parent; on an expanded row collapses it.
row(`tree:${home}/Documents/Projects`).focus();
await key('ArrowLeft');
out.leftToParent = document.activeElement?.dataset.key === `tree:${home}/Documents`;
await key('ArrowLeft');
out.leftCollapsed = row(`tree:${home}/Documents`).getAttribute('aria-expanded') === 'false' && row(`tree:${home}/Documents/Projects`) === null;
await key('ArrowRight');
await until('expanded again', () => row(`tree:${home}/Documents/Projects`) !== null);
await key('ArrowRight');
out.rightToChild = document.activeElement?.dataset.key === `tree:${home}/Documents/Projects`;
await key('Enter');
await until('opened by Enter', () => tab().loc.path === `${home}/Documents/Projects` && tab().status === 'ready');
out.enterOpened = true;
// A click on a row's label opens it.
await click(row(`tree:${home}/Documents`).querySelector('.nav-label'));
await until('opened by click', () => tab().loc.path === `${home}/Documents` && tab().status === 'ready');

// ---- pin, reorder, unpin: the core's settings follow ----
const before = await corePins();
const projects = `${home}/Documents/Projects`;
await vl.commands.run('file.pin', { path: projects });
await until('pinned row', () => row(`pin:${projects}`) !== null);
out.pinnedCore = (await corePins()).at(-1) === projects;
out.pinnedSaved = vl.store.get().settings.pinsSaved === true && (await vl.bridge.call('pins.places')).settings.pinsSaved === true;
row(`pin:${projects}`).focus();
await key('ArrowUp', ['alt', 'shift']);
await until('moved up', async () => (await corePins()).indexOf(projects) === before.length - 1);
const afterMove = await corePins();
out.movedUp = afterMove.indexOf(projects) === before.length - 1 && afterMove.at(-1) === before.at(-1);
out.focusKept = document.activeElement?.dataset.key === `pin:${projects}`;
// The first pin cannot move up: nothing is sent.
const first = before[0];
out.firstUpAllowed = vl.commands.isEnabled('file.pinMove', vl.store.get(), { path: first, delta: -1 });
// Pinning again at its own place changes nothing; at index 0 it moves there.
await vl.commands.run('file.pin', { path: projects, index: 0 });
await until('moved to the front', async () => (await corePins())[0] === projects);
out.movedToFront = (await corePins())[0] === projects;
await vl.commands.run('file.unpin', { path: projects });
await until('unpinned', () => row(`pin:${projects}`) === null);
out.unpinnedCore = JSON.stringify(await corePins()) === JSON.stringify(before);
// A file cannot be pinned: the core refuses and the refusal is shown.
await vl.commands.run('file.pin', { path: `${home}/Documents/notes.md` });
await sleep(100);
out.pinFileShown = vl.store.get().overlay?.dialogId === 'error' || /즐겨찾기에 고정/.test(vl.store.get().notice?.text ?? '');
// Closed again, whichever way it was shown, so the next refusal is its own.
vl.store.update({ notice: null, overlay: null });

// ---- eject: the fixture's volume cannot be ejected; the refusal is shown ----
const vol = vl.store.get().volumes[0];
await vl.commands.run('vol.eject', { volumeId: vol.id });
await sleep(100);
const ov = vl.store.get().overlay;
out.ejectShown = ov?.dialogId === 'error' ? `${ov.props.title}: ${ov.props.message}` : vl.store.get().notice?.text ?? null;
vl.store.update({ notice: null, overlay: null });

// ---- the status bar: counts and the size of a selection of files ----
await vl.commands.run('nav.go', `${home}/Documents`);
await until('Documents listed', () => tab().status === 'ready' && !tab().loading);
const entries = tab().order.map((i) => tab().entries[i]);
const files = entries.filter((e) => !e.isDir).slice(0, 3);
vl.store.updateTab(tab().id, { selection: new Set(files.map((e) => e.path)) });
await frame();
out.statusFiles = segs();
out.filesTotal = files.reduce((a, e) => a + e.size, 0);
const folder = entries.find((e) => e.isDir);
vl.store.updateTab(tab().id, { selection: new Set([...files.map((e) => e.path), folder.path]) });
await frame();
out.statusWithFolder = segs();

// ---- the details pane with one file ----
await vl.commands.run('view.toggleDetailsPane');
const notes = entries.find((e) => e.name === 'notes.md');
vl.store.updateTab(tab().id, { selection: new Set([notes.path]), focus: notes.path });
await until('details drawn', () => document.querySelector('#detailspane .dp-name')?.textContent === 'notes.md');
out.details = [...document.querySelectorAll('#detailspane .dp-name, #detailspane .dp-type, #detailspane .dp-label, #detailspane .dp-value')].map((e) => e.textContent);

// ---- this computer ----
await vl.commands.run('nav.go', 'vl:pc');
await until('pc tiles', () => document.querySelectorAll('#content .sp-tile').length === vl.store.get().volumes.length);
const bar = document.querySelector('#content .sp-bar');
out.pc = {
  label: document.querySelector('#content .sp-tile-label').textContent,
  used: Number(bar.dataset.used),
  expectUsed: Math.round((vol.total - vol.free) / vol.total * 100),
  sub: document.querySelector('#content .sp-pc .sp-tile-sub').textContent,
  status: segs(),
};

// ---- the nav splitter: follows the pointer within its limits, saved on release ----
const split = document.querySelector('.splitter[data-for="nav"]');
const sr = split.getBoundingClientRect();
const grab = { x: Math.round(sr.left + sr.width / 2), y: Math.round(sr.top + 200) };
await mouse('move', grab);
await mouse('down', grab, { clickCount: 1 });
await mouse('drag', { x: grab.x + 40, y: grab.y });
await until('splitter follows', () => vl.store.get().settings.navWidth !== 160);
out.splitLive = vl.store.get().settings.navWidth;
out.splitSavedWhileDragging = (await vl.bridge.call('pins.places')).settings.navWidth;
await mouse('drag', { x: 1000, y: grab.y });
await until('splitter at its widest', () => vl.store.get().settings.navWidth !== out.splitLive);
out.splitMax = vl.store.get().settings.navWidth;
await mouse('drag', { x: 20, y: grab.y });
await mouse('up', { x: 20, y: grab.y }, { clickCount: 1 });
await until('splitter released and saved', async () => (await vl.bridge.call('pins.places')).settings.navWidth !== 160);
out.splitMin = vl.store.get().settings.navWidth;
out.splitSaved = (await vl.bridge.call('pins.places')).settings.navWidth;
await vl.commands.run('navpane.setWidth', { width: 160 });
await until('nav width back', () => vl.store.get().settings.navWidth === 160);

// ---- pictures: the pane with a pin missing, home, this computer, details ----
for (const appearance of ['light', 'dark']) {
  await vl.bridge.call('test.setAppearance', { appearance });
  await until(appearance, () => vl.store.get().win.appearance === appearance);
  await vl.commands.run('nav.go', 'vl:pc');
  await until('pc', () => document.querySelector('#content .sp-tile') !== null);
  out.shots.push([`${appearance}-pc`, await shot(`${appearance}-pc`)]);
  await vl.commands.run('nav.go', 'vl:home');
  await until('home', () => document.querySelector('#content .sp-home .sp-tile') !== null);
  out.shots.push([`${appearance}-home`, await shot(`${appearance}-home`)]);
  await vl.commands.run('nav.go', `${home}/Documents`);
  await until('Documents listed', () => tab().status === 'ready' && !tab().loading && tab().order.length > 0);
  vl.store.updateTab(tab().id, { selection: new Set([`${home}/Documents/보고서.txt`]), focus: `${home}/Documents/보고서.txt` });
  out.shots.push([`${appearance}-details`, await shot(`${appearance}-details`)]);
}
await vl.bridge.call('test.setAppearance', { appearance: 'light' });
out.csp = window.__vlCsp;
return JSON.stringify(out);
