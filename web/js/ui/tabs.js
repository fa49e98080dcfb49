// Tab strip: until the full strip lands, one label with the active tab's
// title (the application's name before the first load has named it).
export function mount({ store, t }) {
  const strip = document.getElementById('tabstrip');
  const label = document.createElement('div');
  label.className = 'tab is-active';
  strip.replaceChildren(label);
  store.subscribe((s) => store.tab()?.title, (title) => {
    label.textContent = title || t('app.name');
  }, { immediate: true });
}
