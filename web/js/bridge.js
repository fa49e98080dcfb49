// The page's only way to the core: requests go out through the host's
// message handler, and events come in through window.__host.emit, which the
// core calls by evaluating script text in the page.
import { t } from './strings.js';

export const VERSION = 1;

export class HostError extends Error {
  constructor(record) {
    const rec = record && typeof record === 'object' ? record : {};
    const code = typeof rec.code === 'string' && rec.code !== '' ? rec.code : 'E_IO';
    const message = typeof rec.message === 'string' && rec.message !== '' ? rec.message : t(`err.${code}`);
    super(message);
    this.name = 'HostError';
    this.code = code;
    if (rec.path !== undefined) this.path = rec.path;
    if (rec.detail !== undefined) this.detail = rec.detail;
  }

  toErr() {
    const err = { code: this.code, message: this.message };
    if (this.path !== undefined) err.path = this.path;
    if (this.detail !== undefined) err.detail = this.detail;
    return err;
  }
}

// ---- events -----------------------------------------------------------------

const listeners = new Map();

function deliver(ev) {
  if (!ev || typeof ev !== 'object' || Array.isArray(ev) || typeof ev.ev !== 'string') return;
  for (const name of [ev.ev, '*']) {
    const group = listeners.get(name);
    if (!group) continue;
    for (const fn of group.slice()) {
      try {
        fn(ev);
      } catch (err) {
        console.error(`[bridge] a listener of ${ev.ev} failed:`, err);
      }
    }
  }
}

function emit(input) {
  let ev = input;
  if (typeof input === 'string') {
    try {
      ev = JSON.parse(input);
    } catch {
      return;
    }
  }
  deliver(ev);
}

// In place before start-up: events the core sends earlier than this are lost.
if (typeof window !== 'undefined') {
  Object.defineProperty(window, '__host', {
    value: Object.freeze({ emit }),
    writable: false,
    configurable: false,
  });
}

export function on(name, fn) {
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(fn);
  return () => {
    const group = listeners.get(name);
    const i = group ? group.indexOf(fn) : -1;
    if (i >= 0) group.splice(i, 1);
  };
}

export function emitLocal(ev) {
  deliver(ev);
}

// ---- transport --------------------------------------------------------------

let ready = null;
let send = null;
let mock = false;

function chooseMock(opts) {
  if (opts && opts.mock !== undefined) return Boolean(opts.mock);
  const loc = typeof location !== 'undefined' ? location : null;
  if (!loc) return true;
  if (new URLSearchParams(loc.search).get('mock') === '1') return true;
  const handler = globalThis.webkit?.messageHandlers?.host;
  if (!handler && loc.protocol !== 'app:') {
    console.warn('[bridge] no host message handler: using the mock bridge');
    return true;
  }
  return false;
}

export function init(opts) {
  if (ready) return ready;
  ready = (async () => {
    mock = chooseMock(opts);
    if (mock) {
      const { createMockBridge } = await import('./mock-bridge.js');
      const m = createMockBridge(emitLocal);
      send = (text) => m.request(text);
    } else {
      send = (text) => globalThis.webkit.messageHandlers.host.postMessage(text);
    }
  })();
  return ready;
}

export function isMock() {
  return mock;
}

export async function call(cmd, args) {
  await init();
  const request = JSON.stringify({ v: VERSION, cmd, args: args ?? {} });
  let reply;
  try {
    reply = await send(request);
  } catch (err) {
    throw new HostError({ code: 'E_IO', message: t('err.E_IO'), detail: String(err?.message ?? err) });
  }
  if (typeof reply === 'string') {
    try {
      reply = JSON.parse(reply);
    } catch {
      throw new HostError({ code: 'E_IO', detail: 'bad response json' });
    }
  }
  if (!reply || typeof reply !== 'object' || Array.isArray(reply)) {
    throw new HostError({ code: 'E_IO', detail: 'empty response' });
  }
  if (reply.ok === true) return reply.data ?? {};
  throw new HostError(reply.error);
}
