// Settings that are to outlive the window: the store follows at once, the
// core gets only the changed keys, and nobody waits for its answer.
export function persistSettings(store, bridge, patch) {
  store.updateSettings(patch);
  bridge.call('settings.set', { patch }).catch((err) => {
    console.warn('[app] settings.set failed:', err);
  });
}
