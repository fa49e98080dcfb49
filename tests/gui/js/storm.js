// Hundreds of requests in flight at once: every one is answered exactly
// once, and each reply belongs to its own request (the refusal names the
// command that was sent).
const N = 600;
const pending = [];
for (let i = 0; i < N; i++) {
  pending.push(window.__call(i % 5 === 0 ? 'app.init' : 'storm.' + i, {}).then((r) => [i, r]));
}
const replies = await Promise.all(pending);
if (replies.length !== N) throw new Error('replies: ' + replies.length);
for (const [i, r] of replies) {
  if (i % 5 === 0) {
    if (typeof r.ok !== 'boolean') throw new Error('app.init ' + i + ': ' + JSON.stringify(r));
  } else if (r.ok !== false || r.error.detail !== `알 수 없는 명령 "storm.${i}"`) {
    throw new Error('mismatch ' + i + ': ' + JSON.stringify(r));
  }
}
return 'storm ok ' + N;
