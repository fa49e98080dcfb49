// The first-time permission notice and the permission guide, on the test
// privacy layer: answered with real clicks, the choice read back from the
// core's settings.
const vl = window.__vl;
const { home, tab, sleep, until, click, shot: picture } = vl.kit;
const out = { shots: [] };
const guide = () => document.querySelector('#overlay [data-dialog="permGuide"]');
const visible = (sel) => [...(guide()?.querySelectorAll(sel) ?? [])].filter((e) => !e.hidden && e.getClientRects().length > 0);
const texts = (sel) => visible(sel).map((e) => e.textContent);
const btn = (action) => visible(`button[data-action="${action}"]`)[0];
const shot = async (name) => out.shots.push([name, await picture(name)]);

// ---- the first-time notice holds the opening until it is answered ----
await vl.bridge.call('test.setPerm', { fullDisk: 'missing', denyDirs: [], denyTrash: false });
const going = vl.commands.run('nav.go', `${home}/Documents`);
await until('notice', () => guide() !== null);
out.notice = {
  texts: texts('.pg-part-body p'),
  buttons: visible('.dialog-footer button').map((b) => b.textContent),
  held: tab().loc.type,
  region: vl.store.get().focusRegion,
};
for (const appearance of ['light', 'dark']) {
  await vl.bridge.call('test.setAppearance', { appearance });
  await until(appearance, () => vl.store.get().win.appearance === appearance);
  await shot(`${appearance}-notice`);
}
await vl.bridge.call('test.setAppearance', { appearance: 'light' });
await click(btn('each'));
await going;
await until('opened after the answer', () => tab().loc.path === `${home}/Documents` && tab().status === 'ready');
out.afterEach = { guide: guide() !== null, overlay: vl.store.get().overlay };
await sleep(100);
out.savedChoice = (await vl.bridge.call('pins.places')).settings.permIntro;
// Handled for this run: another guarded folder opens at once.
await vl.commands.run('nav.go', `${home}/Desktop`);
out.desktopAtOnce = tab().loc.path === `${home}/Desktop` && guide() === null;

// ---- the guide for a refused folder: the folder's own choice, then the grant ----
await vl.bridge.call('test.setPerm', { fullDisk: 'missing', denyDirs: ['Projects'] });
await vl.commands.run('nav.go', `${home}/Documents/Projects`);
await until('refused', () => tab().status === 'error' && tab().error?.code === 'E_TCC');
await until('permission button', () => document.querySelector('#content .fl-state button') !== null);
await click(document.querySelector('#content .fl-state button'));
await until('guide for the folder', () => guide() !== null && texts('.pg-status-text')[0] === '아직 권한이 없습니다.');
out.tcc = {
  why: texts('.pg-part-body p'),
  choice: visible('.pg-radio').map((l) => [l.textContent, l.querySelector('input').checked]),
  steps: texts('.pg-steps li').length,
  buttons: visible('.dialog-footer button').map((b) => b.textContent),
};
await shot('light-guide');
await vl.bridge.call('test.setPerm', { fullDisk: 'missing', denyDirs: [] });
await click(btn('recheck'));
await until('granted', () => texts('.pg-status-text')[0] === '권한이 확인됐습니다.');
await until('reloaded', () => tab().status === 'ready' && tab().loc.path === `${home}/Documents/Projects`);
out.granted = { buttons: visible('.dialog-footer button').map((b) => [b.textContent, b.classList.contains('is-accent')]) };
await click(btn('close'));
await until('closed', () => guide() === null && vl.store.get().overlay === null);

// ---- the refused trash: its own view with the two buttons ----
await vl.bridge.call('test.setPerm', { fullDisk: 'missing', denyTrash: true });
await vl.commands.run('nav.go', 'vl:trash');
await until('denied view', () => document.querySelector('#content .sp-denied') !== null);
out.trash = {
  text: document.querySelector('#content .sp-denied-text').textContent,
  buttons: [...document.querySelectorAll('#content .sp-denied button')].map((b) => b.textContent),
};
vl.commands.run('focus.next');
await sleep(50);
out.trash.region = vl.store.get().focusRegion;
await click(document.querySelector('#content .sp-denied button.is-accent'));
await until('guide for the trash', () => guide() !== null && texts('.pg-status-text')[0] === '아직 권한이 없습니다.');
out.trash.why = texts('.pg-part-body p');
await vl.bridge.call('test.key', { code: 'Escape' });
await until('closed by Escape', () => guide() === null);
await vl.bridge.call('test.setPerm', { fullDisk: 'granted', denyDirs: [], denyTrash: false });
out.csp = window.__vlCsp;
return JSON.stringify(out);
