// The frame after start-up: rows, columns, markers, documents and icons.
const app = document.getElementById('app');
const body = document.getElementById('body');
const height = (el) => Math.round(el.getBoundingClientRect().height);
const width = (el) => Math.round(el.getBoundingClientRect().width);
const { iconEl } = window.__vl.ctx;
const use = (el) => el.querySelector('use')?.getAttribute('href') ?? null;
const icon = (name, size) => {
  const el = iconEl(name, size);
  return { use: use(el), w: el.getAttribute('width'), missing: el.classList.contains('is-missing') };
};
const s = window.__vl.store.get();
return JSON.stringify({
  ready: window.__ready,
  rows: [...app.children].map(height),
  rowIds: [...app.children].map((el) => el.id || el.className),
  viewport: [innerWidth, innerHeight],
  appSize: [width(app), height(app)],
  scroll: [document.documentElement.scrollHeight, document.documentElement.scrollWidth],
  columns: [...body.children].map((el) => (getComputedStyle(el).display === 'none' ? 'none' : width(el))),
  nav: body.dataset.nav,
  details: body.dataset.details,
  listWidth: body.dataset.listWidth,
  overlay: (() => {
    const o = document.getElementById('overlay');
    const cs = getComputedStyle(o);
    return { position: cs.position, z: cs.zIndex, events: cs.pointerEvents };
  })(),
  lang: document.documentElement.lang,
  title: document.title,
  sheets: [...document.styleSheets].map((sh) => [sh.href.replace(/^.*\/css\//, ''), sh.cssRules.length > 0]),
  scripts: [...document.scripts].map((sc) => [sc.type, sc.src.replace(/^.*\/js\//, ''), sc.text.trim() === '']),
  styleAttrs: document.querySelectorAll('[style]').length - document.querySelectorAll('#body[style]').length,
  font: getComputedStyle(document.body).fontFamily,
  state: {
    testMode: s.env.testMode,
    jail: s.env.jail,
    home: s.env.home,
    winId: s.env.winId,
    tabs: s.tabs.length,
    active: s.activeTabId === s.tabs[0]?.id,
    view: s.tabs[0]?.view,
    places: Array.isArray(s.places),
  },
  vl: Object.isFrozen(window.__vl) && ['store', 'commands', 'bridge', 'ctx'].every((k) => k in window.__vl),
  icons: {
    folder16: icon('folder', 16),
    folder48: icon('folder', 48),
    monoPin: icon('mono:pin', 16),
    monoFolder: icon('mono:folder', 16),
    arrow: icon('arrow_left', 16),
    tabAdd: icon('tab_add', 16),
    none: icon('no-such-icon', 20),
  },
  csp: window.__vlCsp,
});
