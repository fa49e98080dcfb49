// The page's store: identity tells a change, and the notification loop
// serialises updates made by subscribers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createStore, initialState, newTab, locFrom, locKey, sameLoc, shallowArrayEqual,
} from '../../web/js/store.js';

function withTab() {
  const s = createStore();
  const tab = newTab('/r/a');
  s.update({ tabs: [tab], activeTabId: tab.id });
  return { s, tab };
}

test('identity changes only on real changes', () => {
  const { s, tab } = withTab();
  let calls = 0;
  s.subscribe((st) => st, () => calls++);
  const before = s.get();
  const cases = [
    ['no patch', () => s.update()],
    ['a function returning nothing', () => s.update(() => undefined)],
    ['the state itself', () => s.update((st) => st)],
    ['the same values', () => s.update({ focusRegion: 'list', overlay: null })],
    ['settings with the same values', () => s.updateSettings({ view: 'details' })],
    ['a tab patch with the same values', () => s.updateTab(tab.id, { status: 'loading' })],
  ];
  for (const [what, run] of cases) {
    run();
    assert.equal(s.get(), before, what);
  }
  assert.equal(calls, 0);

  s.updateTab(tab.id, { status: 'ready' });
  const after = s.get();
  assert.notEqual(after, before);
  assert.notEqual(after.tabs, before.tabs, 'the tab list is a new list');
  assert.notEqual(after.tabs[0], tab, 'the tab is a new record');
  assert.equal(after.settings, before.settings, 'untouched members keep their identity');
  assert.equal(tab.status, 'loading', 'the old tab is not changed in place');
  assert.equal(calls, 1);
});

test('updateTab with an unknown id or no patch', () => {
  const { s, tab } = withTab();
  const before = s.get();
  assert.equal(s.updateTab('t-none', { status: 'ready' }), null);
  assert.equal(s.updateTab(tab.id), tab);
  assert.equal(s.get(), before);
  assert.equal(s.tab(), tab);
});

test('subscribers run in registration order with value, previous value and state', () => {
  const s = createStore();
  const log = [];
  s.subscribe((st) => st.focusRegion, (v, prev, st) => log.push(['a', v, prev, st.focusRegion]));
  s.subscribe((st) => st.overlay, (v) => log.push(['b', v]));
  s.subscribe((st) => st.focusRegion, (v, prev) => log.push(['c', v, prev]), { immediate: true });
  s.update({ focusRegion: 'tabs' });
  assert.deepEqual(log, [['c', 'list', undefined], ['a', 'tabs', 'list', 'tabs'], ['c', 'tabs', 'list']]);
});

test('a subscriber that updates during a pass: everyone ends on the final state, once per value', () => {
  const s = createStore();
  const seen = { before: [], after: [] };
  s.subscribe((st) => st.focusRegion, (v) => seen.before.push(v));
  s.subscribe((st) => st.focusRegion, (v) => {
    if (v === 'tabs') s.update({ focusRegion: 'search' });
  });
  s.subscribe((st) => st.focusRegion, (v) => seen.after.push(v));
  s.update({ focusRegion: 'tabs' });
  assert.equal(s.get().focusRegion, 'search');
  assert.deepEqual(seen.before, ['tabs', 'search'], 'earlier subscribers are called again');
  assert.deepEqual(seen.after, ['search'], 'later subscribers see only the final state');
});

test('a raising selector or listener does not stop the others', (t) => {
  t.mock.method(console, 'error', () => {});
  const s = createStore();
  let selectorCalls = 0;
  const got = [];
  s.subscribe(() => {
    selectorCalls++;
    throw new Error('selector');
  }, () => got.push('never'));
  s.subscribe((st) => st.focusRegion, () => {
    throw new Error('listener');
  });
  s.subscribe((st) => st.focusRegion, (v) => got.push(v));
  s.update({ focusRegion: 'navpane' });
  assert.deepEqual(got, ['navpane']);
  assert.ok(selectorCalls >= 2);
  assert.equal(console.error.mock.callCount(), 1);
});

test('a subscription removed during a pass is not called afterwards', () => {
  const s = createStore();
  const got = [];
  let off = null;
  s.subscribe((st) => st.focusRegion, () => off());
  off = s.subscribe((st) => st.focusRegion, (v) => got.push(v));
  s.update({ focusRegion: 'tabs' });
  s.update({ focusRegion: 'list' });
  assert.deepEqual(got, []);
});

test('eq decides what counts as a change', () => {
  const s = createStore();
  let calls = 0;
  s.subscribe((st) => [st.focusRegion, st.overlay], () => calls++, { eq: shallowArrayEqual });
  s.update({ undoLabel: 'x' });
  assert.equal(calls, 0);
  s.update({ overlay: { type: 'menu', menuId: 'm', x: 0, y: 0 } });
  assert.equal(calls, 1);
});

test('locations: from values, tokens and sameness', () => {
  const cases = [
    ['vl:home', { type: 'home' }, 'vl:home'],
    ['vl:pc', { type: 'pc' }, 'vl:pc'],
    ['vl:trash', { type: 'trash' }, 'vl:trash'],
    ['/r/a', { type: 'dir', path: '/r/a' }, '/r/a'],
    [undefined, { type: 'dir', path: '' }, ''],
  ];
  for (const [value, loc, token] of cases) {
    assert.deepEqual(locFrom(value), loc, String(value));
    assert.equal(locKey(locFrom(value)), token);
  }
  const search = { type: 'search', root: '/r', query: 'a' };
  assert.equal(locFrom(search), search, 'a record with a type is taken unchanged');
  assert.equal(locKey(search), '/r');
  assert.ok(sameLoc(locFrom('vl:home'), { type: 'home' }));
  assert.ok(!sameLoc(search, { ...search, query: 'b' }));
  assert.ok(!sameLoc(locFrom('/r'), { type: 'search', root: '/r', query: '' }));
});

test('a new tab takes view and sort from the settings, with its own copy of the sort', () => {
  const settings = { ...initialState().settings, view: 'list', sort: { key: 'size', dir: 'desc' } };
  const a = newTab('/r', settings);
  const b = newTab('/r', settings);
  assert.notEqual(a.id, b.id);
  assert.match(a.id, /^t\d+$/);
  assert.equal(a.view, 'list');
  assert.deepEqual(a.sort, { key: 'size', dir: 'desc' });
  assert.notEqual(a.sort, settings.sort);
  assert.deepEqual(a.history, [a.loc]);
});
