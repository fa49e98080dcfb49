// The pure parts of the window's chrome: breadcrumb collapsing and the
// address bar's texts, menus built from their definitions and placed in the
// window, the command bar's overflow plan, and tooltip placement.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as P from '../../web/js/model/pathbar.js';
import { buildItems, menuDef, placeMenu, placeSubmenu } from '../../web/js/ui/menu.js';
import { planCommandbar, visibleRecs, moreItems } from '../../web/js/ui/commandbar.js';
import { placeTip } from '../../web/js/ui/tooltip.js';
import { createRegistry, COMMANDBAR, MENUS } from '../../web/js/commands.js';
import { t } from '../../web/js/strings.js';
import { newTab, initialState } from '../../web/js/store.js';

const L = { home: '홈', pc: '내 PC', trash: '휴지통', searchResults: (q) => `"${q}" 검색 결과` };

test('fitCrumbs hides leading pieces until the rest and the ellipsis fit, never the last', () => {
  const cases = [
    // widths, available, ellipsis, hidden
    [[50, 50, 50], 150, 20, 0],
    [[50, 50, 50], 110, 20, 2],
    [[50, 50, 50], 149, 20, 1],
    [[50, 50, 300], 100, 20, 2],
    [[80], 10, 20, 0],
    [[], 0, 20, 0],
  ];
  for (const [widths, available, ell, want] of cases) {
    assert.equal(P.fitCrumbs(widths, available, ell), want, `${widths} in ${available}`);
  }
});

test('typed place names, address texts and the search scope', () => {
  assert.equal(P.specialFromText('  홈  ', L), 'vl:home');
  assert.equal(P.specialFromText('내 PC', L), 'vl:pc');
  // Typed in decomposed jamo, as some input methods leave it.
  assert.equal(P.specialFromText('휴지통'.normalize('NFD'), L), 'vl:trash');
  assert.equal(P.specialFromText('홈/', L), null);
  assert.equal(P.specialFromText('   ', L), null);

  const search = { type: 'search', root: '/r/Documents', query: 'x' };
  const crumbs = [{ label: '내 PC', path: 'vl:pc' }, { label: '문서', path: '/r/Documents' }, { label: '"x" 검색 결과', path: null, search: true }];
  const cases = [
    [{ type: 'home' }, '홈', '홈'],
    [{ type: 'trash' }, '휴지통', '휴지통'],
    [{ type: 'dir', path: '/r/a b' }, '/r/a b', 'a b'],
    [search, '/r/Documents', '문서'],
  ];
  for (const [loc, text, scope] of cases) {
    assert.equal(P.addressText(loc, L), text, loc.type);
    assert.equal(P.searchScopeName(loc, loc === search ? crumbs : [], L), scope, loc.type);
  }
  assert.equal(P.searchScopeName(search, [{ label: '"x" 검색 결과', path: null, search: true }], L), 'Documents');
});

test('location labels for the texts of jobs: place, volume, breadcrumb, last name', () => {
  const state = {
    places: [{ id: 'home', label: '홈', path: 'vl:home' }, { id: 'documents', label: '문서', path: '/home/u/Documents' }],
    volumes: [{ name: 'USB 디스크', path: '/media/u/usb' }],
    tabs: [{ crumbs: [{ path: '/home/u', label: 'u' }, { path: '/home/u/Desktop', label: '바탕 화면' }] }],
  };
  for (const [path, want] of [
    ['/home/u/Documents', '문서'],
    ['/media/u/usb', 'USB 디스크'],
    ['/home/u/Desktop', '바탕 화면'],
    ['/home/u/Documents/보고서', '보고서'],
    ['/', '/'],
    ['', ''],
  ]) assert.equal(P.locationLabel(state, path), want, path);
});

test('location icons and the dropdowns of virtual pieces', () => {
  const places = [
    { id: 'documents', label: '문서', path: '/r/Documents', icon: 'folder-documents', pinned: true },
    { id: 'pc', label: '내 PC', path: 'vl:pc', icon: 'pc', pinned: false },
    { id: 'folder', label: 'x', path: '/r/x', icon: '', pinned: true },
  ];
  const volumes = [{ name: 'Disk', path: '/', kind: 'internal' }, { name: 'USB', path: '/media/usb', kind: 'external' }];
  const volIcon = (v) => (v.kind === 'external' ? 'drive-external' : 'drive');
  assert.equal(P.locIcon({ type: 'dir', path: '/r/Documents' }, places, volumes, volIcon), 'folder-documents');
  assert.equal(P.locIcon({ type: 'dir', path: '/media/usb' }, places, volumes, volIcon), 'drive-external');
  assert.equal(P.locIcon({ type: 'dir', path: '/r/other' }, places, volumes, volIcon), 'folder');
  assert.equal(P.locIcon({ type: 'search', root: '/r', query: 'q' }, places, volumes, volIcon), 'search');

  assert.equal(P.virtualChildren('/r', places, volumes), null);
  assert.deepEqual(P.virtualChildren('vl:trash', places, volumes), []);
  assert.deepEqual(P.virtualChildren('vl:home', places, volumes).map((x) => [x.text, x.icon]),
    [['문서', 'folder-documents'], ['x', 'folder']]);
  assert.deepEqual(P.virtualChildren('vl:pc', places, volumes, { volumeIcon: volIcon }).map((x) => [x.text, x.path, x.icon]),
    [['Disk (/)', '/', 'drive'], ['USB (/media/usb)', '/media/usb', 'drive-external']]);
});

// A registry where every command has a do-nothing handler, over a state
// with one folder tab.
function setup({ writable = true, view = 'details', selected = [] } = {}) {
  const quiet = { warn() {}, error() {} };
  const reg = createRegistry({ log: quiet });
  const handlers = {};
  for (const id of ['nav.go', 'nav.openNewTab', 'nav.openNewWindow', 'file.open', 'file.newFolder', 'file.newTextFile',
    'file.pin', 'file.unpin', 'view.xl', 'view.large', 'view.details', 'view.toggleDetailsPane', 'sort.name', 'sort.size',
    'sort.asc', 'sort.desc', 'file.paste', 'select.all', 'file.properties']) handlers[id] = () => {};
  reg.register(handlers);
  const tab = newTab('/r/Documents');
  tab.view = view;
  tab.writable = writable;
  tab.entries = [{ name: 'Projects', path: '/r/Documents/Projects', isDir: true, pkg: false }];
  tab.order = [0];
  tab.selection = new Set(selected);
  const state = { ...initialState(), tabs: [tab], activeTabId: tab.id };
  return { reg, state };
}

const rows = (items) => items.map((i) => (i.kind === 'sep' ? '—' : i.kind === 'row' ? `[${i.buttons.length}]` : i.label));

test('menus: labels, availability, radio marks, onlyIf, separators and the opener\'s items', () => {
  const { reg, state } = setup({ view: 'tiles' });
  const env = { state, context: null, commands: reg, t };
  const view = buildItems(MENUS.view, env);
  assert.deepEqual(rows(view).slice(0, 9), ['아주 큰 아이콘', '큰 아이콘', '보통 아이콘', '작은 아이콘', '목록', '자세히', '타일', '내용', '—']);
  const byLabel = Object.fromEntries(view.filter((i) => i.kind === 'item').map((i) => [i.label, i]));
  assert.deepEqual([byLabel['타일'].checked, byLabel['타일'].radio, byLabel['자세히'].checked], [true, true, false]);
  assert.equal(byLabel['목록'].enabled, false, 'no handler: shown disabled');
  assert.equal(byLabel['보통 아이콘'].enabled, false);
  assert.equal(byLabel['미리 보기 창'].enabled, false, 'tier off');
  assert.ok(byLabel['표시'].submenu.length === 5 && byLabel['표시'].enabled);
  assert.ok(view.every((i) => i.kind !== 'item' || i.hasTicks));

  // The "new" menu: the shortcut item is off; the folder item uses the folder icon.
  const made = buildItems(MENUS.new, env);
  assert.deepEqual(rows(made), ['폴더', '—', '바로 가기', '—', '텍스트 문서']);
  assert.deepEqual([made[0].icon, made[0].enabled, made[2].enabled], ['folder', true, false]);

  // Separators left by removed items never lead, trail or repeat.
  const def = [{ sep: true }, { cmd: 'file.pin', onlyIf: () => false }, { sep: true }, { cmd: 'select.all' }, { sep: true }, { sep: true }];
  assert.deepEqual(rows(buildItems(def, env)), ['모두 선택']);

  // The crumb menu: the opener's items, untranslated; an empty slot says so.
  const crumbItems = [{ text: 'sort.asc', path: '/r/x', icon: 'folder' }, { text: '오류', disabled: true }];
  const crumb = buildItems(menuDef('crumb', crumbItems), { ...env, items: crumbItems });
  assert.deepEqual(crumb.map((i) => [i.label, i.enabled, i.path]), [['sort.asc', true, '/r/x'], ['오류', false, null]]);
  const empty = buildItems(menuDef('crumb', []), { ...env, items: [] });
  assert.deepEqual(empty.map((i) => [i.label, i.enabled]), [['(비어 있음)', false]]);
  // A menu without a slot takes the opener's items instead of its own.
  assert.deepEqual(rows(buildItems(menuDef('more', [{ cmd: 'select.all' }]), env)), ['모두 선택']);
});

test('the folder menu offers pin or unpin by what is pinned', () => {
  for (const [pinned, want, not] of [[false, '즐겨찾기에 고정', '즐겨찾기에서 제거'], [true, '즐겨찾기에서 제거', '즐겨찾기에 고정']]) {
    const { reg, state } = setup({ selected: ['/r/Documents/Projects'] });
    const s = { ...state, places: pinned ? [{ id: 'folder', label: 'P', path: '/r/Documents/Projects', pinned: true }] : [] };
    const items = buildItems(MENUS.folder, { state: s, context: { kind: 'folder', path: '/r/Documents/Projects' }, commands: reg, t });
    const labels = rows(items);
    assert.equal(items[0].kind, 'row');
    assert.ok(labels.includes(want) && !labels.includes(not), labels.join(','));
    const open = items.find((i) => i.label === '열기');
    assert.deepEqual([open.bold, open.enabled], [true, true]);
    const pin = items.find((i) => i.label === want);
    assert.deepEqual(pin.args, { paths: ['/r/Documents/Projects'] });
  }
});

test('menu placement: anchored, flipped at the edges, kept inside the window', () => {
  const view = { w: 1000, h: 600 };
  const size = { w: 200, h: 300 };
  const cases = [
    ['at the point', { x: 100, y: 100 }, { left: 100, top: 100 }],
    ['near the bottom right: up and to the left', { x: 950, y: 550 }, { left: 750, top: 250 }],
    ['anchored: 2 px below', { x: 0, y: 0, anchor: { left: 300, top: 40, right: 340, bottom: 72 } }, { left: 300, top: 74 }],
    ['anchored near the right edge: right-aligned', { x: 0, y: 0, anchor: { x: 900, y: 40, w: 40, h: 32 } }, { left: 740, top: 74 }],
    ['anchored near the bottom: above', { x: 0, y: 0, anchor: { left: 300, top: 500, right: 340, bottom: 532 } }, { left: 300, top: 198 }],
    ['too tall for either side: clamped', { x: 10, y: 10 }, { left: 10, top: 10 }],
  ];
  for (const [what, rec, want] of cases) assert.deepEqual(placeMenu(size, rec, view), want, what);
  assert.deepEqual(placeMenu({ w: 200, h: 700 }, { x: 10, y: 10 }, view).top, 4);

  assert.deepEqual(placeSubmenu(size, { left: 100, right: 300, top: 50 }, view), { left: 302, top: 46 });
  assert.deepEqual(placeSubmenu(size, { left: 700, right: 900, top: 50 }, view), { left: 498, top: 46 }, 'no room on the right');
  assert.deepEqual(placeSubmenu(size, { left: 100, right: 300, top: 500 }, view), { left: 302, top: 296 }, 'moved up to fit');
});

test('command bar: labels go first, then items move in the overflow order', () => {
  // Every button 40 px (100 with its label), separators 1 px.
  const widths = new Map(COMMANDBAR.map((r) => {
    if (r.kind === 'sep') return [r, { full: 1, compact: 1 }];
    if (r.kind === 'spacer') return [r, { full: 0, compact: 0 }];
    return [r, r.showLabel ? { full: 100, compact: 40 } : { full: 40, compact: 40 }];
  }));
  const full = visibleRecs(COMMANDBAR);
  const need = [...widths.entries()].filter(([r]) => full.includes(r)).reduce((a, [, w]) => a + w.full, 0) + 8 * (full.length - 1);
  assert.deepEqual(planCommandbar(COMMANDBAR, widths, need), { compact: false, moved: [] });
  assert.deepEqual(planCommandbar(COMMANDBAR, widths, need - 1), { compact: true, moved: [] });
  const compactNeed = need - 4 * 60;
  assert.deepEqual(planCommandbar(COMMANDBAR, widths, compactNeed - 1), { compact: true, moved: ['view'] });
  // Moving "view" frees its 40 px and one 8 px gap.
  assert.deepEqual(planCommandbar(COMMANDBAR, widths, compactNeed - 48), { compact: true, moved: ['view'] });
  assert.deepEqual(planCommandbar(COMMANDBAR, widths, compactNeed - 49), { compact: true, moved: ['view', 'sort'] });
  const tiny = planCommandbar(COMMANDBAR, widths, 10);
  assert.deepEqual(tiny.moved, ['view', 'sort', 'delete', 'share', 'rename', 'paste', 'copy', 'cut']);
  // With everything moved only "new", "more" and "details" remain, no separator doubled or trailing.
  assert.deepEqual(visibleRecs(COMMANDBAR, tiny.moved).map((r) => r.id ?? r.kind), ['new', 'sep', 'more', 'spacer', 'details']);
  assert.deepEqual(visibleRecs(COMMANDBAR, ['view', 'sort']).map((r) => r.id ?? r.kind).slice(-5),
    ['delete', 'sep', 'more', 'spacer', 'details']);

  // The "more" menu lists the moved items in bar order, then its own.
  const more = moreItems(['view', 'sort', 'delete']);
  assert.deepEqual(more.slice(0, 4).map((i) => i.cmd ?? i.submenu ?? 'sep'), ['file.trash', 'sort', 'view', 'sep']);
  assert.equal(more.length, 4 + MENUS.more.length);
  assert.equal(moreItems([]), null);
});

test('tooltips go below and left of the pointer, above the element near the bottom', () => {
  const view = { w: 800, h: 600 };
  const box = { top: 560, bottom: 590, left: 700, right: 760 };
  assert.deepEqual(placeTip({ w: 100, h: 30 }, { x: 200, y: 100 }, box, view), { left: 196, top: 120 });
  assert.deepEqual(placeTip({ w: 100, h: 30 }, { x: 780, y: 580 }, box, view), { left: 696, top: 522 });
  assert.deepEqual(placeTip({ w: 100, h: 30 }, { x: 2, y: 10 }, box, view), { left: 4, top: 30 });
});
