// Test mode only: the helpers every page script of the window tests shares
// (window.__vl.kit). They wait for the page instead of guessing how long a
// step takes, and send real input through the core ("test.key",
// "test.mouse") so that the page sees what a person's keys and clicks give.

const STEP_MS = 25;

export function testKit({ store, bridge }) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const tab = () => store.tab();

  // Where the page stands, for the message of a step that timed out.
  function state() {
    const t = tab();
    const loc = t ? (t.loc.path ?? t.loc.root ?? t.loc.type) : 'no tab';
    const drawn = document.querySelectorAll('#filelist .fl-row, #filelist .fl-cell').length;
    return `at ${loc} ${t?.status}, ${t?.entries.length ?? 0} entries, ${drawn} drawn, `
      + `overlay ${store.get().overlay?.dialogId ?? store.get().overlay?.type ?? null}`;
  }

  /** Waits until fn() (or the promise it returns) is true; a timeout names the step and the page's state (plus detail()). */
  async function until(what, fn, { tries = 400, detail } = {}) {
    for (let i = 0; i < tries; i++) {
      if (await fn()) return;
      await sleep(STEP_MS);
    }
    const more = detail ? `; ${detail()}` : '';
    throw new Error(`timed out: ${what} (${state()}${more})`);
  }

  // Key presses the page has seen, by code: a press returns only once the
  // X server has passed it on, so that the next step cannot overtake it.
  const seen = [];
  window.addEventListener('keydown', (e) => seen.push(e.code), true);

  /** A real key press (down and up). A key the page never gets (Tab under Xvfb) costs two seconds. */
  async function key(code, mods = [], { key: keyText } = {}) {
    const from = seen.length;
    await bridge.call('test.key', keyText ? { code, mods, key: keyText } : { code, mods });
    for (let i = 0; i < 200 && !seen.includes(code, from); i++) await sleep(10);
    await sleep(80);
  }

  /**
   * A key press repeated (up to three times) until done() shows its effect:
   * on a loaded machine the X server now and then loses one.
   */
  async function pressUntil(code, mods, what, done) {
    for (let k = 0; k < 3; k++) {
      await key(code, mods);
      for (let i = 0; i < 40; i++) {
        if (done()) return;
        await sleep(STEP_MS);
      }
    }
    await until(what, done);
  }

  const mouse = (type, p, more = {}) => bridge.call('test.mouse', {
    type, x: Math.round(p.x), y: Math.round(p.y), button: 0, ...more,
  });

  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  };

  /** Real clicks (count 2 is a double click) at the element's centre or at `at`. */
  async function click(el, { mods = [], button = 0, count = 1, at } = {}) {
    const p = at ?? centre(el);
    for (let n = 1; n <= count; n++) {
      await mouse('down', p, { clickCount: n, mods, button });
      await mouse('up', p, { clickCount: n, mods, button });
    }
    await sleep(80);
  }

  /** Waits until the active tab shows the folder at `path`, wholly loaded. */
  const ready = (path) => until(`listed ${path}`, () => tab()?.loc.path === path && tab().status === 'ready' && !tab().loading);

  /** A picture of the window once the page has drawn; the file's path. */
  async function shot(name) {
    await frame();
    await sleep(150);
    return (await bridge.call('test.snapshot', { name })).file;
  }

  /** Pictures `${name}-light` and `${name}-dark`; the page is light again afterwards. */
  async function shotsInBoth(name) {
    const files = [];
    for (const appearance of ['light', 'dark', 'light']) {
      await bridge.call('test.setAppearance', { appearance });
      await until(appearance, () => store.get().win.appearance === appearance);
      if (files.length < 2) {
        await sleep(100);
        files.push(await shot(`${name}-${appearance}`));
      }
    }
    return files;
  }

  /** Keeps the first-time permission notice away (it has a test of its own). */
  const noPermNotice = () => store.updateSettings({ permIntroOff: true });

  return Object.freeze({
    home: store.get().env.home, tab, sleep, frame, until, ready, key, pressUntil, mouse, centre, click, shot, shotsInBoth,
    noPermNotice,
  });
}
