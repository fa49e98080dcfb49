// Numbers, sizes, dates and durations as every surface of the page shows them.
import { t } from './text.js';

const UNITS = ['KB', 'MB', 'GB', 'TB', 'PB', 'EB'];

function pad2(n) {
  return n < 10 ? `0${n}` : String(n);
}

function groupDigits(digits) {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

export function formatCount(n) {
  const v = Number(n);
  if (!Number.isFinite(v)) return '';
  const whole = BigInt(Math.trunc(v));
  const neg = whole < 0n;
  const text = groupDigits((neg ? -whole : whole).toString());
  return neg ? `-${text}` : text;
}

function validTime(ms) {
  return typeof ms === 'number' && Number.isFinite(ms) && ms > 0;
}

function clockParts(d) {
  const hours = d.getHours();
  return {
    ampm: t(hours < 12 ? 'fmt.am' : 'fmt.pm'),
    h: hours % 12 === 0 ? 12 : hours % 12,
    mm: pad2(d.getMinutes()),
  };
}

export function formatDate(ms) {
  if (!validTime(ms)) return '';
  const d = new Date(ms);
  return t('fmt.date', {
    y: d.getFullYear(),
    MM: pad2(d.getMonth() + 1),
    dd: pad2(d.getDate()),
    ...clockParts(d),
  });
}

export function formatDateLong(ms) {
  if (!validTime(ms)) return '';
  const d = new Date(ms);
  return t('fmt.dateLong', {
    y: d.getFullYear(),
    M: d.getMonth() + 1,
    d: d.getDate(),
    wd: t(`fmt.wd${d.getDay()}`),
    ...clockParts(d),
    ss: pad2(d.getSeconds()),
  });
}

export function formatSizeKB(bytes) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '';
  return t('fmt.kb', { n: formatCount(Math.ceil(bytes / 1024)) });
}

export function hasSize(entry) {
  return !(entry?.isDir === true || entry?.kind === 'dir');
}

export function formatEntrySize(entry) {
  return hasSize(entry) ? formatSizeKB(entry.size) : '';
}

// Three significant digits, cut rather than rounded. The billionth added
// before cutting keeps values such as 3.63, which a double cannot hold
// exactly, from printing as 3.62.
function threeDigits(v) {
  const decimals = v >= 100 ? 0 : v >= 10 ? 1 : 2;
  const f = 10 ** decimals;
  return (Math.trunc((v + 1e-9) * f) / f).toFixed(decimals);
}

export function formatBytes(bytes) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '';
  if (bytes < 1024) return t('fmt.bytes', { n: Math.trunc(bytes) });
  let v = bytes / 1024;
  let unit = 0;
  while (v >= 1000 && unit < UNITS.length - 1) {
    v /= 1024;
    unit += 1;
  }
  return t('fmt.unit', { n: threeDigits(v), unit: UNITS[unit] });
}

export function formatBytesExact(bytes) {
  const short = formatBytes(bytes);
  if (!short) return '';
  return t('fmt.bytesExact', { short, n: formatCount(bytes) });
}

export function formatDuration(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '';
  const secs = Math.ceil(seconds);
  if (secs < 60) return t('fmt.seconds', { n: secs });
  const mins = Math.ceil(secs / 60);
  if (mins < 60) return t('fmt.minutes', { n: mins });
  const hours = Math.floor(mins / 60);
  const rest = mins % 60;
  const h = t('fmt.hours', { n: hours });
  return rest ? `${h} ${t('fmt.minutes', { n: rest })}` : h;
}

export function formatSpeed(bytesPerSecond) {
  const size = formatBytes(bytesPerSecond);
  return size ? t('fmt.perSecond', { size }) : '';
}

export function formatDriveFree(total, free) {
  return t('drive.free', { total: formatBytes(total), free: formatBytes(free) });
}

export function formatVolumeName(volume) {
  return t('fmt.volume', { name: volume?.name ?? '', path: volume?.path ?? '' });
}
