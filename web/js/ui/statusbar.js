// Status bar: the active tab's item count.
export function mount({ store, t }) {
  const bar = document.getElementById('statusbar');
  const count = document.createElement('span');
  count.className = 'sb-count';
  bar.replaceChildren(count);
  store.subscribe((s) => store.tab()?.order.length ?? 0, (n) => {
    count.textContent = t('status.items', { n });
  }, { immediate: true });
}
