// How a module that has no dialog of its own tells the person something:
// the transient notice at the end of the status bar, or the error dialog.

export function notify(store, text) {
  store.update({ notice: { text: String(text), ms: Date.now() } });
}

function messageOf(t, err) {
  if (typeof err?.message === 'string' && err.message !== '') return err.message;
  const code = typeof err?.code === 'string' ? err.code : 'E_IO';
  return t(`err.${code}`);
}

/**
 * Opens the error dialog through the file actions (which queue it behind
 * an open dialog). Where no module answers the request, the failure is
 * still shown: as the notice.
 */
export function showError(ctx, title, err) {
  const message = messageOf(ctx.t, err);
  const code = typeof err?.code === 'string' ? err.code : 'E_IO';
  const detail = { dialogId: 'error', props: { title, message, code } };
  document.dispatchEvent(new CustomEvent('vl:open-dialog', { detail }));
  setTimeout(() => {
    if (ctx.store.get().overlay === null) notify(ctx.store, `${title}: ${message}`);
  }, 0);
}
