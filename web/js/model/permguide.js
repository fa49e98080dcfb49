// The permission guide as a state machine: `step` takes the state and one
// event and answers the next state and the effects the dialog carries out.
import { protectedKind, searchTouches } from './permintro.js';

export const POLL_MS = 1000;
const FOLDER_PANE_KINDS = new Set(['desktop', 'documents', 'downloads', 'icloud', 'removable', 'network']);

/** The settings pane and folder kind that grant access to a denied path. */
export function paneForPath(path, home, volumes = []) {
  const kind = typeof path === 'string' ? protectedKind(path, home, volumes) : null;
  if (kind && FOLDER_PANE_KINDS.has(kind)) return { pane: 'filesAndFolders', folder: kind };
  if (typeof path === 'string' && path.startsWith('/Volumes/')) return { pane: 'filesAndFolders', folder: 'removable' };
  return { pane: 'allFiles', folder: null };
}

export const helperAllowed = (st) => st.launch?.kind === 'bundle' || st.launch?.kind === 'notInApplications';
const moveFirst = (st) => st.launch?.kind === 'translocated' || st.launch?.kind === 'notInApplications';

export function create({ reason, path = null, home = '', volumes = [], search = false } = {}) {
  const why = ['tcc', 'trash', 'help', 'intro'].includes(reason) ? reason : 'help';
  const base = {
    reason: why, path: null, introPath: null, pane: 'allFiles', defaultPane: 'allFiles', folder: null,
    fullDisk: 'unknown', access: 'unknown', launch: null, off: false, asked: null,
    opened: false, away: false, returned: false, helperShown: false, error: null, relaunching: false,
  };
  if (why === 'intro') {
    const own = protectedKind(path, home, volumes);
    const folder = search && !FOLDER_PANE_KINDS.has(own ?? '') ? 'search'
      : (search ? searchTouches(path, home, volumes) : own);
    return { ...base, stage: 'ask', introPath: path, folder };
  }
  const denied = why === 'tcc' && typeof path === 'string' ? path : null;
  const p = paneForPath(denied, home, volumes);
  return { ...base, stage: 'checking', path: denied, pane: p.pane, defaultPane: p.pane, folder: p.folder };
}

export function satisfied(st) {
  return st.path ? st.access === 'granted' : st.fullDisk === 'granted';
}
export const canOpenSettings = (st) => st.launch?.kind !== 'translocated' && st.stage !== 'granted';
export const canRelaunch = (st) => helperAllowed(st);
export const showRelaunch = (st) => st.stage === 'relaunch' && canRelaunch(st);
export const wantsPoll = (st) => st.opened && (st.stage === 'waiting' || st.stage === 'relaunch');

function hideHelper(st, effects) {
  if (!st.helperShown) return st;
  effects.push({ type: 'helper', show: false });
  return { ...st, helperShown: false };
}

function openSettings(st, effects) {
  if (!canOpenSettings(st)) return st;
  let next = { ...st, opened: true, stage: 'waiting' };
  effects.push({ type: 'openSettings', pane: st.pane });
  if (st.pane === 'allFiles' && helperAllowed(st)) {
    effects.push({ type: 'helper', show: true });
    next.helperShown = true;
  } else {
    next = hideHelper(next, effects);
  }
  effects.push({ type: 'probe' });
  return next;
}

export function step(st, ev) {
  const effects = [];
  let next = st;
  switch (ev?.type) {
    case 'status': {
      next = { ...st, fullDisk: ev.fullDisk ?? 'unknown', launch: ev.launch ?? st.launch };
      if (st.path) next.access = ev.access ?? 'unknown';
      if (satisfied(next)) {
        if (st.stage !== 'granted') {
          if (st.reason === 'intro') effects.push({ type: 'proceed' });
          else if (st.opened || st.reason !== 'help') effects.push({ type: 'reload' });
          next = hideHelper(next, effects);
          next.stage = 'granted';
        }
      } else if (st.stage !== 'ask') {
        if (moveFirst(next) && !st.opened) next.stage = 'move';
        else if (!st.opened) next.stage = 'intro';
        else next.stage = st.returned ? 'relaunch' : 'waiting';
      }
      break;
    }
    case 'pane':
      if (ev.pane === 'allFiles' || ev.pane === 'filesAndFolders') next = { ...st, pane: ev.pane };
      break;
    case 'openSettings':
      next = openSettings(st, effects);
      break;
    case 'focus':
      if (!st.opened || st.stage === 'granted') break;
      if (!ev.focused) next = { ...st, away: true };
      else if (st.away) {
        next = { ...st, returned: true };
        effects.push({ type: 'probe' });
      }
      break;
    case 'tick':
      if (wantsPoll(st)) effects.push({ type: 'probe' });
      break;
    case 'recheck':
      effects.push({ type: 'probe' });
      break;
    case 'relaunch':
      if ((st.stage === 'relaunch' || st.stage === 'waiting') && !st.relaunching && canRelaunch(st)) {
        next = { ...st, relaunching: true, error: null };
        effects.push({ type: 'relaunch' });
      }
      break;
    case 'relaunchFailed':
      next = { ...st, relaunching: false, error: ev.code === 'E_BUSY' ? 'perm.relaunch.busy' : 'perm.relaunch.failed' };
      break;
    case 'toggleOff':
      if (st.stage === 'ask') next = { ...st, off: ev.off === true };
      break;
    case 'askEach':
      if (st.stage !== 'ask') break;
      next = { ...st, asked: 'perFolder' };
      effects.push({ type: 'introChoice', choice: 'perFolder', off: st.off }, { type: 'proceed' }, { type: 'close' });
      break;
    case 'askAll':
      if (st.stage !== 'ask') break;
      next = { ...st, asked: 'all', stage: 'intro' };
      effects.push({ type: 'introChoice', choice: 'all', off: st.off });
      if (moveFirst(next)) next.stage = 'move';
      else next = openSettings(next, effects);
      break;
    case 'close':
      if (st.stage === 'ask' && st.off) effects.push({ type: 'introChoice', choice: null, off: true });
      next = hideHelper(st, effects);
      next = { ...next, stage: st.stage === 'granted' ? 'granted' : 'closed' };
      break;
    default:
      break;
  }
  return { state: next, effects };
}

export function statusKey(st) {
  if (st.relaunching) return 'perm.status.relaunching';
  switch (st.stage) {
    case 'checking': return 'perm.status.checking';
    case 'intro': return 'perm.status.missing';
    case 'waiting': return 'perm.status.waiting';
    case 'granted': return 'perm.status.granted';
    case 'relaunch': return st.launch?.kind === 'notBundle' ? 'perm.status.relaunchTerminal' : 'perm.status.relaunch';
    default: return null;
  }
}

/** Warnings under the explanation: [strings key, tone, values]. */
export function notices(st) {
  if (st.stage === 'move' || st.stage === 'granted' || st.stage === 'ask') return [];
  const out = [];
  const kind = st.launch?.kind;
  if (kind === 'notBundle') out.push(['perm.notBundle', 'warning']);
  else if ((kind === 'bundle' || kind === 'notInApplications') && st.launch?.fromTerminal) out.push(['perm.fromTerminal', 'warning']);
  if (kind === 'notInApplications') out.push(['perm.move.later', 'muted', { path: st.launch.path ?? '' }]);
  return out;
}

export function stepKeys(st) {
  const notBundle = st.launch?.kind === 'notBundle';
  if (st.pane === 'filesAndFolders') {
    return ['perm.step1.filesAndFolders', notBundle ? 'perm.step2.filesAndFoldersTerminal' : 'perm.step2.filesAndFolders', 'perm.step3.filesAndFolders'];
  }
  if (notBundle) return ['perm.step1.allFiles', 'perm.step2.terminal', 'perm.step3.terminal'];
  return ['perm.step1.allFiles', helperAllowed(st) ? 'perm.step2.allFiles' : 'perm.step2.allFilesNoHelper', 'perm.step3.allFiles'];
}
