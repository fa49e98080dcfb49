// The first-time permission notice: before the first opening of a guarded
// location in a run of the application (once for all windows), the guide
// explains the choice and holds the opening until it is answered.
import { shouldAsk, protectedKind, searchTouches } from './model/permintro.js';
import { setPermissionGate } from './actions-nav.js';

const CLAIM_POLL_MS = 250;
const CLAIM_GIVE_UP_MS = 10 * 60 * 1000;

let ctx = null;
const st = { shown: false, fullDisk: false, pending: null, check: null, claimed: false, waiting: false, introDone: false };

function env() {
  const s = ctx.store.get();
  return { home: s.env.home, volumes: s.volumes };
}

function touches(path, search) {
  const e = env();
  return (search ? searchTouches(path, e.home, e.volumes) : protectedKind(path, e.home, e.volumes)) !== null;
}

/** Whether opening the path may need the notice (cheap). */
export function maybe(path, { search = false } = {}) {
  if (!ctx) return false;
  return shouldAsk(st, ctx.store.get().settings, env(), path, search);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function claim() {
  const until = Date.now() + CLAIM_GIVE_UP_MS;
  for (;;) {
    let r;
    try {
      r = await ctx.bridge.call('perm.introClaim');
    } catch {
      return true;
    }
    if (r?.pending !== true) return r?.first === true;
    st.waiting = true;
    if (Date.now() >= until) {
      st.waiting = false;
      return false;
    }
    await sleep(CLAIM_POLL_MS);
  }
}

async function runCheck(path, search) {
  let status;
  try {
    status = await ctx.bridge.call('perm.status');
  } catch {
    return true;
  }
  if (status?.fullDisk === 'granted') {
    st.fullDisk = true;
    return true;
  }
  if (st.shown) return true;
  const mine = await claim();
  st.waiting = false;
  st.shown = true;
  if (!mine) return true;
  st.claimed = true;
  return new Promise((resolve) => {
    st.pending = { path, resolve };
    const opened = ctx.commands.run('app.permGuide', { reason: 'intro', path, search });
    if (opened === false) answer(true);
  });
}

/** Resolves true when the opening may go ahead, false when it stays. */
export function gate(path, { search = false } = {}) {
  if (!ctx) return Promise.resolve(true);
  if (st.check && touches(path, search)) return st.check;
  if (!maybe(path, { search })) return Promise.resolve(true);
  const check = runCheck(path, search).finally(() => {
    if (st.check === check) st.check = null;
  });
  st.check = check;
  return check;
}

/** The guide's answer to the waiting opening. */
export function answer(proceed) {
  const p = st.pending;
  st.pending = null;
  if (p) p.resolve(proceed === true);
  if (st.claimed && !st.introDone) {
    st.introDone = true;
    ctx.bridge.call('perm.introDone').catch(() => {});
  }
}

export function busy() {
  return st.check !== null;
}

// Test tooling.
export function setShown(v) {
  st.shown = v === true;
}
export function state() {
  return { shown: st.shown, fullDisk: st.fullDisk, pending: st.pending?.path ?? null, claimed: st.claimed, waiting: st.waiting };
}

export function mount(c) {
  ctx = c;
  setPermissionGate((path, opts) => gate(path, opts));
}
