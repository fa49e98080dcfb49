// Pure parts of the shell: the body layout and string lookup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bodyLayout } from '../../web/js/layout.js';
import { t, hasString, STRINGS, ERROR_CODES } from '../../web/js/strings.js';

test('body layout', () => {
  const both = { navPane: true, navWidth: 160, detailsOpen: true, detailsWidth: 300 };
  const navOnly = { ...both, detailsOpen: false };
  const cases = [
    ['room for everything', 1024, 1024, both, { nav: 160, det: 300, list: 1024 - 160 - 300 - 2 }],
    ['details pane gives way first', 600, 1024, both, { nav: 160, det: 0, list: 439 }],
    ['nav pane shrinks to its minimum', 250, 1024, navOnly, { nav: 100, det: 0, list: 149 }],
    ['nav pane shrinks to keep the list at 200', 350, 1024, navOnly, { nav: 149, det: 0, list: 200 }],
    ['navWidth below the minimum', 1024, 1024, { ...navOnly, navWidth: 50 }, { nav: 100 }],
    ['navWidth above half the window', 1024, 1024, { ...navOnly, navWidth: 2000 }, { nav: 512 }],
    ['half a narrow window is still 100', 1024, 150, { ...navOnly, navWidth: 300 }, { nav: 100 }],
    ['detailsWidth below its minimum', 1200, 1200, { ...both, detailsWidth: 50 }, { det: 200 }],
    ['both panes off', 700, 700, { ...both, navPane: false, detailsOpen: false },
      { nav: 0, det: 0, list: 700, navSplit: 0, detSplit: 0 }],
    ['a body of no width', 0, 1024, both, { det: 0, list: 0 }],
  ];
  for (const [what, W, win, settings, want] of cases) {
    const got = bodyLayout(W, win, settings);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${what}: ${k}`);
  }
});

test('t fills placeholders as text and keeps unknown ones', (t2) => {
  t2.mock.method(console, 'warn', () => {});
  assert.equal(t('status.items', { n: 3 }), '3개 항목');
  assert.equal(t('status.items'), '{n}개 항목');
  assert.equal(t('fmt.volume', { name: '<b>' }), '<b> ({path})');
  assert.equal(t('search.results', { query: '가' }), '"가" 검색 결과');
  assert.equal(t('fmt.unit', { n: 0, unit: 'MB' }), '0MB');
  assert.equal(t('no.such'), 'no.such');
  assert.equal(t('no.such'), 'no.such');
  assert.equal(console.warn.mock.callCount(), 1, 'a missing key warns once');
  assert.ok(!hasString('no.such'));
});

test('every error code has its text, and the texts other parts quote are exact', () => {
  assert.equal(ERROR_CODES[0], 'E_INVALID_ARG');
  assert.equal(ERROR_CODES.at(-1), 'E_IO');
  for (const code of ERROR_CODES) assert.ok(STRINGS[`err.${code}`].text.endsWith('.'), code);
  assert.equal(t('name.copySuffix'), ' - 복사본');
  assert.equal(t('dlg.conflict.body', { name: 'a.txt' }), '대상 폴더에 이름이 "a.txt"인 파일이 이미 있습니다.');
  for (const rec of Object.values(STRINGS)) assert.ok(['화면', '문서', '추정', '제안'].includes(rec.source));
});

test('a persisted setting: the store follows at once, the core gets only the patch', async (t2) => {
  const { createStore } = await import('../../web/js/store.js');
  const { persistSettings } = await import('../../web/js/persist.js');
  t2.mock.method(console, 'warn', () => {});
  const store = createStore();
  const sent = [];
  let fail = false;
  const bridge = {
    call: (cmd, args) => {
      sent.push([cmd, args]);
      return fail ? Promise.reject(new Error('refused')) : Promise.resolve({});
    },
  };
  persistSettings(store, bridge, { navWidth: 220 });
  assert.equal(store.get().settings.navWidth, 220);
  assert.deepEqual(sent, [['settings.set', { patch: { navWidth: 220 } }]]);
  fail = true;
  persistSettings(store, bridge, { compact: true });
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(store.get().settings.compact, true, 'a failed save keeps the change in the page');
  assert.equal(console.warn.mock.callCount(), 1);
});
