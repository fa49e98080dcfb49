// The rules of the first-time notice and the permission guide's state machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { protectedKind, searchTouches, shouldAsk } from '../../web/js/model/permintro.js';
import * as G from '../../web/js/model/permguide.js';

const home = '/Users/u';
const volumes = [
  { path: '/', kind: 'internal' },
  { path: '/Volumes/USB', kind: 'external' },
  { path: '/Volumes/NAS', kind: 'network' },
  { path: '/Volumes/Data', kind: 'internal' },
];

test('protected kinds and what a search touches', () => {
  const kinds = [
    ['/Users/u/Desktop', 'desktop'], ['/Users/u/Documents/a/b', 'documents'], ['/Users/u/Downloads', 'downloads'],
    ['/Users/u/Library/Mobile Documents/x', 'icloud'], ['/Users/u/DocumentsX', null], ['/Users/u', null],
    ['/Volumes/USB/a', 'removable'], ['/Volumes/NAS', 'network'], ['/Volumes/Data/x', null], ['/Volumes/Unknown', 'removable'],
    ['/Volumes', null], ['/tmp', null], ['vl:home', null],
  ];
  for (const [path, want] of kinds) assert.equal(protectedKind(path, home, volumes), want, path);
  const searches = [
    ['/', 'search'], ['/Users', 'search'], [home, 'search'], ['/Users/u/Documents', 'documents'], ['/tmp', null],
    ['/Volumes', 'search'], ['/Users/u/Music', null],
  ];
  for (const [root, want] of searches) assert.equal(searchTouches(root, home, volumes), want, root);
  assert.equal(searchTouches('/Volumes', home, [{ path: '/Volumes/Data', kind: 'internal' }]), null);
});

test('shouldAsk: once per run, never after the grant or a remembered choice', () => {
  const env = { home, volumes };
  const fresh = { shown: false, fullDisk: false };
  const docs = '/Users/u/Documents';
  assert.equal(shouldAsk(fresh, {}, env, docs, false), true);
  assert.equal(shouldAsk(fresh, {}, env, '/tmp', false), false);
  assert.equal(shouldAsk(fresh, {}, env, home, true), true, 'a search from home walks into guarded folders');
  assert.equal(shouldAsk({ shown: true, fullDisk: false }, {}, env, docs, false), false);
  assert.equal(shouldAsk({ shown: false, fullDisk: true }, {}, env, docs, false), false);
  assert.equal(shouldAsk(fresh, { permIntroOff: true }, env, docs, false), false);
  assert.equal(shouldAsk(fresh, { permIntro: 'perFolder' }, env, docs, false), false);
  assert.equal(shouldAsk(fresh, { permIntro: 'all' }, env, docs, false), true, 'choosing "all" without the grant asks again');
});

const bundle = { kind: 'bundle', path: '/Applications/V.app' };
const run = (st, ...events) => events.reduce((acc, ev) => {
  const r = G.step(acc.state, ev);
  return { state: r.state, effects: [...acc.effects, ...r.effects.map((e) => e.type)] };
}, { state: st, effects: [] });

test('guide: a refused Documents folder preselects its own pane and reloads on the grant', () => {
  const st = G.create({ reason: 'tcc', path: '/Users/u/Documents/x', home, volumes });
  assert.deepEqual([st.stage, st.pane, st.folder], ['checking', 'filesAndFolders', 'documents']);
  let r = run(st, { type: 'status', fullDisk: 'missing', access: 'missing', launch: bundle });
  assert.equal(r.state.stage, 'intro');
  assert.equal(G.statusKey(r.state), 'perm.status.missing');
  r = run(r.state, { type: 'openSettings' });
  assert.deepEqual([r.state.stage, r.effects], ['waiting', ['openSettings', 'probe']], 'the helper follows only the all-files pane');
  assert.equal(r.state.helperShown, false);
  r = run(r.state, { type: 'status', fullDisk: 'missing', access: 'granted', launch: bundle });
  assert.deepEqual([r.state.stage, r.effects], ['granted', ['reload']]);
  assert.deepEqual(G.step(r.state, { type: 'status', fullDisk: 'missing', access: 'granted' }).effects, [], 'granted once');
});

test('guide: back from the settings without the grant offers a relaunch, sent once', () => {
  let r = run(G.create({ reason: 'trash', home, volumes }),
    { type: 'status', fullDisk: 'missing', launch: bundle }, { type: 'openSettings' });
  assert.deepEqual(r.effects, ['openSettings', 'helper', 'probe']);
  assert.equal(r.state.helperShown, true);
  r = run(r.state, { type: 'focus', focused: false }, { type: 'focus', focused: true }, { type: 'status', fullDisk: 'missing', launch: bundle });
  assert.equal(r.state.stage, 'relaunch');
  assert.equal(G.showRelaunch(r.state), true);
  r = run(r.state, { type: 'relaunch' }, { type: 'relaunch' });
  assert.deepEqual(r.effects.filter((e) => e === 'relaunch'), ['relaunch']);
  r = run(r.state, { type: 'relaunchFailed', code: 'E_BUSY' });
  assert.deepEqual([r.state.relaunching, r.state.error], [false, 'perm.relaunch.busy']);
  r = run(r.state, { type: 'close' });
  assert.deepEqual([r.state.stage, r.effects], ['closed', ['helper']], 'closing takes the helper down');
});

test('guide: the notice\'s answers', () => {
  const intro = G.create({ reason: 'intro', path: '/Users/u/Documents', home, volumes });
  assert.deepEqual([intro.stage, intro.folder], ['ask', 'documents']);
  assert.equal(G.create({ reason: 'intro', path: home, home, volumes, search: true }).folder, 'search');
  assert.deepEqual(run(intro, { type: 'toggleOff', off: true }, { type: 'askEach' }).effects, ['introChoice', 'proceed', 'close']);
  const all = run({ ...intro, launch: bundle }, { type: 'askAll' });
  assert.deepEqual([all.state.stage, all.effects], ['waiting', ['introChoice', 'openSettings', 'helper', 'probe']]);
  const moved = run({ ...intro, launch: { kind: 'translocated', path: '/x/V.app' } }, { type: 'askAll' });
  assert.equal(moved.state.stage, 'move');
  const closedOff = G.step({ ...intro, off: true }, { type: 'close' });
  assert.deepEqual(closedOff.effects, [{ type: 'introChoice', choice: null, off: true }]);
  assert.deepEqual(G.step(intro, { type: 'status', fullDisk: 'granted' }).effects.map((e) => e.type), ['proceed']);
});

test('guide: texts follow the launch kind', () => {
  const base = { ...G.create({ reason: 'help', home }), stage: 'intro' };
  assert.deepEqual(G.stepKeys({ ...base, launch: bundle }), ['perm.step1.allFiles', 'perm.step2.allFiles', 'perm.step3.allFiles']);
  assert.deepEqual(G.stepKeys({ ...base, launch: { kind: 'notBundle' } }), ['perm.step1.allFiles', 'perm.step2.terminal', 'perm.step3.terminal']);
  assert.deepEqual(G.notices({ ...base, launch: { kind: 'notBundle' } }).map(([k]) => k), ['perm.notBundle']);
  assert.deepEqual(G.notices({ ...base, launch: { kind: 'notInApplications', path: '/tmp/V.app', fromTerminal: true } }).map(([k]) => k),
    ['perm.fromTerminal', 'perm.move.later']);
  assert.equal(G.statusKey({ ...base, stage: 'relaunch', launch: { kind: 'notBundle' } }), 'perm.status.relaunchTerminal');
});
