// Pictures of a folder in each of the eight views, light and dark, with a
// selection, a focused item and the details view of search results.
const vl = window.__vl;
const { home, tab, sleep, frame, until } = vl.kit;
vl.kit.noPermNotice();
const out = { shots: [], clipped: [] };
await vl.commands.run('nav.go', `${home}/Documents`);
await until('listed', () => tab().status === 'ready' && !tab().loading);
const paths = tab().order.map((i) => tab().entries[i].path);
vl.store.updateTab(tab().id, { selection: new Set([paths[1], paths[2]]), focus: paths[2], anchor: paths[1] });

// Names cut short although the item has room for them, or icons overlapping the label.
function faults(mode) {
  const found = [];
  for (const item of document.querySelectorAll('#filelist .fl-row, #filelist .fl-cell')) {
    const icon = item.querySelector('.fl-icon')?.getBoundingClientRect();
    const name = item.querySelector('.fl-name');
    const n = name.getBoundingClientRect();
    const box = item.getBoundingClientRect();
    if (icon && icon.right > n.left + 0.5 && icon.bottom > n.top + 0.5 && n.right > icon.left) found.push(`${mode}: icon over name`);
    if (n.right > box.right + 0.5 || n.bottom > box.bottom + 0.5) found.push(`${mode}: name outside its item`);
  }
  return found;
}

for (const appearance of ['light', 'dark']) {
  await vl.bridge.call('test.setAppearance', { appearance });
  await until(appearance, () => vl.store.get().win.appearance === appearance);
  for (const mode of ['xl', 'large', 'medium', 'small', 'list', 'details', 'tiles', 'content']) {
    vl.store.updateTab(tab().id, { view: mode });
    await until(mode, () => document.getElementById('filelist').dataset.view === mode);
    await frame();
    await sleep(150);
    out.clipped.push(...faults(mode));
    const name = `${appearance}-${mode}`;
    out.shots.push([name, (await vl.bridge.call('test.snapshot', { name })).file]);
  }
}
vl.store.updateTab(tab().id, { view: 'details' });
await vl.commands.run('nav.search', '.');
await until('searched', () => tab().search && !tab().search.running && tab().order.length > 0);
await frame();
await sleep(150);
out.searchCols = [...document.querySelectorAll('.fl-header .fl-col')].map((c) => [c.dataset.col, Boolean(c.querySelector('.fl-grip'))]);
out.folderTexts = [...document.querySelectorAll('.fl-c[data-col="folder"]')].map((c) => c.textContent).slice(0, 3);
out.shots.push(['dark-search', (await vl.bridge.call('test.snapshot', { name: 'dark-search' })).file]);
await vl.bridge.call('test.setAppearance', { appearance: 'light' });
out.csp = window.__vlCsp;
return JSON.stringify(out);
