// The page in the real window: build/vostrel under Xvfb on a fixture root,
// each script in page/ run in the loaded page after window.__ready; the
// script returns JSON text, which the program prints on standard output.
// VL_WEB_DIR serves web/ from disk instead of the copy built into the
// program; VL_XVFB_DISPLAY picks the display number instead of a free one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.env.VL_BUILD ?? './build');
const vostrelBin = path.join(build, 'vostrel');

let scratch;
let root;

before(() => {
  scratch = mkdtempSync('/tmp/vl-e2e-page-');
  root = path.join(scratch, 'root');
  const r = spawnSync(vostrelBin, ['--make-fixture', root], { encoding: 'utf8' });
  assert.equal(r.status, 0, `--make-fixture failed: ${r.stderr}`);
});

after(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

let runs = 0;

// The large fixture (many100k/) is made only for the tests that need it.
let largeRoot = null;
function large() {
  if (largeRoot) return largeRoot;
  largeRoot = path.join(scratch, 'large');
  const r = spawnSync(vostrelBin, ['--make-fixture', largeRoot, '--large'], { encoding: 'utf8' });
  assert.equal(r.status, 0, `--make-fixture --large failed: ${r.stderr}`);
  return largeRoot;
}

// Runs one page script; returns its parsed result and the run's folder.
function runPage(script, extra = [], at = root) {
  runs += 1;
  const dir = path.join(scratch, `run${runs}`);
  mkdirSync(dir);
  const display = process.env.VL_XVFB_DISPLAY ? ['-n', process.env.VL_XVFB_DISPLAY] : ['-a'];
  const web = process.env.VL_WEB_DIR ? ['--web-dir', path.resolve(process.env.VL_WEB_DIR)] : [];
  const args = [
    ...display, '-s', '-screen 0 1280x800x24', vostrelBin, '--root', at,
    ...(extra.includes('--size') ? [] : ['--size', '1280x800']),
    '--snapshot', path.join(dir, 'end.png'), '--run-js', path.join(here, 'page', script),
    ...(extra.includes('--wait-ms') ? [] : ['--wait-ms', '0']), ...web, ...extra,
  ];
  const r = spawnSync('xvfb-run', args, { encoding: 'utf8', timeout: 240_000 });
  const lines = (r.stdout ?? '').trim().split('\n').filter(Boolean);
  assert.equal(r.status, 0, `${script}: exit ${r.status}\n${r.stdout}\n${r.stderr}`);
  let result = JSON.parse(lines.at(-1));
  if (typeof result === 'string') result = JSON.parse(result);
  return { result, dir, stderr: r.stderr };
}

// Decodes an 8-bit RGB or RGBA PNG without interlacing (what the window
// snapshot writes) into its size and pixels.
function readPng(file) {
  const buf = readFileSync(file);
  assert.equal(buf.toString('latin1', 1, 4), 'PNG', `${file} is not a PNG`);
  let pos = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.equal(data[8], 8, 'bit depth');
      assert.equal(data[12], 0, 'interlace');
      channels = { 2: 3, 6: 4 }[data[9]];
      assert.ok(channels, `colour type ${data[9]}`);
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? px[y * stride + x - channels] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? px[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[y * stride + x] = v & 255;
    }
  }
  return { width, height, channels, px };
}

function summary({ px, channels }) {
  const colours = new Set();
  let luma = 0;
  const n = px.length / channels;
  for (let i = 0; i < px.length; i += channels) {
    if (colours.size < 5000) colours.add((px[i] << 16) | (px[i + 1] << 8) | px[i + 2]);
    luma += 0.2126 * px[i] + 0.7152 * px[i + 1] + 0.0722 * px[i + 2];
  }
  return { colours: colours.size, luma: luma / n };
}

test('start-up: the frame, the state, the icons and the content policy', () => {
  const { result: r } = runPage('startup.js');
  assert.equal(r.ready, true);
  assert.deepEqual(r.rowIds, ['tabstrip', 'navbar', 'app-divider', 'commandbar', 'app-divider', 'body', 'statusbar']);
  assert.deepEqual(r.viewport, r.appSize, 'the grid fills the window');
  const rest = r.viewport[1] - (40 + 48 + 1 + 44 + 1 + 26);
  assert.deepEqual(r.rows, [40, 48, 1, 44, 1, rest, 26]);
  assert.deepEqual(r.scroll, [r.viewport[1], r.viewport[0]], 'nothing scrolls at page level');
  assert.deepEqual(r.columns, [160, 1, r.viewport[0] - 161, 'none', 'none']);
  assert.deepEqual([r.nav, r.details, r.listWidth], ['on', 'off', String(r.viewport[0] - 161)]);
  assert.deepEqual(r.overlay, { position: 'fixed', z: '100', events: 'none' });
  assert.equal(r.lang, 'ko');
  assert.equal(r.title, 'Vostrel');
  assert.deepEqual(r.sheets, ['tokens', 'base', 'tabs', 'navbar', 'commandbar', 'navpane', 'statusbar',
    'filelist', 'special', 'detailspane', 'menu', 'dialog'].map((n) => [`${n}.css`, true]));
  assert.deepEqual(r.scripts, [['module', 'app.js', true]]);
  assert.equal(r.styleAttrs, 0, 'no style attributes in the markup');
  assert.match(r.font, /NanumGothic/);
  assert.equal(r.state.testMode, true);
  assert.equal(r.state.jail, root);
  assert.equal(r.state.home, root);
  assert.equal(r.state.winId, 1);
  assert.deepEqual([r.state.tabs, r.state.active, r.state.view, r.state.places], [1, true, 'details', true]);
  assert.equal(r.vl, true);
  assert.deepEqual(r.icons, {
    folder16: { use: '#i-color-folder-16', w: '16', missing: false },
    folder48: { use: '#i-color-folder-48', w: '48', missing: false },
    monoPin: { use: '#i-mono-pin', w: '16', missing: false },
    monoFolder: { use: null, w: '16', missing: true },
    arrow: { use: '#i-mono-arrow_left', w: '16', missing: false },
    tabAdd: { use: '#i-mono-tab_add', w: '16', missing: false },
    none: { use: null, w: '20', missing: true },
  });
  assert.deepEqual(r.csp, []);
});

test('events from the core reach the store; light and dark pictures', () => {
  const { result: r } = runPage('appearance.js');
  assert.equal(r.light.marker, 'light');
  assert.equal(r.dark.marker, 'dark');
  assert.equal(r.light.bg, 'rgb(255, 255, 255)');
  assert.equal(r.dark.bg, 'rgb(25, 25, 25)');
  assert.equal(r.sameDocument, true, 'recoloured without a reload');
  assert.deepEqual(r.settings, { seen: [true], compact: true, view: 'details' });
  assert.deepEqual(r.csp, []);

  const light = readPng(r.light.shot);
  const dark = readPng(r.dark.shot);
  assert.deepEqual([light.width, light.height], [1280, 800]);
  assert.deepEqual([dark.width, dark.height], [1280, 800]);
  const l = summary(light);
  const d = summary(dark);
  assert.ok(l.colours > 8 && d.colours > 8, `not blank: ${l.colours} and ${d.colours} colours`);
  assert.ok(l.luma - d.luma > 100, `the appearances differ: mean luma ${l.luma} vs ${d.luma}`);
});

test('global input: modality marker, focus regions, blocked defaults, click sequences', () => {
  const { result: r } = runPage('input.js');
  assert.equal(r.afterKey, true);
  assert.equal(r.afterPointer, true);
  assert.equal(r.detailsWidth, 300);
  for (const [want, got] of r.regions) assert.equal(got, want);
  assert.equal(r.contextMenuPrevented, true);
  assert.equal(r.moduleSawMenu, true, 'modules still receive the context menu event');
  assert.equal(r.linkPrevented, true);
  assert.equal(r.hash, '');
  assert.equal(r.dragPlainPrevented, true);
  assert.equal(r.dragMarkedPrevented, false);
  assert.deepEqual(r.closedMenuThenList, [], 'the second click of a closing menu is swallowed');
  assert.deepEqual(r.doubleClickOnList,
    ['mousedown:1', 'mouseup:1', 'click:1', 'mousedown:2', 'mouseup:2', 'click:2', 'dblclick:2']);
  assert.deepEqual(r.dialogOpenedAfterFirst, [], 'a dialog opened by the first click misses the second');
  assert.deepEqual(r.doubleClickInDialog, [1, 2]);
  assert.deepEqual(r.csp, []);
});

test('a failing "app.init" shows its message and still sets __ready', () => {
  const { result: r } = runPage('fatal.js');
  assert.deepEqual(r.refused, { ready: true, fatal: [['P', 'app-fatal', '항목을 찾을 수 없습니다.']] });
  assert.deepEqual(r.transport, { ready: true, fatal: [['P', 'app-fatal', '작업을 완료하지 못했습니다.']] });
});

test('key dispatch by region, Ctrl+N kept from the window menu, "app.menu"', () => {
  const { result: r } = runPage('keys.js');
  assert.deepEqual(r.list, { runs: 1, menu: 0 });
  assert.deepEqual(r.dialog, { runs: 1, menu: 0 }, 'with a dialog open nothing runs and no window opens');
  assert.deepEqual(r.address, { runs: 2, region: 'address' });
  assert.deepEqual(r.moduleTookIt, { runs: 2, menu: 0 });
  assert.equal(r.menuHeld, 0, 'a held-down key opens no window');
  assert.equal(r.menuKey, 1);
  assert.equal(r.menuItem, 2);
  assert.equal(r.menuKeyWithMenuOpen, 2);
  assert.equal(r.otherAction, 2);
  assert.deepEqual(r.csp, []);
});

test('browsing: opening, history, pointer and key selection, type-ahead, views, tabs', () => {
  const { result: r } = runPage('browse.js');
  assert.equal(r.start.rows, 11);
  assert.equal(r.afterDouble, '/Documents', 'double click opens a folder');
  assert.deepEqual(r.clickedOne, ['Projects']);
  assert.equal(r.afterEnter, '/Documents/Projects', 'Enter opens the selected folder');
  assert.deepEqual([r.back, r.forward], ['/Documents', '/Documents/Projects']);
  assert.deepEqual(r.up, ['/Documents', 5, 4], 'up pushes the parent');
  assert.deepEqual(r.click, ['Café.txt']);
  assert.deepEqual(r.ctrlClick, ['Café.txt', 'notes.md']);
  assert.deepEqual(r.ctrlClickOff, ['notes.md']);
  assert.deepEqual(r.shiftClick, ['Café.txt', 'Projects', 'empty.txt', '한국어 폴더']);
  assert.equal(r.bandShown, 1);
  assert.deepEqual(r.band, ['notes.md', 'report final.txt', '보고서.txt']);
  assert.equal(r.bandGone, 0);
  assert.deepEqual([r.ctrlA, r.ariaSelected], [8, 8]);
  assert.deepEqual(r.home, ['Projects']);
  assert.deepEqual(r.shiftDown, ['Café.txt', '한국어 폴더']);
  assert.deepEqual(r.typed, ['notes.md'], 'typed letters jump');
  assert.equal(r.inputFocused, true);
  assert.deepEqual(r.composingFirst, ['한글 메모.txt'], 'a syllable being composed already jumps');
  assert.deepEqual(r.composed, ['한글 메모.txt']);
  const want = {
    xl: [272, 312], large: [112, 144], medium: [72, 96], small: [226, 20], tiles: [248, 60], details: [660, 32],
  };
  for (const [mode, n, w, h, overlaps, headerHidden, setting] of r.views) {
    assert.equal(n, 8, `${mode}: every item drawn`);
    if (want[mode]) assert.deepEqual([w, h], want[mode], `${mode}: drawn box`);
    else assert.equal(h, 52);
    assert.equal(overlaps, 0, `${mode}: no item overlaps another`);
    assert.equal(headerHidden, mode !== 'details');
    assert.equal(setting, mode, `${mode}: saved`);
  }
  assert.deepEqual(r.tabs, { opened: 8, activeIsLast: true, first: '/Documents', ninth: true, left: [1, '/Documents'] });
  assert.deepEqual(r.csp, []);
});

test('100,000 entries: first rows before the listing ends, never more than the visible rows plus 20', () => {
  const { result: r } = runPage('many.js', [], large());
  assert.equal(r.firstRowsWhileLoading.loading, true, 'rows drawn while pages still arrive');
  assert.ok(r.firstRowsWhileLoading.entries < 100000);
  assert.deepEqual(r.total, [100000, 100000, false]);
  for (const s of r.samples) {
    assert.equal(s.count, 100000);
    assert.ok(s.rows > 0 && s.rows <= s.visible + 20, `at ${s.where}: ${s.rows} rows for ${s.visible} visible`);
    assert.deepEqual(s.misfilled, [], `at ${s.where}: rows showing another entry`);
  }
  for (const [where, missing] of r.unfilled) assert.deepEqual(missing, [], `at ${where}: rows on screen left unfilled in the scroll's frame`);
  assert.equal(r.atEnd.maxIndex, 99999, 'the end of the list is reachable');
  assert.equal(r.endFocusDrawn, true);
  assert.equal(r.scrollKept[1], r.scrollKept[0], 'switching tabs restores the scroll offset');
  assert.deepEqual(r.csp, []);
});

test('a folder in each of the eight views, light and dark; search results with their folder column', () => {
  const { result: r } = runPage('views.js');
  assert.deepEqual(r.clipped, [], 'no name outside its item and no icon over a name');
  assert.equal(r.shots.length, 17);
  const luma = {};
  for (const [name, file] of r.shots) {
    const png = readPng(file);
    assert.deepEqual([png.width, png.height], [1280, 800], name);
    const s = summary(png);
    assert.ok(s.colours > 8, `${name} is not blank`);
    luma[name] = s.luma;
  }
  for (const mode of ['xl', 'large', 'medium', 'small', 'list', 'details', 'tiles', 'content']) {
    assert.ok(luma[`light-${mode}`] - luma[`dark-${mode}`] > 80, `${mode}: light and dark differ`);
  }
  assert.deepEqual(r.searchCols, [['name', true], ['folder', false], ['mtime', true], ['type', true], ['size', true]]);
  assert.deepEqual(r.folderTexts.slice(0, 2), ['Documents (~)', 'Documents (~)']);
  assert.deepEqual(r.csp, []);
});

test('the list: slow second click, column header, context menus, state messages', () => {
  const { result: r } = runPage('listinput.js');
  assert.deepEqual(r.slowName, ['notes.md'], 'a slow second click on the name asks for a rename');
  assert.deepEqual([r.slowIcon, r.slowShift], [[], []], 'on the icon or with a modifier it never does');
  assert.deepEqual(r.sortSize, ['desc', 'descending', 'size']);
  assert.deepEqual(r.sortFlip, ['asc', 'ascending']);
  assert.equal(r.liveStored, r.widthBefore, 'the width is stored on release only');
  assert.equal(r.rowCellWidth, r.widthBefore + 60, 'rows follow the header');
  assert.deepEqual(r.menuItem, ['file', 'file', 'notes.md', 2], 'a multiple selection stays');
  assert.deepEqual(r.menuFolder, ['folder', 'folder', 'Projects', 1]);
  assert.deepEqual(r.menuBackground, ['background', 'background', '', 0]);
  assert.deepEqual(r.menuKeyboard, ['background', true]);
  assert.deepEqual(r.error, [['error', '항목을 찾을 수 없습니다.'], ['문서', '없는 폴더'], true]);
  assert.deepEqual(r.noHits, ['empty', '검색 조건과 일치하는 항목이 없습니다.']);
  assert.equal(r.homeHidden, true);
  assert.equal(r.tcc[0], 'tcc');
  assert.ok(r.tcc[1].endsWith('권한 주기…'), 'the refused folder offers the permission guide');
  assert.deepEqual([r.tabRegion, r.guide, r.shiftTabRegion], ['listaction', ['tcc', '/Documents/Projects'], 'list']);
  assert.deepEqual(r.trash, ['ok', '휴지통']);
  assert.equal(r.trashDenied, true, 'a refused trash is not drawn as a list');
  assert.deepEqual(r.csp, []);
});

test('chrome: typed paths and suggestions, breadcrumbs, search, menus, command bar, tooltips, caption buttons', () => {
  const { result: r } = runPage('chrome.js', [], large());
  // Path editing starts with the location's text, all of it selected.
  assert.deepEqual(r.edit, { shown: true, crumbsHidden: true, focused: true, text: '', all: true });
  assert.deepEqual(r.suggest, ['~/Documents', '~/Downloads'], 'folders only, never a file or a dot-folder');
  assert.equal(r.suggestDown, '~/Documents');
  assert.equal(r.suggestTab, '~/Documents/');
  assert.deepEqual(r.suggestInside, ['~/Documents/Projects', '~/Documents/한국어 폴더']);
  assert.deepEqual(r.firstEscape, { editing: true, suggestions: 0 }, 'the first Escape closes only the suggestions');
  assert.deepEqual([r.tilde.path, r.tilde.editing], ['/Documents', false]);
  assert.equal(r.tilde.crumbs.at(-1), '문서');
  assert.equal(r.relative, '/Documents/Projects/alpha', 'a relative path resolves against the current folder');
  assert.deepEqual(r.escaped, { path: '/Documents/Projects/alpha', editing: false });
  assert.equal(r.placeName, 'home');
  assert.deepEqual(r.missing, { dialog: 'error', title: '위치 열기', message: '항목을 찾을 수 없습니다.', loc: 'home' });

  // A deep path in a narrow window: leading pieces collapse into the ellipsis.
  assert.deepEqual(r.wide, { hidden: 0, ellipsis: false });
  assert.ok(r.narrow.hidden > 0 && r.narrow.hidden < r.narrow.pieces, JSON.stringify(r.narrow));
  assert.deepEqual([r.narrow.lastShown, r.narrow.lastHiddenSep, r.narrow.earlierSeps, r.narrow.fits], [true, true, true, true]);
  assert.equal(r.ellipsisMenu.length, r.narrow.hidden);
  assert.equal(r.ellipsisMenu[0], '내 PC');
  assert.equal(r.ellipsisOpen, true);
  assert.equal(r.ellipsisToggled, null, 'pressing the open dropdown\'s button closes it');
  assert.deepEqual(r.sepMenu, { rows: ['Projects', '한국어 폴더'], chevron: 'chevron_down' });
  assert.equal(r.sepChosen, '/Documents/Projects');
  assert.deepEqual(r.middleCrumb, { tabs: 2, active: '/Documents/Projects', other: '/Documents' });
  assert.equal(r.middleTab, 1);

  // Search: streamed into the tab, then one cancelled while it runs.
  assert.equal(r.searchBox.disabled, false);
  assert.match(r.searchBox.placeholder, / 검색$/);
  assert.deepEqual([r.search.query, r.search.box, r.search.clear], ['file-00', 'file-00', true]);
  assert.deepEqual([r.search.count, r.search.entries], [5000, 5000], 'stopped at the result cap');
  assert.ok(r.search.batches >= 25, `arrived in ${r.search.batches} steps of at most 200`);
  assert.equal(r.search.title, '"file-00" 검색 결과');
  assert.equal(r.search.lastCrumb, '"file-00" 검색 결과');
  assert.deepEqual(r.search.status, ['5,000개 항목', '항목이 너무 많아 일부만 표시합니다'], 'the status bar says the results were cut');
  assert.equal(r.cancelAt.running, true);
  assert.deepEqual(r.cancel, { loc: '', box: '', cancelled: true, search: null });

  // Menus: right click, keys, Enter, Escape, submenus.
  const folder = r.folderMenu.rows;
  assert.deepEqual(folder[0], { text: '열기', off: false, bold: true, dot: false, tick: false });
  assert.ok(folder.some((x) => x.text === '즐겨찾기에서 제거'), 'Documents is pinned by default');
  assert.ok(!folder.some((x) => x.text === '즐겨찾기에 고정'));
  assert.deepEqual([r.folderMenu.focused, r.folderMenu.iconRow], [true, 5]);
  assert.deepEqual([r.firstKey, r.secondKey], ['열기', '새 탭에서 열기']);
  assert.deepEqual(r.ranByEnter, { menu: false, overlay: null, newTab: '/Documents' });
  assert.deepEqual(r.keyboardMenu, { id: 'view', hi: '아주 큰 아이콘', focused: true });
  assert.equal(r.wrapped, '표시', 'Arrow Up wraps to the last enabled item');
  assert.equal(r.moved, '큰 아이콘');
  assert.deepEqual(r.ranView, { view: 'large', menu: false, focusBack: true });
  assert.deepEqual(r.escapeClosed, { overlay: null, focusBack: true });
  const sub = r.hoverSub;
  assert.equal(sub.length, 8);
  assert.deepEqual(sub.find((x) => x.text === '자세히'), { text: '자세히', off: false, bold: false, dot: true, tick: false });
  assert.equal(sub.find((x) => x.text === '목록').off, true);
  assert.equal(r.leftClosed, true);
  assert.deepEqual(r.rightOpened, { open: true, hi: '아주 큰 아이콘' });
  assert.deepEqual(r.escSub, { sub: false, root: true }, 'Escape closes the deepest menu first');

  // The command bar's drop-down: under its button, pressed while open, closed by a second click.
  assert.deepEqual([r.viewMenu.pressed, r.viewMenu.below, r.viewMenu.left], [true, 2, 0]);
  assert.equal(r.viewMenu.details.dot, true);
  assert.equal(r.viewMenu.list.off, true);
  assert.deepEqual(r.viewToggled, { overlay: null, pressed: false });

  // Tooltips: after the pause, below and left of the pointer; not after a press, not over a menu.
  assert.equal(r.tipEarly, false);
  assert.deepEqual(r.tip, { text: '새로 고침 (F5)', dx: -4, dy: 20 });
  assert.equal(r.tipAfterPress, false);
  assert.equal(r.tipWithMenu, false);

  // Caption buttons run the window commands.
  assert.deepEqual(r.maximized, { tip: '이전 크기로 복원', icon: 'square_multiple', strip: 34 });
  assert.deepEqual(r.restored, { tip: '최대화', icon: 'maximize' });
  for (const c of ['minimize', 'close', 'drag']) assert.ok(r.calls.includes(c), `${c}: ${r.calls}`);

  assert.equal(r.shots.length, 6);
  for (const name of ['address', 'menu', 'tooltip']) {
    const l = summary(readPng(r.shots.find(([n]) => n === `${name}-light`)[1]));
    const d = summary(readPng(r.shots.find(([n]) => n === `${name}-dark`)[1]));
    assert.ok(l.colours > 8 && d.colours > 8, `${name}: not blank`);
    assert.ok(l.luma - d.luma > 80, `${name}: light and dark differ`);
  }
  assert.deepEqual(r.csp, []);
});

// Files and folders below a folder, counted as the properties dialog does.
function countTree(dir) {
  let files = 0;
  let dirs = 0;
  let bytes = 0;
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) {
      dirs += 1;
      const sub = countTree(p);
      files += sub.files;
      dirs += sub.dirs;
      bytes += sub.bytes;
    } else {
      files += 1;
      bytes += readFileSync(p).length;
    }
  }
  return { files, dirs, bytes };
}

test('file actions: paste, conflicts, trash, delete, rename, the progress card, properties; every dialog light and dark', () => {
  const own = path.join(scratch, 'actions');
  const made = spawnSync(vostrelBin, ['--make-fixture', own], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  // The copy of these is held before one of its items (the fault set, as a
  // harness gives it) until the page cancels it: however fast the machine,
  // the progress card shows and the cancel stops a copy half done.
  const BULK = 2000;
  mkdirSync(path.join(own, 'bulk'));
  for (let i = 0; i < BULK; i++) writeFileSync(path.join(own, 'bulk', `item-${String(i).padStart(5, '0')}.txt`), `bulk ${i}\n`);
  const { result: r } = runPage('actions.js', ['--faults', JSON.stringify({ PauseBeforeItem: 'item-01000.txt' })], own);
  const docs = countTree(path.join(own, 'Documents'));
  const desktop = path.join(own, 'Desktop');
  const onDesktop = () => readdirSync(desktop).map((n) => n.normalize()).sort();
  const same = (a, b) => assert.ok(readFileSync(a).equals(readFileSync(b)), `${b} is a complete copy of ${a}`);

  assert.deepEqual(r.pasted.selected, ['empty.txt', 'notes.md'], 'the pasted copies are selected');
  assert.deepEqual(r.sameFolder, ['메모 - 복사본.txt']);

  assert.match(r.conflict.text, /대상 폴더에 이름이 같은 파일이 2개 있습니다\./);
  assert.equal(r.conflict.focus, '이 파일 건너뛰기');
  assert.equal(r.conflict.role, 'dialog');
  assert.equal(r.afterReplaceAll.dialog, null, 'one answer for both conflicts');
  assert.match(r.compare.text, /1개의 파일 충돌/);
  assert.deepEqual([r.compare.focusIsSource, r.compare.disabledAtFirst, r.compare.enabledWithBoth], [true, true, true]);
  assert.deepEqual(r.keptBoth.length, 2);
  same(path.join(own, 'Documents/보고서.txt'), path.join(desktop, r.keptBoth.find((n) => n !== '보고서.txt')));
  assert.match(r.folderConflict.text, /이 대상에 이름이 "Projects"인 폴더가 이미 있습니다/);
  assert.equal(r.folderConflict.focus, '예');
  assert.deepEqual(countTree(path.join(desktop, 'Projects')), countTree(path.join(own, 'Documents/Projects')));

  assert.equal(r.trashed.includes('메모 - 복사본.txt'), false);
  assert.match(r.deleteConfirm.text, /여러 항목 삭제 이 2개 항목을 완전히 삭제하시겠습니까\?/);
  assert.match(r.deleteConfirm.text, /notes\.md/, 'the sampled names are listed');
  assert.match(r.deleteConfirm.text, /empty\.txt/);
  assert.equal(r.deleteConfirm.focus, '아니요');
  assert.equal(r.deleteConfirm.role, 'alertdialog');
  assert.equal(r.deleteConfirm.afterEarlyEnter, 'deleteConfirm', 'Enter at once does nothing');

  assert.deepEqual(r.renameEditor, { value: '할 일 목록.txt', selected: '할 일 목록' });
  assert.deepEqual(r.afterEscape, { listed: true, dialog: null, focusInList: true });
  assert.match(r.renameError.text, /^이름 바꾸기 .+ 확인$/);
  assert.doesNotMatch(r.renameError.text, /지원하지 않는/, 'the message is the core\'s own');
  assert.ok(r.afterRenameError.includes('할 일 목록.txt'), 'the old name is kept');

  assert.deepEqual(r.cutDimmed, ['report final.txt']);
  assert.deepEqual(r.cut.selected, ['report final.txt']);
  assert.equal(existsSync(path.join(own, 'Documents/report final.txt')), false, 'the cut source is gone');
  same(path.join(root, 'Documents/report final.txt'), path.join(desktop, 'report final.txt'));
  assert.deepEqual(r.newFolder, {
    value: '새 폴더', selected: '새 폴더', renaming: '새 폴더', openWhileComposing: true, listed: ['새 자료'],
  });

  assert.match(r.card.text, /^\d+% 완료 2001개 항목을 .+에서 바탕 화면\(으\)로 복사 중 \d+% 완료 간단히 ∧ 이름: (item-\d+\.txt )?남은 시간: .+ 남은 항목: [\d,]+개 \(.+\) 속도: .+$/);
  assert.equal(r.card.focusInCard, false, 'the card never takes the focus');
  const copied = existsSync(path.join(desktop, 'bulk')) ? readdirSync(path.join(desktop, 'bulk')) : [];
  assert.ok(copied.length < BULK, `the copy stopped (${copied.length} copied)`);
  for (const name of copied) {
    assert.match(name, /^item-\d{5}\.txt$/, 'no temporary file is left');
    same(path.join(own, 'bulk', name), path.join(desktop, 'bulk', name));
  }
  assert.equal(readdirSync(path.join(own, 'bulk')).length, BULK, 'the sources are untouched');

  assert.match(r.properties, new RegExp(`내용: 파일 ${docs.files}, 폴더 ${docs.dirs}`));
  assert.match(r.properties, new RegExp(`크기: [^ ]+\\(${docs.bytes}바이트\\)`));

  assert.equal(r.summary.lines, 200);
  assert.equal(r.summary.text, '그 밖에 50개');
  assert.match(r.openMany.text, /여러 항목 열기 16개 항목을 여시겠습니까\?/);
  assert.equal(r.openMany.focus, '아니요');
  assert.match(r.quitConfirm.text, /진행 중인 작업 2개를 취소하고 닫으시겠습니까\?/);
  assert.equal(r.quitConfirm.focus, '계속 진행');
  assert.equal(r.quitConfirm.tabbedInside, true);

  assert.deepEqual(onDesktop(), ['Projects', 'bulk', 'report final.txt', '새 자료', '메모.txt', '보고서.txt', r.keptBoth.find((n) => n !== '보고서.txt'), '할 일 목록.txt'].sort()
    .filter((n) => n !== 'bulk' || copied.length > 0));
  for (const shot of r.shots) {
    const png = readPng(shot);
    assert.deepEqual([png.width, png.height], [1280, 800]);
  }
  assert.deepEqual(r.csp, []);
});

// Every file below a folder whose name marks an unfinished copy.
function leftovers(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.name.startsWith('.vl-part-')).map((e) => path.join(e.parentPath ?? e.path, e.name));
}

test('one session: browse, create, copy, rename, trash and back, delete, open many, quit asked while a job waits', () => {
  const own = path.join(scratch, 'scenario');
  const made = spawnSync(vostrelBin, ['--make-fixture', own], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const stack = Array.from({ length: 16 }, (_, i) => `page-${String(i + 1).padStart(2, '0')}.txt`);
  mkdirSync(path.join(own, 'stack'));
  for (const n of stack) writeFileSync(path.join(own, 'stack', n), `${n}\n`);
  // The pasted folder meets one of the same name: its job waits on the question.
  mkdirSync(path.join(own, 'Desktop', 'Projects'));
  writeFileSync(path.join(own, 'Desktop', 'Projects', 'plan.txt'), 'keep me\n');
  const docsBefore = countTree(path.join(own, 'Documents', 'Projects'));

  // The confirmed quit ends the program while it waits before its picture.
  const { result: r, dir, stderr } = runPage('scenario.js', ['--wait-ms', '60000'], own);
  const notesSize = readFileSync(path.join(own, 'Documents', 'notes.md')).length;

  assert.equal(r.start, 'home');
  assert.deepEqual(r.browse.listed, [...r.browse.onDisk].sort(), 'the folder shows what is on disk');
  assert.deepEqual(r.created, { proposed: '새 폴더', onDisk: '/' });
  assert.deepEqual(r.copied, { inBox: { 'notes.md': notesSize }, source: notesSize });
  assert.deepEqual(r.renamed, { selected: 'notes', typed: 'minutes.md', onDisk: { 'minutes.md': notesSize } });

  // The Trash: out of the folder, into the trash folder, listed in the trash view.
  assert.deepEqual(r.trashed.inBox, {});
  const trashedAs = Object.keys(r.trashed.inTrash);
  assert.equal(trashedAs.length, 1);
  assert.match(trashedAs[0], /^\d+-minutes\.md$/);
  assert.equal(r.trashed.inTrash[trashedAs[0]], notesSize);
  assert.deepEqual(r.trashView, trashedAs);
  assert.deepEqual(r.restored, {
    selected: trashedAs[0].replace(/\.md$/, ''), inTrashView: trashedAs[0], inBox: { 'minutes.md': notesSize }, inTrash: {},
  });

  // Permanent delete: asked with the name, gone from the folder and not in the Trash.
  assert.match(r.deleteConfirm.text, /minutes\.md/);
  assert.equal(r.deleteConfirm.focus, '아니요');
  assert.deepEqual(r.deleted, { inBox: {}, inTrash: {} });

  // Sixteen files ask first, "아니요" opens none; fifteen open at once.
  assert.match(r.openMany.text, /^여러 항목 열기 16개 항목을 여시겠습니까\? 예 아니요$/);
  assert.deepEqual([r.openMany.focus, r.openMany.ring], ['아니요', 'solid'], 'opened by Enter: the focused answer shows its ring');
  assert.deepEqual(r.openMany.afterNo, []);
  assert.deepEqual(r.openMany.afterYes, stack);
  assert.deepEqual(r.fifteen, { dialog: null, opened: stack.slice(0, 15) });

  // Quit while the copy waits on its question: asked; staying keeps the job and asks the question again.
  assert.match(r.quitAsked.text, /^작업 진행 중 진행 중인 작업 1개를 취소하고 닫으시겠습니까\? 작업 취소 후 닫기 계속 진행$/);
  assert.deepEqual([r.quitAsked.focus, r.quitAsked.ring], ['계속 진행', 'solid']);
  assert.deepEqual(r.quitAsked.jobs, ['waiting']);
  assert.deepEqual(r.stayed, { dialog: 'folderConflict', jobs: ['waiting'], onDisk: { 'plan.txt': 8 } });
  assert.equal(r.askedAgain.text, r.quitAsked.text);

  // Confirmed: the program ended before its picture, the job cancelled with nothing half done.
  assert.equal(existsSync(path.join(dir, 'end.png')), false, `the quit ended the run\n${stderr}`);
  assert.deepEqual(readdirSync(path.join(own, 'Desktop', 'Projects')), ['plan.txt']);
  assert.equal(readFileSync(path.join(own, 'Desktop', 'Projects', 'plan.txt'), 'utf8'), 'keep me\n');
  assert.deepEqual(countTree(path.join(own, 'Documents', 'Projects')), docsBefore);
  assert.deepEqual(readdirSync(path.join(own, 'Documents', '보관함')), []);
  assert.deepEqual(readdirSync(path.join(own, '.vl-test-trash')), []);
  assert.deepEqual(readdirSync(path.join(own, 'stack')).sort(), stack);
  assert.deepEqual(leftovers(own), []);

  assert.equal(r.shots.length, 4);
  for (const name of ['openMany', 'quitConfirm']) {
    const [l, d] = r.shots.filter((f) => path.basename(f).startsWith(`${name}-`)).map((f) => summary(readPng(f)));
    assert.ok(l.colours > 8 && d.colours > 8, `${name}: not blank`);
    assert.ok(l.luma - d.luma > 80, `${name}: light and dark differ`);
  }
  assert.deepEqual(r.csp, []);
});

test('navigation pane, pins, this computer, details pane and status bar', () => {
  // Pinning changes the stored settings: its own fixture keeps the others' start the same.
  const own = path.join(scratch, 'panes');
  const made = spawnSync(vostrelBin, ['--make-fixture', own], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const { result: r } = runPage('panes.js', [], own);
  assert.deepEqual(r.rows, ['vl:home', 'sep:1', 'pin:~', 'pin:~/Desktop', 'pin:~/Downloads', 'pin:~/Documents',
    'pin:~/Pictures', 'pin:~/Music', 'pin:~/Movies', 'sep:2', 'vl:pc', 'sep:3', 'vl:trash']);
  assert.deepEqual(r.selectedAfterGo, ['pin:~/Documents']);
  assert.deepEqual(r.selectedWithTree, ['pin:~/Documents'], 'a pinned folder in the tree highlights its pinned row');

  // The tree expands through the core, level by level, without opening anything.
  assert.deepEqual(r.treeLevels, ['1', '2', '3', '4']);
  assert.equal(r.stillOnDocuments, true);
  assert.equal(r.emptyFolderChevron, false, 'a folder without subfolders loses its chevron');
  for (const k of ['leftToParent', 'leftCollapsed', 'rightToChild', 'enterOpened']) assert.equal(r[k], true, k);

  // Pins: the core's stored list follows each change.
  for (const k of ['pinnedCore', 'pinnedSaved', 'movedUp', 'focusKept', 'movedToFront', 'unpinnedCore', 'pinFileShown']) {
    assert.equal(r[k], true, k);
  }
  assert.equal(r.firstUpAllowed, false, 'the first pin cannot move up');
  assert.equal(r.ejectShown, '볼륨 꺼내기: 지원하지 않는 작업입니다.');

  // Status bar and details pane.
  assert.deepEqual(r.statusFiles, ['8개 항목', `3개 항목 선택함  ${r.filesTotal}바이트`]);
  assert.deepEqual(r.statusWithFolder, ['8개 항목', '4개 항목 선택함'], 'a folder in the selection drops the size');
  assert.deepEqual(r.details.slice(0, 3), ['notes.md', 'MD 파일', '수정한 날짜']);
  assert.deepEqual([r.details[4], r.details[5], r.details[6]], ['크기', '21바이트', '만든 날짜']);

  // This computer: the volume's tile and its capacity bar.
  assert.match(r.pc.label, /^.+ \(.+\)$/);
  assert.equal(r.pc.used, r.pc.expectUsed);
  assert.match(r.pc.sub, /^.+ 중 .+ 사용 가능$/);
  assert.deepEqual(r.pc.status, ['1개 항목']);

  // The nav splitter: live in the store, between 100 and half the window, saved once on release.
  assert.equal(r.splitLive, 200);
  assert.equal(r.splitSavedWhileDragging, 160);
  assert.deepEqual([r.splitMax, r.splitMin, r.splitSaved], [640, 100, 100]);

  assert.equal(r.shots.length, 6);
  for (const view of ['pc', 'home', 'details']) {
    const l = summary(readPng(r.shots.find(([n]) => n === `light-${view}`)[1]));
    const d = summary(readPng(r.shots.find(([n]) => n === `dark-${view}`)[1]));
    assert.ok(l.colours > 8 && d.colours > 8, `${view}: not blank`);
    assert.ok(l.luma - d.luma > 80, `${view}: light and dark differ`);
  }
  assert.deepEqual(r.csp, []);
});

test('drag and drop: files onto folders and pinned folders, folders onto the pinned area, files from outside', () => {
  const own = path.join(scratch, 'dnd');
  const made = spawnSync(vostrelBin, ['--make-fixture', own], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  // Files "from another program": outside the folder they are dropped on.
  mkdirSync(path.join(own, 'incoming'));
  writeFileSync(path.join(own, 'incoming', '들어온 파일.txt'), '밖에서 온 파일\n');
  writeFileSync(path.join(own, 'incoming', 'second.txt'), 'second\n');
  const fresh = path.join(scratch, 'dnd-fresh');
  assert.equal(spawnSync(vostrelBin, ['--make-fixture', fresh], { encoding: 'utf8' }).status, 0);
  const { result: r } = runPage('dnd.js', [], own);
  const docs = path.join(own, 'Documents');
  const inDir = (dir) => readdirSync(dir).map((n) => n.normalize()).sort();
  const same = (a, b) => assert.ok(readFileSync(a).equals(readFileSync(b)), `${b} is a complete copy of ${a}`);

  // Moved onto a folder in the list: gone here, whole there.
  assert.deepEqual(r.moveView, {
    dragging: true, ghost: true, icon: true, badge: '2', label: 'Projects(으)로 이동', targets: ['/Documents/Projects'], line: null,
  });
  assert.deepEqual(r.afterMoveView, { dragging: false, ghost: false, icon: false, badge: null, label: null, targets: [], line: null });
  for (const n of ['notes.md', 'empty.txt']) {
    assert.equal(existsSync(path.join(docs, n)), false, `${n} left Documents`);
    same(path.join(fresh, 'Documents', n), path.join(docs, 'Projects', n));
  }
  assert.equal(r.stayedInDocuments, true, 'the release opened nothing');

  // With Ctrl: copied, the sources kept.
  assert.equal(r.copyView.label, '한국어 폴더(으)로 이동', 'no modifier yet while moving');
  for (const n of ['보고서.txt', 'report final.txt']) {
    same(path.join(fresh, 'Documents', n), path.join(docs, n));
    same(path.join(fresh, 'Documents', n), path.join(docs, '한국어 폴더', n));
  }

  // Files over the pinned area: refused with the reason; onto the pinned Desktop: moved.
  assert.equal(r.filesOnPins.label, '\u2298 폴더만 고정할 수 있음');
  assert.deepEqual([r.filesOnPins.line, r.filesOnPins.targets], [null, []]);
  assert.equal(r.ontoPinned.targets.length, 1);
  assert.match(r.ontoPinned.targets[0], /^pin:.*\/Desktop$/);
  assert.match(r.ontoPinned.label, /\(으\)로 이동$/);
  assert.equal(r.pinsAfterFiles, true, 'nothing pinned by the files');
  for (const n of ['Café.txt', '한글 메모.txt']) {
    assert.ok(!inDir(docs).includes(n), `${n} left Documents`);
    assert.ok(inDir(path.join(own, 'Desktop')).includes(n), `${n} is on the Desktop`);
  }

  // A folder into the top quarter of the second pinned row is pinned before it; the row then moves to the end.
  assert.equal(r.folderOnPins.label, '즐겨찾기에 고정');
  assert.equal(r.lineAtSecond, true, 'the insertion line sits at the top of the second row');
  assert.equal(r.pinnedAt, 1);
  assert.equal(r.rowOnHome.label, '여기로 옮기기');
  assert.deepEqual(r.rowOnHome.targets, ['vl:home'], 'home is highlighted');
  assert.equal(r.stillInDocuments, true);
  assert.ok(existsSync(path.join(docs, 'Projects', 'alpha', 'README.md')), 'pinning moved nothing');

  // Escape cancelled the drag: nothing shown, nothing moved.
  assert.deepEqual(r.afterEscape, { dragging: false, ghost: false, icon: false, badge: null, label: null, targets: [], line: null });
  assert.equal(r.escapeKept, true);

  // A file drag from outside hovering: here, a folder, the trash; its feedback leaves with it.
  assert.deepEqual(r.hoverHere, { prevented: true, tag: '문서(으)로 복사', ring: true, targets: [] });
  assert.deepEqual(r.hoverFolder, { prevented: true, tag: '한국어 폴더(으)로 복사', ring: false, targets: ['/Documents/한국어 폴더'] });
  assert.deepEqual(r.hoverTrash, { prevented: true, tag: '\u2298 여기에 놓을 수 없음', ring: false, targets: [] });
  for (const gone of [r.hoverGone, r.afterHoverDrop]) assert.deepEqual(gone, { tag: null, ring: false, targets: [] });

  // Dropped from outside onto empty space of a writable folder: copied there, the originals kept.
  for (const n of ['들어온 파일.txt', 'second.txt']) {
    same(path.join(own, 'incoming', n), path.join(docs, n));
  }
  assert.ok(r.afterDrop.includes('들어온 파일.txt'));
  // Onto the pinned area from outside: the folder pinned at the end, nothing else.
  assert.deepEqual(r.pinsFromOutside, ['/Documents/Projects', '/incoming']);

  assert.equal(r.shots.length, 3);
  for (const shot of r.shots) assert.ok(summary(readPng(shot)).colours > 8, `${shot} is not blank`);
  assert.deepEqual(r.csp, []);
});

test('a list drag out of the window ends with "drag.ended", and the page takes clicks again', () => {
  // A window smaller than the screen, so that the pointer can leave it.
  const { result: r } = runPage('dragout.js', ['--size', '900x600']);
  assert.deepEqual(r.rounds, [
    { ended: { ev: 'drag.ended', copied: false }, selected: ['empty.txt'] },
    { ended: { ev: 'drag.ended', copied: false }, selected: ['notes.md'] },
  ]);
  assert.equal(r.kept, true, 'let go over nothing, the files stay');
});

test('the first-time permission notice and the permission guide on the test privacy layer', () => {
  const own = path.join(scratch, 'perm');
  const made = spawnSync(vostrelBin, ['--make-fixture', own], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const { result: t } = runPage('permtree.js', [], own);
  assert.deepEqual(t.treeNo, { expanded: 'false', child: false }, 'answering no leaves the folder collapsed');
  assert.deepEqual(t.csp, []);
  const { result: r } = runPage('perm.js', [], own);
  // The notice comes before the folder is read, and holds the opening.
  assert.equal(r.notice.held, 'home');
  assert.equal(r.notice.region, 'dialog');
  assert.match(r.notice.texts[1], /^지금 여는 위치는 문서 폴더입니다\./);
  assert.deepEqual(r.notice.buttons, ['한 번에 권한 주기', '폴더마다 묻기']);
  assert.deepEqual(r.afterEach, { guide: false, overlay: null });
  assert.equal(r.savedChoice, 'perFolder', 'the choice is stored by the core');
  assert.equal(r.desktopAtOnce, true, 'asked once per run');

  // A refused folder: its own choice preselected, and the grant seen on a recheck.
  assert.deepEqual(r.tcc.why, ['문서 폴더을(를) 열려면 Vostrel에 이 폴더에 대한 접근 권한이 필요합니다.']);
  assert.deepEqual(r.tcc.choice, [['파일 및 폴더: 문서 폴더만 허용', true], ['전체 디스크 접근 권한: 휴지통과 모든 보호된 위치', false]]);
  assert.equal(r.tcc.steps, 3);
  assert.deepEqual(r.tcc.buttons, ['시스템 설정 열기', '권한 다시 확인', '닫기']);
  assert.deepEqual(r.granted.buttons, [['닫기', true]]);

  // The refused trash has its own view; its buttons are the list-action region.
  assert.deepEqual(r.trash, {
    text: '휴지통 내용을 보려면 권한이 필요합니다.', buttons: ['권한 주기…', 'Finder에서 휴지통 열기'], region: 'listaction',
    why: ['휴지통 내용을 보려면 Vostrel에 전체 디스크 접근 권한이 필요합니다.'],
  });
  assert.equal(r.shots.length, 3);
  for (const [name, file] of r.shots) assert.ok(summary(readPng(file)).colours > 8, `${name} is not blank`);
  assert.deepEqual(r.csp, []);
});
