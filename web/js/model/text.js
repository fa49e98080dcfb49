// Texts the list models print. The page's strings table is the source of
// truth; the shell hands its lookup over with useStrings() at start-up. The
// same texts are kept here so that the models also run on their own (node,
// tools) and print what the page prints.

const OWN = Object.freeze({
  'fmt.am': '오전',
  'fmt.pm': '오후',
  'fmt.date': '{y}-{MM}-{dd} {ampm} {h}:{mm}',
  'fmt.dateLong': '{y}년 {M}월 {d}일 {wd}, {ampm} {h}:{mm}:{ss}',
  'fmt.wd0': '일요일',
  'fmt.wd1': '월요일',
  'fmt.wd2': '화요일',
  'fmt.wd3': '수요일',
  'fmt.wd4': '목요일',
  'fmt.wd5': '금요일',
  'fmt.wd6': '토요일',
  'fmt.kb': '{n}KB',
  'fmt.bytes': '{n}바이트',
  'fmt.unit': '{n}{unit}',
  'fmt.bytesExact': '{short}({n}바이트)',
  'fmt.hours': '{n}시간',
  'fmt.minutes': '{n}분',
  'fmt.seconds': '{n}초',
  'fmt.perSecond': '{size}/초',
  'fmt.volume': '{name} ({path})',
  'drive.free': '{total} 중 {free} 사용 가능',
  'type.folder': '파일 폴더',
  'type.text': '텍스트 문서',
  'type.ext': '{ext} 파일',
  'type.file': '파일',
  'type.localDisk': '로컬 디스크',
  'type.app': '응용 프로그램',
  'type.shortcut': '바로 가기',
});

function ownLookup(key, values) {
  const text = Object.hasOwn(OWN, key) ? OWN[key] : key;
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (m, name) =>
    Object.hasOwn(values, name) && values[name] != null ? String(values[name]) : m);
}

let lookup = ownLookup;

/** Route the models' texts through the page's strings table (`t`). */
export function useStrings(t) {
  lookup = typeof t === 'function' ? t : ownLookup;
}

export function t(key, values) {
  return lookup(key, values);
}
