import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as H from '../../web/js/model/history.js';
import { searchFolderText, errorCrumbs, tabTitle } from '../../web/js/model/pathbar.js';

const dir = (path) => ({ type: 'dir', path });

test('history: push, replace, go and the limit of 100', () => {
  let h = H.create(dir('/a'));
  assert.equal(H.push(h, dir('/a')), h, 'the same location adds nothing');
  h = H.push(h, dir('/b'));
  h = H.push(h, dir('/c'));
  const back = H.back(h);
  assert.deepEqual(back.loc, dir('/b'));
  h = H.push(back.history, dir('/d'));
  assert.deepEqual(h.list.map((l) => l.path), ['/a', '/b', '/d'], 'forward entries are dropped');
  assert.equal(H.canForward(h), false);
  assert.equal(H.go(h, 0), null);
  assert.equal(H.go(h, 1), null);
  assert.equal(H.go(h, -3), null);
  assert.deepEqual(H.go(h, -2).loc, dir('/a'));
  assert.deepEqual(H.previous(h), dir('/b'));
  h = H.replace(h, { type: 'home' });
  assert.deepEqual([h.list.length, h.index, H.current(h).type], [3, 2, 'home']);
  assert.deepEqual(H.replace({ list: [], index: 0 }, dir('/x')), { list: [dir('/x')], index: 0 });
  // an index out of range reads as the last element
  assert.deepEqual(H.current({ list: [dir('/p'), dir('/q')], index: 7 }), dir('/q'));
  assert.equal(H.canBack({ list: [dir('/p'), dir('/q')], index: -1 }), true);

  let long = H.create(dir('/0'));
  for (let i = 1; i <= 101; i += 1) long = H.push(long, dir(`/${i}`));
  assert.equal(long.list.length, H.MAX_HISTORY);
  assert.deepEqual([long.list[0].path, long.index], ['/2', 99], 'the first locations are gone');
  assert.equal(H.go(long, -100), null);
  assert.deepEqual(H.go(long, -99).loc, dir('/2'));
  assert.ok(H.sameLoc({ type: 'search', root: '/r', query: 'x' }, { type: 'search', root: '/r', query: 'x', crumbs: [] }));
});

test('folder column text and titles', () => {
  const cases = [
    ['/Users/a/Projects/alpha/x.txt', '/Users/a', 'alpha (~/Projects)'],
    ['/Users/a/x.txt', '/Users/a', '~'],
    ['/x.txt', '/Users/a', '/'],
    ['/Users/a/Projects/y', '/Users/a', 'Projects (~)'],
    ['/srv/data/x', '/Users/a', 'data (/srv)'],
    ['/srv/x', '/Users/a', 'srv (/)'],
  ];
  for (const [path, home, want] of cases) assert.equal(searchFolderText(path, home), want, path);
  const labels = { home: '홈', pc: '내 PC', trash: '휴지통', searchResults: (q) => `"${q}" 검색 결과` };
  assert.equal(tabTitle({ type: 'search', root: '/r', query: '보고' }, [], labels), '"보고" 검색 결과');
  assert.equal(tabTitle(dir('/r/Documents'), [{ label: '문서', path: '/r/Documents' }], labels), '문서');
  assert.equal(tabTitle(dir('/r/x'), [{ label: 'r', path: '/r' }], labels), 'x');
  const vols = [{ name: '로컬 디스크', path: '/' }, { name: 'USB', path: '/media/usb' }];
  assert.deepEqual(errorCrumbs('/media/usb/a/b', vols, new Map([['/media/usb/a', '가']]), labels),
    [{ label: '내 PC', path: 'vl:pc' }, { label: 'USB', path: '/media/usb' }, { label: '가', path: '/media/usb/a' },
      { label: 'b', path: '/media/usb/a/b' }]);
  assert.deepEqual(errorCrumbs('/etc', vols, new Map(), labels).map((c) => c.path), ['vl:pc', '/', '/etc']);
  assert.deepEqual(errorCrumbs('rel', vols, new Map(), labels), [{ label: 'rel', path: 'rel' }]);
});
