// Jumping to an item by typing the start of its name, Hangul included: an
// initial consonant typed alone matches every syllable that begins with it,
// and a syllable still being composed may lend its final consonant to the
// next syllable.

export const TIMEOUT_MS = 1000;

const SYLLABLE_FIRST = 0xac00;
const SYLLABLE_LAST = 0xd7a3;
const PER_INITIAL = 588; // 21 vowels x 28 finals
const PER_VOWEL = 28;

// Compatibility jamo of the 19 initial consonants, in initial order.
const INITIALS = 'ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ';

// Final index -> [final kept on the syllable, consonant that moves on].
// A compound final gives up its second consonant; a simple one moves whole.
const FINAL_SPLIT = [
  null,
  [0, 'ㄱ'], [0, 'ㄲ'], [1, 'ㅅ'], [0, 'ㄴ'], [4, 'ㅈ'], [4, 'ㅎ'], [0, 'ㄷ'], [0, 'ㄹ'],
  [8, 'ㄱ'], [8, 'ㅁ'], [8, 'ㅂ'], [8, 'ㅅ'], [8, 'ㅌ'], [8, 'ㅍ'], [8, 'ㅎ'], [0, 'ㅁ'],
  [0, 'ㅂ'], [17, 'ㅅ'], [0, 'ㅅ'], [0, 'ㅆ'], [0, 'ㅇ'], [0, 'ㅈ'], [0, 'ㅊ'], [0, 'ㅋ'],
  [0, 'ㅌ'], [0, 'ㅍ'], [0, 'ㅎ'],
];

function isSyllable(code) {
  return code >= SYLLABLE_FIRST && code <= SYLLABLE_LAST;
}

export function create() {
  return { buffer: '', lastMs: -Infinity };
}

/** Adds typed text; `fresh` when it starts a new sequence. */
export function feed(state, text, now) {
  if (!text) return { state, fresh: false };
  if (now - state.lastMs > TIMEOUT_MS) {
    return { state: { ...state, buffer: text, lastMs: now }, fresh: true };
  }
  return { state: { ...state, buffer: state.buffer + text, lastMs: now }, fresh: false };
}

/** While active, a space is part of the name being typed. */
export function active(state, now) {
  return state.buffer !== '' && now - state.lastMs <= TIMEOUT_MS;
}

export function fold(text) {
  return String(text ?? '').normalize('NFC').toLowerCase();
}

/** Prefix match of folded texts, with a trailing initial consonant standing for its syllables. */
export function matches(name, query) {
  if (!query) return false;
  const last = query.charAt(query.length - 1);
  const initial = INITIALS.indexOf(last);
  if (initial < 0) return name.startsWith(query);
  const rest = query.slice(0, -1);
  if (!name.startsWith(rest)) return false;
  const next = name.charCodeAt(rest.length);
  if (next === last.charCodeAt(0)) return true;
  return isSyllable(next) && Math.floor((next - SYLLABLE_FIRST) / PER_INITIAL) === initial;
}

/** First match scanning cyclically from `start`; after it when not inclusive. */
export function findFrom(names, query, start, inclusive) {
  const n = names.length;
  if (n === 0 || !query) return -1;
  const base = Number.isInteger(start) ? start : 0;
  const from = inclusive ? 0 : 1;
  for (let k = from; k < n + from; k += 1) {
    const i = (((base + k) % n) + n) % n;
    if (matches(names[i], query)) return i;
  }
  return -1;
}

function allSame(chars) {
  return chars.every((c) => c === chars[0]);
}

// "간" while composing is also "가" followed by "ㄴ".
function splitFinal(query) {
  const code = query.charCodeAt(query.length - 1);
  if (!isSyllable(code)) return null;
  const offset = code - SYLLABLE_FIRST;
  const final = offset % PER_VOWEL;
  if (final === 0) return null;
  const [kept, moved] = FINAL_SPLIT[final];
  const head = String.fromCharCode(code - final + kept);
  return query.slice(0, -1) + head + moved;
}

/**
 * Index of the item to jump to for `query` over the folded display-ordered
 * `names`, or -1 (the focus stays).
 */
export function target(names, focusIndex, query, options = {}) {
  const q = fold(query);
  if (!q) return -1;
  const hasFocus = Number.isInteger(focusIndex) && focusIndex >= 0 && focusIndex < names.length;
  const base = hasFocus ? focusIndex : 0;
  const fromBase = (text) => findFrom(names, text,
    base, !(options.startAfter && hasFocus));
  let found = fromBase(q);
  if (found >= 0) return found;
  const chars = [...q];
  if (chars.length > 1 && !options.composing && allSame(chars)) {
    found = findFrom(names, chars[0], base, !hasFocus);
    if (found >= 0) return found;
  }
  if (options.composing) {
    const split = splitFinal(q);
    if (split) return fromBase(split);
  }
  return -1;
}

// ---- Typing into the list ----------------------------------------------------
// The list's key-input area delivers plain text and input-method composition.
// These steps keep the type-ahead state through both and say where to jump:
// each returns the new state and `jump` ({query, options} or null).

export function typeText(state, text, now) {
  const { state: next } = feed(state, text, now);
  if (next === state) return { state, jump: null };
  const startAfter = [...next.buffer].length === 1;
  return { state: next, jump: { query: next.buffer, options: { startAfter } } };
}

export function compositionStart(state, now) {
  const buffer = active(state, now) ? state.buffer : '';
  return {
    state: { ...state, buffer, lastMs: now, composition: { first: true, startedEmpty: buffer === '' } },
    jump: null,
  };
}

export function compositionUpdate(state, text, now) {
  const composition = state.composition ?? { first: false, startedEmpty: false };
  if (!text) return { state: { ...state, lastMs: now }, jump: null };
  const startAfter = composition.first && composition.startedEmpty;
  return {
    state: { ...state, lastMs: now, composition: { ...composition, first: false } },
    jump: { query: state.buffer + text, options: { composing: true, startAfter } },
  };
}

export function compositionEnd(state, text, now) {
  const buffer = state.buffer + (text ?? '');
  return {
    state: { buffer, lastMs: now, composition: null },
    jump: buffer ? { query: buffer, options: {} } : null,
  };
}
