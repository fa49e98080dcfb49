import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as J from '../../web/js/model/jobs.js';

test('the item selected after a removal', () => {
  const paths = ['a', 'b', 'c', 'd', 'e'];
  const cases = [
    [['b'], 'c'],
    [['b', 'd'], 'e', 'after the last removed one, not the first'],
    [['d', 'e'], 'c', 'the last items gone: the one before them'],
    [['a', 'b', 'c', 'd', 'e'], null],
    [['x'], null, 'nothing of the list removed'],
  ];
  for (const [removed, want, why] of cases) assert.equal(J.nextAfterRemoval(paths, removed), want, why ?? removed.join());
});

test('the compare dialog: the boxes ticked give the answer', () => {
  assert.equal(J.compareAction(true, true), 'keepBoth');
  assert.equal(J.compareAction(true, false), 'replace');
  assert.equal(J.compareAction(false, true), 'skip');
  assert.equal(J.compareAction(false, false), null);
});

test('percentage and the operation text of the progress card', () => {
  assert.equal(J.percent({ doneBytes: 1, totalBytes: 3, doneItems: 9, totalItems: 10 }), 33, 'bytes first');
  assert.equal(J.percent({ doneBytes: 0, totalBytes: 0, doneItems: 1, totalItems: 4 }), 25);
  assert.equal(J.percent({ doneBytes: 9, totalBytes: 3 }), 100);
  assert.equal(J.percent({}), 0);
  const label = (p) => (p ? `<${p}>` : '');
  const cases = [
    [{ state: 'scanning', kind: 'copy' }, 'dlg.progress.preparing'],
    [{ state: 'running', kind: 'copy', totalItems: 2, from: '/a', to: '/b' }, 'dlg.progress.copying', { n: 2, from: '</a>', to: '</b>' }],
    [{ state: 'running', kind: 'move', totalItems: 1, from: '/a', to: '/b' }, 'dlg.progress.moving'],
    [{ state: 'running', kind: 'trash', totalItems: 1, from: '/a', to: null }, 'dlg.progress.trashing'],
    [{ state: 'running', kind: 'delete', totalItems: 1, from: '/a', to: null }, 'dlg.progress.deleting'],
  ];
  for (const [view, key, vals] of cases) {
    const [k, v] = J.operationText(view, label);
    assert.equal(k, key);
    if (vals) assert.deepEqual(v, vals);
  }
  assert.deepEqual(J.remaining({ doneItems: 5, totalItems: 3, doneBytes: 1, totalBytes: 10 }), { items: 0, bytes: 9 });
});

test('the card follows the job heard of first; a progress event keeps its start time', () => {
  const a = J.mergeJobView(null, { ev: 'job.progress', jobId: 'j1', doneBytes: 1 }, 100);
  const b = J.mergeJobView(a, { ev: 'job.progress', jobId: 'j1', doneBytes: 5 }, 300);
  assert.deepEqual([b.startedMs, b.updatedMs, b.doneBytes, 'ev' in b], [100, 300, 5, false]);
  assert.equal(J.cardJob({ j2: { jobId: 'j2', startedMs: 200 }, j1: b }).jobId, 'j1');
  assert.equal(J.cardJob({}), null);
});

test('quit and close confirmations in the dialog queue', () => {
  const appQuit = { dialogId: 'quitConfirm', props: { jobs: 1, close: false } };
  const winClose = { dialogId: 'quitConfirm', props: { jobs: 1, close: true } };
  const error = { dialogId: 'error', props: {} };
  const ask = { dialogId: 'compare', props: { jobId: 'j1' } };

  assert.deepEqual(J.placeQuitConfirm(null, [], winClose), { show: winClose, queue: [] });
  assert.deepEqual(J.placeQuitConfirm(appQuit, [], winClose), { show: null, queue: [winClose] },
    'a window close waits behind an application quit');
  assert.deepEqual(J.placeQuitConfirm(winClose, [], appQuit), { show: appQuit, queue: [] },
    'an application quit replaces a window close');
  assert.deepEqual(J.placeQuitConfirm(error, [winClose, error], appQuit), { show: null, queue: [appQuit, error] },
    'queued confirmations it supersedes go; other dialogs stay open');
  assert.deepEqual(J.placeQuitConfirm(ask, [], appQuit),
    { show: appQuit, queue: [{ dialogId: 'conflict', props: ask.props }] },
    'an open question is asked again (compare as conflict) after the answer');
});

test('what a finished job shows', () => {
  const ok = { src: '/a', dst: '/b/a', status: 'ok' };
  const failed = { src: '/a', status: 'failed', error: { code: 'E_PERMISSION', message: '권한 없음' } };
  assert.equal(J.doneDialog({ state: 'done', results: [ok], failures: [] }, 'T'), null);
  assert.equal(J.doneDialog({ state: 'cancelled', results: [failed], failures: [] }, 'T'), null);
  assert.deepEqual(J.doneDialog({ state: 'failed', results: [failed], failures: [] }, 'T'),
    { dialogId: 'error', props: { title: 'T', message: '권한 없음', code: 'E_PERMISSION' } });
  const partial = J.doneDialog({ state: 'partial', kind: 'copy', results: [ok, { ...ok, partial: true }], failures: [] }, 'T');
  assert.equal(partial.dialogId, 'summary');
  assert.equal(J.doneDialog({ state: 'partial', results: [failed, ok], failures: [] }, 'T').dialogId, 'summary');
});

test('the summary lists at most 200 lines and counts the rest', () => {
  const failures = Array.from({ length: 250 }, (_, i) => ({ path: `/f${i}`, code: 'E_IO', message: 'm' }));
  const s = J.summaryLines({ results: [], failures, moreFailures: 0 }, (e) => e.message);
  assert.deepEqual([s.count, s.lines.length, s.more], [250, 200, 50]);
  const t = J.summaryLines({
    results: [{ src: '/x', dst: '/d/x', status: 'ok', partial: true }, { src: '/y', status: 'failed', error: { message: 'e' } }],
    failures: [], moreFailures: 3,
  }, (e) => e?.message ?? '?');
  assert.deepEqual(t, { count: 4, lines: [['partial', '/d/x'], ['/y', 'e']], more: 3 });
});

test('renaming selects the name without its extension', () => {
  const cases = [
    ['notes.md', false, [0, 5]],
    ['.hidden', false, [0, 7]],
    ['a.tar.gz', false, [0, 5]],
    ['folder.d', true, [0, 8]],
  ];
  for (const [name, folder, want] of cases) assert.deepEqual(J.renameRange(name, folder), want, name);
  assert.equal(J.sameName('Cafe\u0301', 'Caf\u00e9'), true);
});
