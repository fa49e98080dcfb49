// Browsing with real input: opening folders, history, views, pointer and
// keyboard selection, type-ahead (typed and composed), tabs.
const vl = window.__vl;
const { home, tab, sleep, until, mouse, key } = vl.kit;
vl.kit.noPermNotice();
const names = (set) => [...set].map((p) => p.slice(p.lastIndexOf("/") + 1).normalize()).sort();
const item = (name) => {
  const el = [...document.querySelectorAll('#filelist [data-path]')].find((e) => e.dataset.path.normalize() === `${tab().loc.path}/${name}`.normalize());
  if (!el) throw new Error(`${name} is not drawn in ${tab().loc.path}`);
  return el;
};
// Pressed on the name, near its start: the row's centre may be empty space.
const onName = (el) => {
  const r = (el.querySelector('.fl-name') ?? el).getBoundingClientRect();
  return { x: Math.round(r.left + Math.min(r.width / 2, 20)), y: Math.round(r.top + r.height / 2) };
};
const click = (el, mods = [], count = 1) => vl.kit.click(el, { mods, count, at: onName(el) });
const ready = (path) => until(`listed ${path}`, () => tab().loc.path === path && tab().status === 'ready' && !tab().loading
  && document.querySelectorAll('#filelist .fl-row, #filelist .fl-cell').length === tab().order.length);
const out = {};

await vl.commands.run('nav.go', home);
await ready(home);
out.start = { title: tab().title, winTitle: tab().title, rows: document.querySelectorAll('#filelist .fl-row').length };

// Opening by double click, then by Enter. The presses are real X events, so
// the toolkit decides from their timing whether they make a double click; on
// a loaded machine the pair may come too far apart, and is then tried again.
for (let k = 0; k < 3 && tab().loc.path === home; k++) {
  await click(item('Documents'), [], 2);
  await sleep(300);
}
await ready(`${home}/Documents`);
out.afterDouble = tab().loc.path.slice(home.length);
await click(item('Projects'));
await until('Projects selected', () => tab().selection.size === 1 && tab().focus?.endsWith('/Projects'));
out.clickedOne = names(tab().selection);
await key('Enter');
await ready(`${home}/Documents/Projects`);
out.afterEnter = tab().loc.path.slice(home.length);

// Back, forward, up.
await key('ArrowLeft', ['alt']);
await ready(`${home}/Documents`);
out.back = tab().loc.path.slice(home.length);
await key('ArrowRight', ['alt']);
await ready(`${home}/Documents/Projects`);
out.forward = tab().loc.path.slice(home.length);
await key('ArrowUp', ['alt']);
await ready(`${home}/Documents`);
out.up = [tab().loc.path.slice(home.length), tab().history.length, tab().histIndex];

// Selection with the pointer: click, Ctrl-click, Shift-click, a rubber band, Ctrl+A.
const focusIs = (name) => () => tab().focus?.normalize().endsWith(`/${name}`);
await click(item('Café.txt'));
await until('click', focusIs('Café.txt'));
out.click = names(tab().selection);
await click(item('notes.md'), ['ctrl']);
await until('ctrl-click', focusIs('notes.md'));
out.ctrlClick = names(tab().selection);
await click(item('Café.txt'), ['ctrl']);
await until('ctrl-click again', focusIs('Café.txt'));
out.ctrlClickOff = names(tab().selection);
await click(item('Projects'));
await until('click Projects', focusIs('Projects'));
await click(item('empty.txt'), ['shift']);
await until('shift-click', focusIs('empty.txt'));
out.shiftClick = names(tab().selection);
const vp = document.querySelector('.fl-viewport').getBoundingClientRect();
const a = item('notes.md').getBoundingClientRect();
const b = item('보고서.txt').getBoundingClientRect();
const from = { x: Math.round(vp.left + a.width + 200), y: Math.round(a.top + 4) };
const to = { x: Math.round(vp.left + 300), y: Math.round(b.top + 4) };
await mouse('down', from, { clickCount: 1 });
await mouse('move', { x: from.x - 10, y: from.y + 10 });
await mouse('drag', to);
await until('band drawn', () => document.querySelector('.fl-rubber') && tab().selection.size === 3);
out.bandShown = document.querySelectorAll('.fl-rubber').length;
await mouse('up', to);
await until('band ended', () => !document.querySelector('.fl-rubber'));
out.band = names(tab().selection);
out.bandGone = document.querySelectorAll('.fl-rubber').length;
await key('KeyA', ['ctrl']);
await until('all selected', () => tab().selection.size === tab().order.length);
out.ctrlA = tab().selection.size;
out.ariaSelected = document.querySelectorAll('#filelist [aria-selected="true"]').length;

// Keyboard moves and type-ahead: typed letters through the real key path,
// then a Hangul name through input-method composition events.
await key('Home');
await until('home', () => tab().selection.size === 1 && focusIs('Projects')());
out.home = names(tab().selection);

await key('ArrowDown');
await until('down', focusIs('한국어 폴더'));
await key('ArrowDown', ['shift']);
await until('shift-down', () => tab().selection.size === 2);
out.shiftDown = names(tab().selection);
await sleep(1100);
await key('KeyN', [], { key: 'n' });
await key('KeyO', [], { key: 'o' });
await until('typed', focusIs('notes.md'));
out.typed = names(tab().selection);
await sleep(1100);
const input = document.querySelector('textarea.fl-input');
out.inputFocused = document.activeElement === input;
const compose = (type, data) => input.dispatchEvent(new CompositionEvent(type, { data, bubbles: true }));
compose('compositionstart', '');
for (const d of ['ㅎ', '하', '한']) compose('compositionupdate', d);
out.composingFirst = names(tab().selection);
compose('compositionend', '한');
await sleep(20);
compose('compositionstart', '');
for (const d of ['ㄱ', '그', '글']) compose('compositionupdate', d);
compose('compositionend', '글');
await sleep(20);
out.composed = names(tab().selection);

// Every view mode draws the items with their own geometry.
out.views = [];
for (const mode of ['xl', 'large', 'medium', 'small', 'tiles', 'content', 'details']) {
  await vl.commands.run(`view.${mode}`);
  await until(mode, () => document.getElementById('filelist').dataset.view === mode);
  await sleep(50);
  const items = [...document.querySelectorAll('#filelist .fl-row, #filelist .fl-cell')];
  const boxes = items.map((el) => el.getBoundingClientRect());
  let overlaps = 0;
  for (let i = 0; i < boxes.length; i++) for (let j = i + 1; j < boxes.length; j++) {
    const p = boxes[i];
    const q = boxes[j];
    if (p.left < q.right && q.left < p.right && p.top < q.bottom && q.top < p.bottom) overlaps++;
  }
  out.views.push([mode, items.length, Math.round(boxes[0].width), Math.round(boxes[0].height), overlaps,
    document.querySelector('.fl-header').hidden, vl.store.get().settings.view]);
}

// Tabs: open up to eight, reach each by number, close them down to one.
for (let i = 0; i < 7; i++) await key('KeyT', ['ctrl']);
await until('eight tabs', () => vl.store.get().tabs.length === 8);
out.tabs = { opened: vl.store.get().tabs.length, activeIsLast: vl.store.get().activeTabId === vl.store.get().tabs[7].id };
await key('Digit1', ['ctrl']);
await until('first tab', () => vl.store.get().activeTabId === vl.store.get().tabs[0].id);
out.tabs.first = tab().loc.path?.slice(home.length);
await key('Digit9', ['ctrl']);
await until('last tab', () => vl.store.get().activeTabId === vl.store.get().tabs.at(-1).id);
out.tabs.ninth = tab().id === vl.store.get().tabs.at(-1).id;
for (let i = 0; i < 7; i++) await key('KeyW', ['ctrl']);
await until('one tab', () => vl.store.get().tabs.length === 1);
out.tabs.left = [vl.store.get().tabs.length, tab().loc.path?.slice(home.length)];
out.csp = window.__vlCsp;
return JSON.stringify(out);
