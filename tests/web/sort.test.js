import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as sort from '../../web/js/model/sort.js';

const file = (name, more = {}) => ({ name, path: `/d/${name}`, kind: 'file', isDir: false, size: 0, mtimeMs: 0, ...more });
const dir = (name, more = {}) => ({ name, path: `/d/${name}`, kind: 'dir', isDir: true, size: 0, mtimeMs: 0, ...more });

const names = (entries, idx) => idx.map((i) => entries[i].name);

// A small deterministic generator so that failures repeat.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

test('natural name order: numbers, case, accents, Hangul, NFD', () => {
  const cases = [
    [['a10', 'a2', 'a1'], ['a1', 'a2', 'a10']],
    [['b.txt', 'apple', 'B.txt', 'Apple'], ['Apple', 'apple', 'B.txt', 'b.txt']],
    [['사용자', 'Windows', '2024'], ['2024', 'Windows', '사용자']],
    [['item-1', 'item-0001', 'item-10', 'item-2'], ['item-0001', 'item-1', 'item-2', 'item-10']],
    [['résumé', 'resume', 'Resume', 'rest'], ['rest', 'Resume', 'resume', 'résumé']],
    // decomposed Hangul (as some file systems store it) sorts as its composed form
    [['한국', '한글'.normalize('NFD'), '하나'], ['하나', '한국', '한글'.normalize('NFD')]],
    [['00', '0', 'x'], ['0', '00', 'x']],
    [['a b', 'a-b', 'ab', 'a_b'], ['a b', 'a_b', 'a-b', 'ab']],
  ];
  for (const [input, want] of cases) {
    const entries = input.map((n) => file(n));
    assert.deepEqual(names(entries, sort.order(entries, { key: 'name', dir: 'asc' })), want, input.join(','));
  }
});

test('fast keys give exactly the collation order', () => {
  assert.equal(sort.fastKeysEnabled(), true);
  const alphabet = 'aAbBzZ09 1-_.~()[]!#&+,;=@^`{}$%\'';
  const next = rng(7);
  const entries = [];
  for (let i = 0; i < 3000; i += 1) {
    let s = '';
    const len = 1 + Math.floor(next() * 10);
    for (let j = 0; j < len; j += 1) s += alphabet[Math.floor(next() * alphabet.length)];
    entries.push(file(s));
  }
  const want = entries.map((_, i) => i).sort((i, j) => {
    const a = entries[i].name;
    const b = entries[j].name;
    return sort.compareKeys(a, b) || (a < b ? -1 : a > b ? 1 : 0) || i - j;
  });
  assert.deepEqual(names(entries, sort.order(entries, { key: 'name' })), names(entries, want));
});

const fixture = () => [
  file('b.txt', { size: 10, mtimeMs: 300 }),
  dir('Zeta', { mtimeMs: 100 }),
  file('a.md', { size: 10, mtimeMs: 200 }),
  dir('alpha', { mtimeMs: 400 }),
  file('c.png', { size: 99, mtimeMs: 100 }),
  file('.hidden', { hidden: true, size: 5, mtimeMs: 1 }),
  file('d', { size: NaN, mtimeMs: undefined }),
];

test('folders first, each key in its default and opposite direction', () => {
  const cases = [
    ['name', 'asc', ['alpha', 'Zeta', 'a.md', 'b.txt', 'c.png', 'd']],
    ['name', 'desc', ['d', 'c.png', 'b.txt', 'a.md', 'Zeta', 'alpha']],
    ['mtime', 'desc', ['alpha', 'Zeta', 'b.txt', 'a.md', 'c.png', 'd']],
    ['mtime', 'asc', ['d', 'c.png', 'a.md', 'b.txt', 'Zeta', 'alpha']],
    // folders by name whatever the direction; equal sizes by name; NaN counts as 0
    ['size', 'desc', ['alpha', 'Zeta', 'c.png', 'a.md', 'b.txt', 'd']],
    ['size', 'asc', ['d', 'b.txt', 'a.md', 'c.png', 'Zeta', 'alpha']],
    // MD 파일 < PNG 파일 < 텍스트 문서 < 파일
    ['type', 'asc', ['alpha', 'Zeta', 'a.md', 'c.png', 'b.txt', 'd']],
    ['type', 'desc', ['d', 'b.txt', 'c.png', 'a.md', 'Zeta', 'alpha']],
    ['bogus', 'sideways', ['alpha', 'Zeta', 'a.md', 'b.txt', 'c.png', 'd']],
  ];
  for (const [key, dirn, want] of cases) {
    const entries = fixture();
    assert.deepEqual(names(entries, sort.order(entries, { key, dir: dirn })), want, `${key} ${dirn}`);
  }
});

test('hidden entries come back in their sorted place', () => {
  const entries = fixture();
  const shown = names(entries, sort.order(entries, { key: 'size', dir: 'desc' }, { showHidden: true }));
  assert.deepEqual(shown, ['alpha', 'Zeta', 'c.png', 'a.md', 'b.txt', '.hidden', 'd']);
});

test('complete name ties keep arrival order, reversed in the opposite direction', () => {
  const entries = [file('same', { path: '/1/same' }), file('same', { path: '/2/same' }), file('same', { path: '/3/same' })];
  const paths = (idx) => idx.map((i) => entries[i].path);
  assert.deepEqual(paths(sort.order(entries, { key: 'name', dir: 'asc' })), ['/1/same', '/2/same', '/3/same']);
  assert.deepEqual(paths(sort.order(entries, { key: 'name', dir: 'desc' })), ['/3/same', '/2/same', '/1/same']);
});

test('cached keys follow showExt', () => {
  const entries = [file('a.z'), file('a b')];
  assert.deepEqual(names(entries, sort.order(entries, { key: 'name' }, { showExt: true })), ['a b', 'a.z']);
  assert.deepEqual(names(entries, sort.order(entries, { key: 'name' }, { showExt: false })), ['a.z', 'a b']);
  assert.deepEqual(names(entries, sort.order(entries, { key: 'name' })), ['a b', 'a.z']);
  assert.ok(sort.compareNames(file('a.z'), file('a b'), false) < 0);
  // the cache never shows up in the record as sent or stored
  assert.deepEqual(Object.keys(entries[0]), Object.keys(file('x')));
  assert.equal(JSON.stringify(entries[0]), JSON.stringify(file('a.z')));
});

test('mergeOrder equals a full sort', () => {
  const next = rng(42);
  const pool = ['a', 'B', 'b', 'item-2', 'item-10', 'Ähre', '가나', '간', 'z9', 'x.txt', 'y.md', 'q.png'];
  const make = (i) => {
    const name = `${pool[Math.floor(next() * pool.length)]}${next() < 0.5 ? '' : Math.floor(next() * 20)}`;
    const more = { path: `/p/${i}`, size: Math.floor(next() * 4) * 100, mtimeMs: Math.floor(next() * 5), hidden: next() < 0.15 };
    return next() < 0.3 ? dir(name, more) : file(name, more);
  };
  const all = Array.from({ length: 400 }, (_, i) => make(i));
  for (const key of sort.SORT_KEYS) {
    for (const dirn of ['asc', 'desc']) {
      for (const options of [{}, { showHidden: true, showExt: false }]) {
        const s = { key, dir: dirn };
        let entries = all.slice(0, 50).map((e) => ({ ...e }));
        let ord = sort.order(entries, s, options);
        for (const end of [51, 120, 121, 300, 400]) {
          const first = entries.length;
          entries = entries.concat(all.slice(first, end).map((e) => ({ ...e })));
          ord = sort.mergeOrder(entries, ord, first, s, options);
          const full = sort.order(entries, s, options);
          assert.deepEqual(ord, full, `${key} ${dirn} ${JSON.stringify(options)} up to ${end}`);
        }
      }
    }
  }
});

test('mergeOrder places each page exactly', () => {
  // "d:" makes a folder, "h:" a hidden file, "#n" a second entry of the same name.
  const make = (code, i) => {
    const [kind, rest] = code.includes(':') ? code.split(':') : ['f', code];
    const [name, copy] = rest.split('#');
    const more = { path: `/${copy ?? 0}/${name}`, size: i, mtimeMs: 100 - i, hidden: kind === 'h' };
    return kind === 'd' ? dir(name, more) : file(name, more);
  };
  const label = (e) => (e.path.startsWith('/0/') ? e.name : `${e.name}#${e.path.split('/')[1]}`);
  const cases = [
    ['natural numbers across pages', { key: 'name' }, [['f2', 'f10'], ['f1', 'f3', 'f20', 'f02']],
      ['f1', 'f02', 'f2', 'f3', 'f10', 'f20']],
    ['Hangul, composed or not, beside Latin', { key: 'name' }, [['하나', 'b'], ['한국', '한글'.normalize('NFD'), '가', 'a']],
      ['a', 'b', '가', '하나', '한국', '한글'.normalize('NFD')]],
    ['case and accents tie on the collation, then code units', { key: 'name' }, [['resume', 'Résumé'], ['Resume', 'résumé']],
      ['Resume', 'Résumé', 'resume', 'résumé']],
    ['complete ties keep arrival order', { key: 'name' }, [['same#1', 'z'], ['same#2', 'a'], ['same#3']],
      ['a', 'same#1', 'same#2', 'same#3', 'z']],
    ['complete ties reversed when descending', { key: 'name', dir: 'desc' }, [['same#1', 'z'], ['same#2', 'a'], ['same#3']],
      ['z', 'same#3', 'same#2', 'same#1', 'a']],
    ['folders first, whichever page they come in', { key: 'name' }, [['b', 'a'], ['d:y', 'c'], ['d:x']],
      ['x', 'y', 'a', 'b', 'c']],
    ['descending keeps folders last', { key: 'name', dir: 'desc' }, [['b', 'd:y'], ['a', 'd:x', 'c']],
      ['c', 'b', 'a', 'y', 'x']],
    ['new entries all before, all after, and between', { key: 'name' }, [['m1', 'm2', 'm3', 'm4', 'm5'], ['a1', 'a2'], ['z1'], ['m3a', 'm1a']],
      ['a1', 'a2', 'm1', 'm1a', 'm2', 'm3', 'm3a', 'm4', 'm5', 'z1']],
    ['hidden entries of later pages stay out', { key: 'name' }, [['b'], ['h:a', 'c']], ['b', 'c']],
    ['by size, folders by name whatever their size', { key: 'size', dir: 'desc' }, [['d:q', 'x'], ['d:p', 'y', 'w']],
      ['p', 'q', 'w', 'y', 'x']],
    ['into an empty previous order', { key: 'mtime', dir: 'asc' }, [[], ['b', 'a'], ['c']], ['c', 'a', 'b']],
  ];
  for (const [what, s, pages, want] of cases) {
    let entries = [];
    let ord = null;
    for (const page of pages) {
      const first = entries.length;
      entries = entries.concat(page.map((code, i) => make(code, first + i)));
      ord = ord === null ? sort.order(entries, s) : sort.mergeOrder(entries, ord, first, s);
    }
    assert.deepEqual(ord.map((i) => label(entries[i])), want, what);
    assert.deepEqual(ord, sort.order(entries, s), `${what}: as a full sort`);
  }
});

test('nextSort: a header click flips its key, another key starts in its default direction', () => {
  const cases = [
    [{ key: 'name', dir: 'asc' }, 'name', { key: 'name', dir: 'desc' }],
    [{ key: 'name', dir: 'desc' }, 'name', { key: 'name', dir: 'asc' }],
    [{ key: 'name', dir: 'asc' }, 'mtime', { key: 'mtime', dir: 'desc' }],
    [{ key: 'mtime', dir: 'asc' }, 'size', { key: 'size', dir: 'desc' }],
    [{ key: 'size', dir: 'asc' }, 'type', { key: 'type', dir: 'asc' }],
    [{ key: 'weird', dir: 'up' }, 'name', { key: 'name', dir: 'desc' }],
    [{ key: 'type', dir: 'asc' }, 'weird', { key: 'name', dir: 'asc' }],
  ];
  for (const [cur, key, want] of cases) assert.deepEqual(sort.nextSort(cur, key), want, `${cur.key} ${key}`);
});

test('frozen entry records sort like any others', () => {
  const entries = [file('b'), file('a'), dir('c')].map(Object.freeze);
  assert.deepEqual(names(entries, sort.order(entries, { key: 'name' })), ['c', 'a', 'b']);
  assert.deepEqual(names(entries, sort.order(entries, { key: 'name' }, { showExt: false })), ['c', 'a', 'b']);
});
