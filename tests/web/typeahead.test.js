import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as ta from '../../web/js/model/typeahead.js';

test('feed, active and the time-out (clock injected)', () => {
  let s = ta.create();
  assert.equal(ta.active(s, 0), false);
  let r = ta.feed(s, 'a', 5000);
  assert.deepEqual([r.state.buffer, r.fresh], ['a', true]);
  r = ta.feed(r.state, 'b', 6000); // exactly the time-out: still one sequence
  assert.deepEqual([r.state.buffer, r.fresh], ['ab', false]);
  assert.equal(ta.active(r.state, 7000), true);
  assert.equal(ta.active(r.state, 7001), false);
  const same = ta.feed(r.state, '', 9000);
  assert.equal(same.state, r.state);
  r = ta.feed(r.state, 'c', 7001);
  assert.deepEqual([r.state.buffer, r.fresh, r.state.lastMs], ['c', true, 7001]);
  s = r.state;
  assert.equal(ta.TIMEOUT_MS, 1000);
});

test('matches: prefixes, and an initial consonant standing for its syllables', () => {
  const cases = [
    ['readme.md', 'read', true],
    ['readme.md', 'ream', false],
    ['anything', '', false],
    ['가나다', 'ㄱ', true],
    ['ㄱ자', 'ㄱ', true],
    ['까치', 'ㄱ', false],
    ['까치', 'ㄲ', true],
    ['하늘', 'ㅎ', true],
    ['나무', 'ㄱ', false],
    ['가나다', '가ㄴ', true],
    ['가다', '가ㄴ', false],
    ['가', '가ㄴ', false],
    ['abc', 'aㄱ', false],
  ];
  for (const [name, query, want] of cases) assert.equal(ta.matches(name, query), want, `${name} ~ ${query}`);
  assert.equal(ta.fold('ÄBC'.normalize('NFD')), 'äbc');
  assert.equal(ta.fold('한'.normalize('NFD')), '한');
});

test('findFrom scans cyclically', () => {
  const names = ['b1', 'a', 'b2', 'c', 'b3'];
  const cases = [
    [0, true, 0], [0, false, 2], [2, true, 2], [2, false, 4], [4, false, 0], [3, true, 4],
  ];
  for (const [start, inclusive, want] of cases) {
    assert.equal(ta.findFrom(names, 'b', start, inclusive), want, `from ${start} ${inclusive}`);
  }
  assert.equal(ta.findFrom(['x'], 'x', 0, false), 0); // the start is looked at last
  assert.equal(ta.findFrom([], 'x', 0, true), -1);
  assert.equal(ta.findFrom(['x'], 'y', 0, true), -1);
});

test('target', () => {
  const names = ['apple', 'banana', 'bbq', 'berry', 'blue', '가나', '간장', '값'].map(ta.fold);
  const cases = [
    ['first letter from no focus', -1, 'b', { startAfter: true }, 1],
    ['first letter steps past the focus', 1, 'b', { startAfter: true }, 2],
    ['a longer prefix keeps a still-matching item', 3, 'be', {}, 3],
    ['a longer prefix moves on from the focus', 1, 'bl', {}, 4],
    ['the same letter again: bb exists', 1, 'bb', {}, 2],
    ['a repeated letter steps through its items', 3, 'bbb', {}, 4],
    ['a repeated letter wraps', 4, 'bbb', {}, 1],
    ['no match leaves the focus', 2, 'zz', {}, -1],
    ['composing an initial consonant', 0, 'ㄱ', { composing: true, startAfter: true }, 5],
    ['a final consonant still composing starts the next syllable', 0, '간', { composing: true }, 6],
    ['... unless a name has that syllable', 0, '가ㄴ', { composing: true }, 5],
    ['split only while composing', 0, '갖', {}, -1],
  ];
  for (const [name, focus, query, options, want] of cases) {
    assert.equal(ta.target(names, focus, query, options), want, name);
  }
  // '간' is a name of its own here, so the split is not needed; without it, it is
  assert.equal(ta.target(['가나', '고'].map(ta.fold), -1, '간', { composing: true }), 0);
  // a compound final gives its second consonant; a double one moves whole
  for (const [list, query] of [[['고', '갑사'], '값'], [['고', '갈비'], '갋'], [['고', '가싸'], '갔']]) {
    assert.equal(ta.target(list, -1, query, { composing: true }), 1, query);
  }
});

// Drives the type-ahead as the list's key-input area does, with an injected clock.
function typist(names) {
  let state = ta.create();
  let focus = -1;
  const jump = (r) => {
    state = r.state;
    if (r.jump) {
      const found = ta.target(names, focus, r.jump.query, r.jump.options);
      if (found >= 0) focus = found;
    }
    return focus;
  };
  return {
    text: (text, now) => jump(ta.typeText(state, text, now)),
    start: (now) => jump(ta.compositionStart(state, now)),
    update: (text, now) => jump(ta.compositionUpdate(state, text, now)),
    end: (text, now) => jump(ta.compositionEnd(state, text, now)),
    active: (now) => ta.active(state, now),
    get buffer() { return state.buffer; },
  };
}

test('Hangul typed jamo by jamo through composition events', () => {
  const names = ['bin', '가구', '가나', '간식', '나비'].map(ta.fold);
  const k = typist(names);
  // ㄱ ㅏ ㄴ ㅏ: the input method shows ㄱ, 가, 간, then commits 가 and composes 나
  k.start(0);
  assert.equal(k.update('ㄱ', 10), 1);
  assert.equal(k.update('가', 20), 1);
  assert.equal(k.update('간', 30), 3); // 간식 begins with 간
  // committing 가 (ㄴ moves on to the next syllable) leaves 간식, which no longer matches
  assert.equal(k.end('가', 40), 1);
  k.start(40);
  assert.equal(k.update('나', 50), 2); // 가나
  assert.equal(k.end('나', 60), 2);
  assert.equal(k.buffer, '가나');
});

test('a syllable whose final will move on finds the next syllable', () => {
  const names = ['가나다', '고래'].map(ta.fold);
  const k = typist(names);
  k.start(0);
  k.update('ㄱ', 10);
  assert.equal(k.update('간', 20), 0); // no 간..., but 가ㄴ... matches 가나다
});

test('a pause of more than a second starts a new sequence, also for composition', () => {
  const names = ['가방', '나무', '가위'].map(ta.fold);
  const k = typist(names);
  k.start(0);
  k.update('가', 10);
  k.end('가', 20);
  assert.equal(k.buffer, '가');
  k.start(1021); // more than a second later: the buffer restarts
  assert.equal(k.update('나', 1030), 1);
  k.end('나', 1040);
  assert.equal(k.buffer, '나');
  k.start(1500); // within the second: the buffer is kept
  k.update('ㅁ', 1510);
  k.end('무', 1600);
  assert.equal(k.buffer, '나무');
});

test('typed letters: repeat cycles, a second letter refines, a pause restarts', () => {
  const names = ['alpha', 'bar', 'baz', 'beta', 'bob'].map(ta.fold);
  const k = typist(names);
  assert.equal(k.text('b', 0), 1);
  assert.equal(k.text('b', 300), 2);
  assert.equal(k.text('b', 600), 3);
  assert.equal(k.text('b', 900), 4);
  assert.equal(k.text('b', 1200), 1); // wraps
  assert.equal(k.text('b', 2300), 2); // a new sequence starts after the focused item
  assert.equal(k.text('o', 2400), 4);
  assert.equal(k.active(3400), true);
  assert.equal(k.active(3401), false);
  assert.equal(k.text('a', 5000), 0);
  assert.equal(k.text(' ', 5100), 0); // a space while active is part of the name: no match, no move
});
