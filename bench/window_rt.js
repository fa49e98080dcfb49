// Round trips through the real window host: the page's message handler, a
// worker dispatch, the reply handed back to the main thread. Reports the
// page's ready time and the round-trip percentiles as one JSON line.
const N = 2000;
const stats = (xs) => {
  xs.sort((a, b) => a - b);
  const at = (q) => xs[Math.min(xs.length - 1, Math.floor(q * xs.length))];
  return { p50: +at(0.5).toFixed(3), p95: +at(0.95).toFixed(3), max: +xs[xs.length - 1].toFixed(3) };
};
async function measure(cmd) {
  const xs = [];
  for (let i = 0; i < 50; i++) await window.__call(cmd, {});  // warm-up
  for (let i = 0; i < N; i++) {
    const t = performance.now();
    await window.__call(cmd, {});
    xs.push(performance.now() - t);
  }
  return stats(xs);
}
const t0 = performance.now();
await Promise.all(Array.from({ length: N }, (_, i) => window.__call('bench.' + i, {})));
const burstMs = performance.now() - t0;
return 'bench ' + JSON.stringify({
  readyAt: window.__readyAt,
  rtUnknownMs: await measure('bench.noop'),
  rtAppInitMs: await measure('app.init'),
  burst: { n: N, ms: +burstMs.toFixed(1) },
});
