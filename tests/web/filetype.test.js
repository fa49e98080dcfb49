import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as ft from '../../web/js/model/filetype.js';

const file = (name, more = {}) => ({ name, path: `/d/${name}`, kind: 'file', isDir: false, ...more });
const dir = (name, more = {}) => ({ name, path: `/d/${name}`, kind: 'dir', isDir: true, ...more });
const pkg = (name, more = {}) => ({ name, path: `/d/${name}`, kind: 'dir', isDir: false, pkg: true, ...more });
const link = (name, more = {}) => ({ name, path: `/d/${name}`, kind: 'link', isDir: false, ...more });

test('extOf', () => {
  for (const [name, ext] of [
    ['a.txt', 'txt'], ['Report.Final.PDF', 'pdf'], ['.bashrc', ''], ['trailing.', ''],
    ['README', ''], ['archive.tar.gz', 'gz'], ['', ''],
  ]) assert.equal(ft.extOf(name), ext, name);
});

test('displayName with and without extensions', () => {
  const cases = [
    [file('.bashrc'), false, '.bashrc'],
    [file('archive.tar.gz'), false, 'archive.tar'],
    [dir('release.2'), false, 'release.2'],
    [pkg('Sample.app', { ext: 'app' }), false, 'Sample'],
    [file('notes.txt'), true, 'notes.txt'],
    [dir('Documents', { label: '문서' }), false, '문서'],
    [dir('Documents', { label: '' }), true, 'Documents'],
  ];
  for (const [entry, showExt, want] of cases) {
    assert.equal(ft.displayName(entry, showExt), want, `${entry.name} showExt=${showExt}`);
  }
});

test('typeName by the first rule that applies', () => {
  const cases = [
    [pkg('Sample.app', { ext: 'app' }), '응용 프로그램'],
    [pkg('Tool.bundle', { ext: 'bundle' }), 'BUNDLE 파일'],
    [pkg('Thing'), '파일'],
    [link('to-dir', { isDir: true }), '바로 가기'],
    [link('x.txt'), '바로 가기'],
    [dir('src'), '파일 폴더'],
    [dir('v1.2'), '파일 폴더'],
    [file('notes.TXT'), '텍스트 문서'],
    [file('README'), '파일'],
    [file('photo.jpeg'), 'JPEG 파일'],
    // the core's extension wins over the name's
    [file('odd.name', { ext: 'txt' }), '텍스트 문서'],
  ];
  for (const [entry, want] of cases) assert.equal(ft.typeName(entry), want, entry.name);
  assert.equal(ft.volumeTypeName({ name: 'Disk' }), '로컬 디스크');
});

test('extension groups', () => {
  const cases = [
    ['txt', 'file-text'], ['conf', 'file-text'], ['JPG', 'file-image'], ['avif', 'file-image'],
    ['zst', 'file-archive'], ['dmg', 'file-archive'], ['opus', 'file-audio'], ['m2ts', 'file-video'],
    ['pdf', 'file-pdf'], ['svelte', 'file-code'], ['sh', 'file-code'], ['hwp', 'file-doc'],
    ['tsv', 'file-sheet'], ['key', 'file-slide'], ['app', 'file'], ['xyz', 'file'], ['', 'file'],
  ];
  for (const [ext, icon] of cases) assert.equal(ft.fileIconForExt(ext), icon, ext);
});

test('iconName and overlay', () => {
  const cases = [
    [pkg('Sample.app', { ext: 'app' }), 'app'],
    [pkg('Tool.bundle', { ext: 'bundle' }), 'file'],
    [dir('Downloads', { label: '다운로드' }), 'folder-downloads'],
    [dir('Downloads'), 'folder'], // no label: not the home folder's own
    [dir('Stuff', { label: 'x' }), 'folder'],
    [link('dead.png', { broken: true }), 'file'],
    [link('pic', { linkTarget: '../img/photo.PNG' }), 'file-image'],
    [link('song.mp3', { linkTarget: 'noext' }), 'file-audio'],
    [link('dirlink', { isDir: true, linkTarget: '/x/y.zip/' }), 'folder'],
    [file('Run.app'), 'app'],
    [file('a.xlsx'), 'file-sheet'],
    [file('plain'), 'file'],
  ];
  for (const [entry, want] of cases) assert.equal(ft.iconName(entry), want, entry.name);
  assert.equal(ft.iconOverlay(link('x')), 'shortcut-overlay');
  assert.equal(ft.iconOverlay(file('x')), null);
});

test('place and volume icons', () => {
  for (const [id, icon] of [
    ['home', 'home'], ['pc', 'pc'], ['trash', 'trash'], ['desktop', 'folder-desktop'],
    ['movies', 'folder-movies'], ['user', 'folder-home'], ['folder', 'folder'], ['other', 'folder'],
  ]) assert.equal(ft.placeIconName(id), icon, id);
  assert.equal(ft.volumeIconName({ system: true, kind: 'external' }), 'drive-system');
  assert.equal(ft.volumeIconName({ system: false, kind: 'external' }), 'drive-external');
  assert.equal(ft.volumeIconName({ system: false, kind: 'network' }), 'drive');
});

test('native icons only for packages, with size buckets and cache buster', () => {
  const app = pkg('My App.app', { ext: 'app', path: '/Apps/My App.app', mtimeMs: 1700000000123.9 });
  assert.equal(ft.usesNativeIcon(app), true);
  assert.equal(ft.iconUrl(file('a.txt'), 16, 1), null);
  for (const [size, scale, want] of [[16, 1, '16&scale=1'], [17, 2, '32&scale=2'], [48, 1.5, '48&scale=1'],
    [100, 3, '256&scale=2'], [300, 1, '256&scale=1']]) {
    assert.equal(ft.iconUrl(app, size, scale),
      `api/icon?path=%2FApps%2FMy%20App.app&size=${want}&v=1700000000123`);
  }
  // a path cannot add query parameters of its own
  assert.match(ft.iconUrl(pkg('x&size=1', { path: '/a&size=1#b' }), 16, 1), /path=%2Fa%26size%3D1%23b&/);
});

test('isLaunchable', () => {
  const cases = [
    [pkg('A.app', { ext: 'app' }), true], [file('run.command'), true], [file('x.tool'), true],
    [file('go.sh'), true], [file('tool', { exec: true }), true], [file('tool', { exec: false }), false],
    [file('script.py', { exec: true }), false], [dir('bin', { exec: true }), false],
    [file('a.txt'), false],
  ];
  for (const [entry, want] of cases) assert.equal(ft.isLaunchable(entry), want, entry.name);
});
