import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as f from '../../web/js/model/format.js';

const local = (...parts) => new Date(...parts).getTime();

test('formatCount', () => {
  for (const [n, want] of [
    [0, '0'], [999, '999'], [1000, '1,000'], [1657000, '1,657,000'], [-1234567, '-1,234,567'],
    [1234.9, '1,234'], [-0.5, '0'], [1e21, '1,000,000,000,000,000,000,000'], [NaN, ''],
  ]) assert.equal(f.formatCount(n), want, String(n));
});

test('formatDate and formatDateLong at the noon and midnight boundaries', () => {
  const cases = [
    [local(2024, 4, 3, 14, 5), '2024-05-03 오후 2:05'],
    [local(2024, 0, 9, 0, 0), '2024-01-09 오전 12:00'],
    [local(2024, 11, 31, 11, 59), '2024-12-31 오전 11:59'],
    [local(2024, 11, 31, 12, 0), '2024-12-31 오후 12:00'],
    [local(2024, 11, 31, 23, 9), '2024-12-31 오후 11:09'],
    [0, ''], [-5, ''], [NaN, ''], [Infinity, ''], ['2024', ''],
  ];
  for (const [ms, want] of cases) assert.equal(f.formatDate(ms), want, String(ms));
  assert.equal(f.formatDateLong(local(2024, 4, 5, 9, 3, 7)), '2024년 5월 5일 일요일, 오전 9:03:07');
  assert.equal(f.formatDateLong(local(2024, 4, 4, 13, 0, 0)), '2024년 5월 4일 토요일, 오후 1:00:00');
  assert.equal(f.formatDateLong(0), '');
});

test('formatSizeKB rounds up', () => {
  for (const [bytes, want] of [
    [0, '0KB'], [1, '1KB'], [1024, '1KB'], [1025, '2KB'], [1024 * 1024 * 1024, '1,048,576KB'],
    [-1, ''], [NaN, ''], ['12', ''], [undefined, ''],
  ]) assert.equal(f.formatSizeKB(bytes), want, String(bytes));
});

test('entry sizes: none for folders and packages', () => {
  assert.equal(f.formatEntrySize({ kind: 'file', isDir: false, size: 3000 }), '3KB');
  assert.equal(f.formatEntrySize({ kind: 'dir', isDir: true, size: 3000 }), '');
  assert.equal(f.formatEntrySize({ kind: 'dir', isDir: false, pkg: true, size: 3000 }), '');
  assert.equal(f.hasSize({ kind: 'link', isDir: false }), true);
  assert.equal(f.hasSize({ kind: 'link', isDir: true }), false);
});

test('formatBytes: three significant digits, cut, at every unit boundary', () => {
  const cases = [
    [0, '0바이트'], [1023, '1023바이트'], [1023.9, '1023바이트'], [1024, '1.00KB'],
    [10 * 1024, '10.0KB'], [100 * 1024, '100KB'], [999 * 1024 + 1023, '999KB'],
    [1000 * 1024, '0.97MB'], [1024000, '0.97MB'], [1024 * 1024, '1.00MB'],
    [1657000, '1.58MB'], [4000787030016, '3.63TB'],
    // 3.63 and 2.01 cannot be held exactly; they still print as themselves
    [3.63 * 1024, '3.63KB'], [2.01 * 1024 ** 3, '2.01GB'],
    [1024 ** 6, '1.00EB'], [5000 * 1024 ** 6, '5000EB'],
    [-1, ''], [NaN, ''], [Infinity, ''],
  ];
  for (const [bytes, want] of cases) assert.equal(f.formatBytes(bytes), want, String(bytes));
  assert.equal(f.formatBytesExact(1657000), '1.58MB(1,657,000바이트)');
  assert.equal(f.formatBytesExact(12), '12바이트(12바이트)');
});

test('formatDuration rounds seconds and then minutes up', () => {
  for (const [s, want] of [
    [0, '0초'], [0.1, '1초'], [59, '59초'], [59.2, '1분'], [60, '1분'], [61, '2분'],
    [3540, '59분'], [3541, '1시간'], [3600, '1시간'], [3900, '1시간 5분'], [7200, '2시간'],
    [-1, ''], [NaN, ''], [Infinity, ''],
  ]) assert.equal(f.formatDuration(s), want, String(s));
});

test('speed, free space and volume names', () => {
  assert.equal(f.formatSpeed(1536), '1.50KB/초');
  assert.equal(f.formatSpeed(0), '0바이트/초');
  assert.equal(f.formatSpeed(NaN), '');
  assert.equal(f.formatDriveFree(1024 ** 4, 512 * 1024 ** 3), '1.00TB 중 512GB 사용 가능');
  assert.equal(f.formatVolumeName({ name: 'Macintosh HD', path: '/' }), 'Macintosh HD (/)');
});
