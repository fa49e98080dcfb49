// Development and test tooling: answers requests inside the page when it is
// opened without the host (a plain browser, or `?mock=1`). Only what the
// shell needs to start is answered; everything else is unsupported.
// `fail=CMD` in the page's query makes CMD fail with the error code given
// as `code` (E_IO when absent), or with a transport failure for
// `code=transport`.
export function createMockBridge(emit) {
  const query = new URLSearchParams(location.search);
  const failing = new Set(query.getAll('fail'));
  const failCode = query.get('code') || 'E_IO';
  const settings = {};
  const handlers = {
    'app.init': () => ({
      home: '/home/mock',
      jail: null,
      testMode: true,
      version: 'mock',
      winId: 1,
      appearance: matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light',
      settings,
      places: [],
      volumes: [],
      startLoc: 'vl:home',
    }),
    'settings.set': (args) => {
      Object.assign(settings, args?.patch ?? {});
      return { settings: { ...settings } };
    },
  };
  return {
    async request(text) {
      const req = JSON.parse(text);
      if (failing.has(req.cmd)) {
        if (failCode === 'transport') throw new Error('mock transport closed');
        return JSON.stringify({ ok: false, error: { code: failCode, message: '' } });
      }
      const fn = handlers[req.cmd];
      if (!fn) return JSON.stringify({ ok: false, error: { code: 'E_UNSUPPORTED', message: '' } });
      return JSON.stringify({ ok: true, data: fn(req.args, emit) });
    },
  };
}
