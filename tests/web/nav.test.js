// Navigation against a scripted core: replies are held until the test
// releases them, so that interleavings can be set up exactly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStore, initialState, newTab, DEFAULT_SETTINGS } from '../../web/js/store.js';
import { createRegistry } from '../../web/js/commands.js';
import { t } from '../../web/js/strings.js';
import { useStrings } from '../../web/js/model/text.js';

useStrings(t);
let loads = 0;
const tick = () => new Promise((r) => setTimeout(r, 0));
// Frames come at once unless a test holds them.
const drawing = (cb) => setTimeout(cb, 0);
globalThis.requestAnimationFrame = drawing;
const quiet = { warn() {}, error() {}, log() {} };

const file = (dir, name, more = {}) => ({
  name, path: `${dir}/${name}`, id: '', kind: 'file', isDir: false, pkg: false, size: 1, mtimeMs: 1, ext: 'txt',
  hidden: false, ...more,
});

// A core whose answers the test decides: `answer(cmd, fn)` sets how a
// command replies; `hold(cmd)` makes its next calls wait for `release`.
function fakeCore() {
  const calls = [];
  const answers = new Map();
  const held = [];
  const listeners = new Map();
  const bridge = {
    calls,
    answer(cmd, fn) { answers.set(cmd, fn); },
    held,
    call(cmd, args = {}) {
      calls.push([cmd, args]);
      const fn = answers.get(cmd);
      return new Promise((resolve, reject) => {
        const settle = () => {
          try {
            const v = fn ? fn(args) : {};
            if (v instanceof Error) reject(v);
            else Promise.resolve(v).then(resolve, reject);
          } catch (err) { reject(err); }
        };
        if (bridge.holding?.has(cmd)) held.push({ cmd, args, settle });
        else settle();
      });
    },
    holding: new Set(),
    release(pred = () => true) {
      const i = held.findIndex((h) => pred(h));
      const [h] = held.splice(i, 1);
      h.settle();
    },
    on(name, fn) { (listeners.get(name) ?? listeners.set(name, []).get(name)).push(fn); return () => {}; },
    emit(ev) { for (const fn of listeners.get(ev.ev) ?? []) fn(ev); },
    sent(cmd) { return calls.filter(([c]) => c === cmd).map(([, a]) => a); },
  };
  return bridge;
}

function hostErr(code, message = 'x') {
  return Object.assign(new Error(message), { code, toErr: () => ({ code, message }) });
}

async function setup(startLoc = '/r') {
  const store = createStore(initialState());
  const first = newTab(startLoc, DEFAULT_SETTINGS);
  store.update({ settings: { ...DEFAULT_SETTINGS }, tabs: [first], activeTabId: first.id, volumes: [{ name: '디스크', path: '/' }] });
  const commands = createRegistry({ log: quiet });
  const bridge = fakeCore();
  bridge.answer('fs.list', ({ path }) => ({ listId: '', path, parent: '/', crumbs: [{ label: path.slice(1), path }],
    volumeId: '', writable: true, mtimeMs: 5, entries: [file(path, 'a.txt')], done: true, truncated: false }));
  const ctx = { store, bridge, commands, t };
  commands.bind(ctx);
  loads += 1;
  const nav = await import(`../../web/js/actions-nav.js?copy=${loads}`);
  nav.mount(ctx);
  return { store, bridge, commands, nav, tab: () => store.tab() };
}

test('a newer navigation drops the older listing and closes it', async () => {
  const { store, bridge, commands, tab } = await setup();
  bridge.answer('fs.list', ({ path }) => ({ listId: path === '/big' ? 'l1' : '', path, parent: '/', crumbs: [],
    entries: [file(path, path === '/big' ? 'big.txt' : 'small.txt')], done: path !== '/big', truncated: false }));
  bridge.holding.add('fs.list');
  const first = commands.run('nav.go', '/big');
  const second = commands.run('nav.go', '/small');
  await tick();
  bridge.release((h) => h.args.path === '/small');
  await second;
  bridge.release((h) => h.args.path === '/big');
  await first;
  await tick();
  assert.deepEqual(tab().entries.map((e) => e.name), ['small.txt']);
  assert.deepEqual(tab().loc, { type: 'dir', path: '/small' });
  assert.deepEqual(bridge.sent('fs.listClose'), [{ listId: 'l1' }]);
  assert.equal(tab().title, 'small');
  assert.deepEqual(tab().history.map((l) => l.path), ['/r', '/big', '/small']);
  assert.equal(store.get().tabs.length, 1);
});

test('pages arrive after the command resolves; a new navigation stops them unmixed', async () => {
  const { bridge, commands, tab } = await setup();
  const names = ['c.txt', 'a.txt', 'b.txt', 'd.txt'];
  bridge.answer('fs.list', ({ path }) => ({ listId: 'l7', path, parent: '/', crumbs: [], entries: [file(path, names[0])],
    done: false, truncated: false }));
  let page = 0;
  bridge.answer('fs.listMore', () => {
    page += 1;
    return { entries: [file('/many', names[page])], done: page === 3, truncated: page === 2 };
  });
  bridge.holding.add('fs.listMore');
  const frames = [];
  globalThis.requestAnimationFrame = (cb) => frames.push(cb);
  await commands.run('nav.go', '/many');
  assert.deepEqual([tab().status, tab().loading, tab().listId, tab().entries.length], ['ready', true, 'l7', 1]);
  // The rest is asked for once the first page has been drawn.
  await tick();
  assert.deepEqual(bridge.sent('fs.listMore'), []);
  globalThis.requestAnimationFrame = drawing;
  for (const cb of frames.splice(0)) cb(0);
  await tick();
  assert.deepEqual(bridge.sent('fs.listMore'), [{ listId: 'l7' }]);
  tab().selection = new Set();
  for (let i = 0; i < 3; i += 1) {
    await tick();
    bridge.release();
  }
  await tick();
  await tick();
  assert.deepEqual([tab().loading, tab().listId, tab().truncated], [false, null, true]);
  assert.deepEqual(tab().order.map((i) => tab().entries[i].name), ['a.txt', 'b.txt', 'c.txt', 'd.txt']);

  // a second large folder, left while its pages still come
  page = 0;
  await commands.run('nav.go', '/many2');
  for (let i = 0; i < 3; i += 1) await tick();
  assert.equal(bridge.held.length, 1);
  bridge.answer('fs.list', ({ path }) => ({ listId: '', path, parent: '/', crumbs: [], entries: [file(path, 'x.txt')],
    done: true, truncated: false }));
  await commands.run('nav.go', '/other');
  assert.deepEqual(bridge.sent('fs.listClose').at(-1), { listId: 'l7' });
  bridge.release();
  await tick();
  await tick();
  assert.deepEqual(tab().entries.map((e) => e.path), ['/other/x.txt']);
  assert.equal(tab().loading, false);
});

test('search: early events, refining, clearing, and the empty query', async () => {
  const { bridge, commands, tab } = await setup();
  await commands.run('nav.go', '/r/docs');
  bridge.holding.add('search.start');
  bridge.answer('search.start', () => ({ searchId: 's1' }));
  const started = commands.run('nav.search', { query: '보고' });
  await tick();
  bridge.emit({ ev: 'search.batch', searchId: 's1', entries: [file('/r/docs/a', '보고서.txt')] });
  bridge.emit({ ev: 'search.done', searchId: 's1', count: 1, truncated: false, cancelled: false });
  bridge.release();
  await started;
  assert.deepEqual(tab().entries.map((e) => e.name), ['보고서.txt']);
  assert.deepEqual([tab().search.running, tab().search.count, tab().loading, tab().parent], [false, 1, false, '/r/docs']);
  assert.equal(tab().title, '"보고" 검색 결과');
  assert.deepEqual(tab().crumbs.at(-1), { label: '"보고" 검색 결과', path: null, search: true });

  bridge.holding.clear();
  bridge.answer('search.start', () => ({ searchId: 's2' }));
  await commands.run('nav.search', '보고서');
  assert.equal(tab().history.length, 3, 'refining replaces the entry');
  assert.deepEqual(tab().loc, { type: 'search', root: '/r/docs', query: '보고서', crumbs: [{ label: 'r/docs', path: '/r/docs' }] });
  // a batch for a search nobody runs any more is kept aside, not shown
  bridge.emit({ ev: 'search.batch', searchId: 's1', entries: [file('/r', 'stale')] });
  assert.deepEqual(tab().entries, []);

  await commands.run('nav.search', '  ');
  assert.deepEqual([tab().loc, tab().histIndex, tab().history.length], [{ type: 'dir', path: '/r/docs' }, 1, 3]);
  assert.ok(bridge.sent('search.cancel').some((a) => a.searchId === 's2'), 'the running search is cancelled');
});

test('history: back and forward, the notice gate, and up after a refused folder', async () => {
  const { store, bridge, commands, nav, tab } = await setup();
  await commands.run('nav.go', '/r/a');
  await commands.run('nav.go', '/r/a');
  assert.equal(tab().history.length, 2, 'the same folder reloads without a new entry');
  assert.equal(bridge.sent('fs.list').length, 2);
  await commands.run('nav.back');
  assert.deepEqual([tab().loc.path, tab().histIndex], ['/r', 0]);
  await commands.run('nav.forward');
  assert.deepEqual([tab().loc.path, tab().histIndex], ['/r/a', 1]);

  nav.setPermissionGate(async () => false);
  await commands.run('nav.back');
  assert.deepEqual([tab().loc.path, tab().histIndex], ['/r/a', 1], 'a "no" leaves the tab');
  nav.setPermissionGate(null);

  bridge.answer('fs.list', () => hostErr('E_TCC', '권한 없음'));
  store.update({ places: [{ id: 'p1', path: '/r', label: '작업', pinned: true }] });
  await commands.run('nav.go', '/r/a/locked');
  assert.deepEqual([tab().status, tab().error.code, tab().parent], ['error', 'E_TCC', '/r/a']);
  assert.deepEqual(tab().crumbs.map((c) => c.path), ['vl:pc', '/', '/r', '/r/a', '/r/a/locked']);
  assert.equal(tab().crumbs[2].label, '작업', 'labels of places');
  assert.equal(tab().crumbs[3].label, 'r/a', 'labels known from other pieces');
  await commands.run('nav.go', '/elsewhere/locked');
  assert.equal(tab().parent, null, 'the previous location was not the parent');
});

test('tabs: opening, duplicating, closing at either end and the last one', async () => {
  const { store, bridge, commands, tab } = await setup();
  await commands.run('tab.new');
  await commands.run('nav.go', '/r/b');
  await commands.run('tab.duplicate');
  await commands.run('tab.new');
  const ids = () => store.get().tabs.map((x) => x.id);
  const [t1, t2, t3, t4] = ids();
  assert.equal(ids().length, 4);
  assert.deepEqual(store.get().tabs[2].loc, { type: 'dir', path: '/r/b' });
  assert.equal(store.get().tabs[2].history.length, 2, 'the copy keeps the history');
  assert.equal(tab().id, t4);
  await commands.run('tab.activate', { tabId: t2 });
  commands.run('tab.close');
  assert.deepEqual([ids(), tab().id], [[t1, t3, t4], t3], 'the right neighbour');
  await commands.run('tab.select', { n: 9 });
  commands.run('tab.close');
  assert.deepEqual([ids(), tab().id], [[t1, t3], t3], 'the left neighbour');
  commands.run('tab.next');
  assert.equal(tab().id, t1, 'wraps');
  commands.run('tab.closeOthers');
  assert.deepEqual(ids(), [t1]);
  commands.run('tab.close');
  await tick();
  assert.deepEqual(ids(), [t1]);
  assert.equal(bridge.sent('win.close').length, 1, 'the only tab closes the window');
  assert.equal(commands.run('nav.openNewTab', {}), false, 'nothing selected: nothing opens');
  await commands.run('nav.openNewTab', { paths: ['/r/x', '/r/y'], background: true });
  assert.equal(tab().id, t1);
  await commands.run('nav.openNewTab', { paths: ['/r/z'] });
  assert.deepEqual(tab().loc, { type: 'dir', path: '/r/z' });
  commands.run('tab.activate', { tabId: t1 });
  commands.run('tab.closeRight');
  assert.deepEqual(ids(), [t1]);
});

test('refresh: changed folders in other tabs, keeping the selection, and the staleness check', async () => {
  const { store, bridge, commands, tab } = await setup();
  await commands.run('tab.new');
  await commands.run('nav.go', '/r/other');
  const other = tab().id;
  await commands.run('tab.select', { n: 1 });
  const before = bridge.sent('fs.list').length;
  bridge.emit({ ev: 'job.done', kind: 'copy', changedDirs: ['/r/other'] });
  await tick();
  assert.deepEqual(bridge.sent('fs.list').slice(before), [{ path: '/r/other' }]);
  assert.equal(store.get().tabs.find((x) => x.id === other).status, 'ready');

  store.updateTab(tab().id, { selection: new Set(['/r/a.txt', '/r/gone']), focus: '/r/gone', anchor: '/r/gone' });
  await commands.run('nav.refresh');
  assert.deepEqual([[...tab().selection], tab().focus, tab().anchor], [['/r/a.txt'], '/r/a.txt', '/r/a.txt']);

  bridge.answer('fs.stat', () => ({ items: [{ path: '/r', kind: 'dir', mtimeMs: 99 }], errors: [] }));
  const n = bridge.sent('fs.list').length;
  bridge.emit({ ev: 'win.state', focused: true, maximized: false });
  await tick();
  await tick();
  assert.equal(bridge.sent('fs.list').length, n + 1, 'modified while away: reloaded');
});

test('sort and view commands save the setting; the window limit notice', async () => {
  const { store, bridge, commands, tab } = await setup();
  commands.run('sort.name', { toggle: true });
  assert.deepEqual(tab().sort, { key: 'name', dir: 'desc' });
  commands.run('sort.name');
  assert.deepEqual(tab().sort, { key: 'name', dir: 'desc' }, 'the menu keeps the direction');
  commands.run('sort.name', { toggle: true });
  assert.deepEqual(tab().sort, { key: 'name', dir: 'asc' });
  commands.run('sort.size');
  assert.deepEqual(store.get().settings.sort, { key: 'size', dir: 'desc' });
  commands.run('view.tiles');
  assert.deepEqual([tab().view, store.get().settings.view], ['tiles', 'tiles']);
  commands.run('view.toggleExt');
  assert.equal(store.get().settings.showExt, false);
  assert.deepEqual(bridge.sent('settings.set').map((a) => Object.keys(a.patch)[0]),
    ['sort', 'sort', 'sort', 'view', 'showExt']);
  bridge.answer('win.open', () => hostErr('E_BUSY'));
  await commands.run('win.new');
  assert.deepEqual(bridge.sent('win.open'), [{ loc: '/r' }]);
  assert.equal(store.get().notice.text, '창은 16개까지 열 수 있습니다.');
  assert.ok(bridge.sent('win.setTitle').length >= 1);
});
