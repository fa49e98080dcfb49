// The window's chrome with real input: typed paths ("~", relative, a place
// name, a file, a missing one) and folder suggestions in the address bar;
// breadcrumbs collapsing in a narrow window with their dropdowns; a search
// that streams and one cancelled mid-way; menus by right click and by keys;
// the command bar's drop-downs; tooltips; the tab strip and caption buttons.
const vl = window.__vl;
const { home, tab, sleep, until: wait, ready, key, mouse, centre } = vl.kit;
vl.kit.noPermNotice();
const until = (what, fn, tries = 300) => wait(what, fn, { tries, detail: () => `so far ${JSON.stringify(out)}` });
const rel = (p) => (p?.startsWith(home) ? p.slice(home.length) : p);
const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];
const text = (e) => e?.textContent.normalize() ?? null;
// The pointer moves there first: hover states and tooltips follow it.
async function click(el, { button = 0, count = 1, at } = {}) {
  const p = at ?? centre(el);
  await mouse('move', p);
  await vl.kit.click(el, { button, count, at: p });
}
// Text typed into a field as the input method would leave it.
function typeInto(input, value) {
  input.value = value;
  input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: value }));
}
const menuRows = (menu) => [...menu.querySelectorAll('.menu-item')].map((r) => ({
  text: text(r.querySelector('.mi-label')),
  off: r.classList.contains('is-disabled'),
  bold: r.classList.contains('is-default'),
  dot: Boolean(r.querySelector('.mi-dot')),
  tick: Boolean(r.querySelector('.mi-tick svg')),
}));
const hi = (menu) => text(menu?.querySelector('.menu-item.is-hi .mi-label'));
const shots = [];
async function shoot(name) {
  for (const appearance of ['light', 'dark']) {
    await vl.bridge.call('test.setAppearance', { appearance });
    await until(appearance, () => matchMedia('(prefers-color-scheme: dark)').matches === (appearance === 'dark'));
    await sleep(250);
    shots.push([`${name}-${appearance}`, (await vl.bridge.call('test.snapshot', { name: `${name}-${appearance}` })).file]);
  }
  await vl.bridge.call('test.setAppearance', { appearance: 'light' });
  await sleep(100);
}
const out = {};
const listInput = () => $('textarea.fl-input');

await vl.commands.run('nav.go', home);
await ready(home);

// ---- typed paths and suggestions -----------------------------------------------------
const addr = $('input.address-input');
listInput().focus();
await key('KeyL', ['ctrl']);
out.edit = {
  shown: !addr.hidden, crumbsHidden: $('.crumbs').hidden, focused: document.activeElement === addr,
  text: rel(addr.value), all: addr.selectionStart === 0 && addr.selectionEnd === addr.value.length,
};
typeInto(addr, '~/Do');
await until('suggestions', () => $$('.addr-suggestion').length > 0);
out.suggest = $$('.addr-suggestion').map(text);
await key('ArrowDown');
out.suggestDown = addr.value;
await shoot('address');
await key('Tab');
out.suggestTab = addr.value;
await until('suggestions inside', () => $$('.addr-suggestion').some((e) => text(e).startsWith('~/Documents/')));
out.suggestInside = $$('.addr-suggestion').map(text);
await key('Escape');
out.firstEscape = { editing: !addr.hidden, suggestions: $$('.addr-suggestion').length };
typeInto(addr, '~/Documents');
await key('Enter');
await ready(`${home}/Documents`);
out.tilde = { path: rel(tab().loc.path), editing: !addr.hidden, crumbs: $$('.crumb').map(text) };

await key('KeyL', ['ctrl']);
typeInto(addr, 'Projects/alpha');
await key('Enter');
await ready(`${home}/Documents/Projects/alpha`);
out.relative = rel(tab().loc.path);

await key('KeyL', ['ctrl']);
typeInto(addr, 'zzz');
await key('Escape');
out.escaped = { path: rel(tab().loc.path), editing: !addr.hidden };

await key('KeyL', ['ctrl']);
typeInto(addr, '  홈  ');
await key('Enter');
await until('home view', () => tab().loc.type === 'home');
out.placeName = tab().loc.type;

await key('KeyL', ['ctrl']);
typeInto(addr, '~/없는 폴더');
await key('Enter');
await until('error dialog', () => vl.store.get().overlay?.type === 'dialog');
const dlg = vl.store.get().overlay;
out.missing = { dialog: dlg.dialogId, title: dlg.props.title, message: dlg.props.message, loc: tab().loc.type };
vl.store.update({ overlay: null });

// ---- breadcrumbs in a narrow window ----------------------------------------------------
const deep = `${home}/Documents/한국어 폴더/두 번째/세 번째`.normalize();
await vl.commands.run('nav.go', deep);
await until('deep', () => tab().status === 'ready' && tab().crumbs.length > 4);
out.wide = { hidden: $$('.crumb').filter((c) => c.hidden).length, ellipsis: !$('.crumb-ellipsis').hidden };
await vl.bridge.call('test.setSize', { w: 640, h: 600 });
await until('narrow', () => innerWidth === 640);
await until('collapsed', () => !$('.crumb-ellipsis').hidden);
await sleep(100);
const crumbEls = $$('.crumb');
const hiddenN = crumbEls.filter((c) => c.hidden).length;
const seps = $$('.crumb-sep:not([data-sep="root"])');
out.narrow = {
  pieces: crumbEls.length, hidden: hiddenN, lastShown: !crumbEls.at(-1).hidden,
  lastHiddenSep: !seps[hiddenN - 1].hidden, earlierSeps: seps.slice(0, hiddenN - 1).every((s) => s.hidden),
  fits: $('.crumbs').scrollWidth <= $('.crumbs').clientWidth,
};
await click($('.crumb-ellipsis'));
await until('ellipsis menu', () => $('.menu'));
out.ellipsisMenu = menuRows($('.menu')).map((r) => r.text);
out.ellipsisOpen = $('.crumb-ellipsis').classList.contains('is-open');
await click($('.crumb-ellipsis'));
await until('closed by its button', () => !$('.menu'));
out.ellipsisToggled = vl.store.get().overlay;
await vl.bridge.call('test.setSize', { w: 1280, h: 800 });
await until('wide again', () => innerWidth === 1280);
// The crumbs are laid out again in the frames after the resize.
await vl.kit.frame();
await vl.kit.frame();

// The separator after "Documents" lists its folders; choosing one goes there.
const docSep = $$('.crumb-sep').find((s) => s.dataset.path === `${home}/Documents`);
await click(docSep);
await until('folder dropdown', () => $('.menu') && $$('.menu .menu-item').length > 0);
out.sepMenu = { rows: menuRows($('.menu')).map((r) => r.text), chevron: docSep.querySelector('svg').dataset.icon };
const projects = $$('.menu .menu-item').find((r) => text(r) === 'Projects');
await click(projects);
await ready(`${home}/Documents/Projects`);
out.sepChosen = rel(tab().loc.path);

// A middle click on a crumb opens it in a tab behind this one.
const docCrumb = $$('.crumb').find((c) => c.dataset.path === `${home}/Documents`);
await click(docCrumb, { button: 1 });
await until('background tab', () => vl.store.get().tabs.length === 2);
out.middleCrumb = { tabs: vl.store.get().tabs.length, active: rel(tab().loc.path), other: rel(vl.store.get().tabs[1].loc.path) };

// ---- tabs: middle click closes ------------------------------------------------------------
await click($$('#tabstrip .tab')[1], { button: 1 });
await until('tab closed', () => vl.store.get().tabs.length === 1);
out.middleTab = vl.store.get().tabs.length;

// ---- search: streamed, then cancelled ------------------------------------------------------
await vl.commands.run('nav.go', home);
await ready(home);
const sb = $('.search-input');
out.searchBox = { placeholder: sb.placeholder, disabled: sb.disabled };
const sizes = [];
const unsub = vl.store.subscribe((s) => s.tabs.find((x) => x.id === s.activeTabId)?.entries.length, (n) => sizes.push(n));
await click(sb);
typeInto(sb, 'file-00');
await key('Enter');
await until('search done', () => tab().loc.type === 'search' && tab().search && !tab().search.running, 800);
unsub();
out.search = {
  query: tab().loc.query, count: tab().search.count, entries: tab().entries.length, box: sb.value,
  clear: !$('.search-clear').hidden, title: tab().title, lastCrumb: text($$('.crumb').at(-1)),
  status: $$('#statusbar .sb-seg').map(text), batches: new Set(sizes.filter((n) => n > 0)).size,
};
await vl.commands.run('nav.go', home);
await ready(home);
const done = [];
const off = vl.bridge.on('search.done', (ev) => done.push(ev));
await click(sb);
typeInto(sb, 'file-');
await key('Enter');
await until('first results', () => tab().loc.type === 'search' && tab().entries.length > 0, 800);
out.cancelAt = { running: tab().search.running };
await key('Escape');
await until('search ended', () => tab().loc.type === 'dir');
await until('core says cancelled', () => done.length > 0, 800);
off();
out.cancel = { loc: rel(tab().loc.path), box: sb.value, cancelled: done[0].cancelled, search: tab().search };

// ---- menus ------------------------------------------------------------------------------------
await ready(home);
const row = (name) => $$('#filelist [data-path]').find((e) => e.dataset.path === `${home}/${name}`);
await until('rows drawn', () => row('Documents'));
await click(row('Documents').querySelector('.fl-name') ?? row('Documents'), { button: 2 });
await until('folder menu', () => $('.menu[data-menu="folder"]'));
let menu = $('.menu');
out.folderMenu = { rows: menuRows(menu), focused: document.activeElement === menu, iconRow: menu.querySelectorAll('.menu-iconbtn').length };
await key('ArrowDown');
out.firstKey = hi(menu);
await key('ArrowDown');
out.secondKey = hi(menu);
await key('Enter');
await until('opened in a new tab', () => vl.store.get().tabs.length === 2);
out.ranByEnter = { menu: Boolean($('.menu')), overlay: vl.store.get().overlay, newTab: rel(vl.store.get().tabs.at(-1).loc.path) };
vl.store.update({ activeTabId: vl.store.get().tabs[0].id });
await vl.commands.run('tab.close', { tabId: vl.store.get().tabs[1].id });

// By the keyboard: Enter on a focused command-bar button opens its menu with
// the first item highlighted; the arrows move, Enter runs; Escape closes and
// gives the focus back.
const viewBtn = $('#commandbar [data-id="view"]');
viewBtn.focus();
await key('Enter');
await until('keyboard menu', () => $('.menu'));
menu = $('.menu');
out.keyboardMenu = { id: menu.dataset.menu, hi: hi(menu), focused: document.activeElement === menu };
await key('ArrowDown');
await key('ArrowUp');
await key('ArrowUp');
out.wrapped = hi(menu);
await key('Home');
await key('ArrowDown');
out.moved = hi(menu);
await key('Enter');
await until('view changed', () => tab().view === 'large');
out.ranView = { view: tab().view, menu: Boolean($('.menu')), focusBack: document.activeElement === viewBtn };
await key('Space');
await until('menu again', () => $('.menu'));
await key('Escape');
await until('menu closed', () => !$('.menu'));
out.escapeClosed = { overlay: vl.store.get().overlay, focusBack: document.activeElement === viewBtn };
await vl.commands.run('view.details');

// The background menu: a submenu by hovering and by the arrows.
vl.store.update({ overlay: { type: 'menu', menuId: 'background', x: 600, y: 400 } });
await until('background menu', () => $('.menu[data-menu="background"]'));
menu = $('.menu');
const viewRow = $$('.menu .menu-item').find((r) => text(r.querySelector('.mi-label')) === '보기');
await mouse('move', centre(viewRow));
await until('hover opens the submenu', () => $('.menu[data-depth="1"]'));
out.hoverSub = menuRows($('.menu[data-depth="1"]'));
await key('ArrowLeft');
out.leftClosed = !$('.menu[data-depth="1"]');
await key('ArrowRight');
out.rightOpened = { open: Boolean($('.menu[data-depth="1"]')), hi: hi($('.menu[data-depth="1"]')) };
await shoot('menu');
await key('Escape');
out.escSub = { sub: Boolean($('.menu[data-depth="1"]')), root: Boolean($('.menu')) };
await key('Escape');
await until('all closed', () => !$('.menu'));

// ---- the command bar -------------------------------------------------------------------------
await click(viewBtn);
await until('view menu', () => $('.menu[data-menu="view"]'));
// Where the menu is laid out (its opening slide aside).
const vr = viewBtn.getBoundingClientRect();
const vm = $('.menu');
out.viewMenu = {
  pressed: viewBtn.classList.contains('is-open'), below: Math.round(vm.offsetTop - vr.bottom), left: Math.round(vm.offsetLeft - vr.left),
  details: menuRows($('.menu')).find((r) => r.text === '자세히'), list: menuRows($('.menu')).find((r) => r.text === '목록'),
};
await click(viewBtn);
await until('view menu closed', () => !$('.menu'));
out.viewToggled = { overlay: vl.store.get().overlay, pressed: viewBtn.classList.contains('is-open') };

// ---- tooltips ------------------------------------------------------------------------------------
const refreshBtn = $('.nav-btn[data-cmd="nav.refresh"]');
const rp = centre(refreshBtn);
await mouse('move', { x: rp.x - 30, y: rp.y + 200 });
await mouse('move', rp);
await sleep(150);
out.tipEarly = Boolean($('.tooltip'));
await until('tooltip', () => $('.tooltip'));
const tr = $('.tooltip').getBoundingClientRect();
out.tip = { text: text($('.tooltip')), dx: Math.round(tr.left - rp.x), dy: Math.round(tr.top - rp.y) };
await shoot('tooltip');
await mouse('down', rp, { clickCount: 1 });
await mouse('up', rp, { clickCount: 1 });
await sleep(800);
out.tipAfterPress = Boolean($('.tooltip'));
await ready(home);
// None while a menu is open.
const copyBtn = $('#commandbar [data-id="more"]');
vl.store.update({ overlay: { type: 'menu', menuId: 'sort', x: 600, y: 400 } });
await mouse('move', centre(copyBtn));
await sleep(900);
out.tipWithMenu = Boolean($('.tooltip'));
vl.store.update({ overlay: null });

// ---- caption buttons and the strip's empty space ---------------------------------------------
const calls = [];
const warn = console.warn;
console.warn = () => {};
vl.commands.register({
  'win.minimize': () => { calls.push('minimize'); },
  'win.close': () => { calls.push('close'); },
  'win.drag': () => { calls.push('drag'); },
});
console.warn = warn;
const cap = (act) => $(`.caption-btn[data-act="${act}"]`);
await click(cap('minimize'));
await click(cap('close'));
await click(cap('maximize'));
await until('maximized', () => vl.store.get().win.maximized === true);
out.maximized = { tip: cap('maximize').dataset.tip, icon: cap('maximize').querySelector('svg').dataset.icon, strip: $('#tabstrip').offsetHeight };
await click(cap('maximize'));
await until('restored', () => vl.store.get().win.maximized === false);
out.restored = { tip: cap('maximize').dataset.tip, icon: cap('maximize').querySelector('svg').dataset.icon };
const dragArea = $('.tabstrip-drag');
await click(dragArea);
await sleep(700);
await click(dragArea, { count: 2 });
await until('double press maximizes', () => vl.store.get().win.maximized === true);
await sleep(300);
await vl.commands.run('win.toggleMaximize');
await until('restored again', () => vl.store.get().win.maximized === false);
out.calls = calls;

out.shots = shots;
out.csp = window.__vlCsp;
return JSON.stringify(out);
