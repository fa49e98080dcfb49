// Icon names become inline SVG elements that <use> symbols of one hidden
// sprite, so that a list of thousands of rows shares one copy of each
// drawing. Fluent names use underscores and follow the text colour; the
// application's colour icons use hyphens and come in 16 and 48 px versions.
const SVG_NS = 'http://www.w3.org/2000/svg';

let fluent = {};
let color = {};
let loading = null;

async function loadSet(url, what) {
  try {
    return (await import(url)).default ?? {};
  } catch (err) {
    console.warn(`[icons] the ${what} set did not load:`, err);
    return {};
  }
}

function symbolMarkup(id, { viewBox, body }, mono) {
  const fill = mono ? ' fill="currentColor"' : '';
  return `<symbol id="${id}" viewBox="${viewBox}"${fill}>${body}</symbol>`;
}

export function loadIcons() {
  if (loading) return loading;
  loading = (async () => {
    [fluent, color] = await Promise.all([
      loadSet('../icons/fluent.js', 'single-colour'),
      loadSet('../icons/color.js', 'colour'),
    ]);
    const parts = [];
    for (const [name, icon] of Object.entries(fluent)) parts.push(symbolMarkup(`i-mono-${name}`, icon, true));
    for (const [name, sizes] of Object.entries(color))
      for (const [size, icon] of Object.entries(sizes)) parts.push(symbolMarkup(`i-color-${name}-${size}`, icon, false));
    // The markup is our own generated drawings, never outside text.
    const sprite = document.createElementNS(SVG_NS, 'svg');
    sprite.setAttribute('aria-hidden', 'true');
    sprite.setAttribute('class', 'icon-sprite');
    sprite.setAttribute('width', '0');
    sprite.setAttribute('height', '0');
    sprite.innerHTML = parts.join('');
    document.body.prepend(sprite);
  })();
  return loading;
}

// The symbol id for a name at a size, or null when neither set has it.
export function symbolFor(name, size = 16) {
  const text = String(name);
  if (text.startsWith('mono:')) {
    const mono = text.slice(5);
    return Object.hasOwn(fluent, mono) ? `i-mono-${mono}` : null;
  }
  if (Object.hasOwn(color, text)) {
    const c = color[text];
    const version = size > 24 && c[48] ? 48 : c[16] ? 16 : 48;
    return `i-color-${text}-${version}`;
  }
  return Object.hasOwn(fluent, text) ? `i-mono-${text}` : null;
}

export function hasIcon(name) {
  return symbolFor(name) !== null;
}

export function setIcon(el, name, size = 16) {
  const id = symbolFor(name, size);
  el.setAttribute('width', String(size));
  el.setAttribute('height', String(size));
  el.dataset.icon = String(name);
  el.classList.toggle('is-missing', id === null);
  let use = el.querySelector('use');
  if (id === null) {
    use?.remove();
    return el;
  }
  if (!use) {
    use = document.createElementNS(SVG_NS, 'use');
    el.append(use);
  }
  use.setAttribute('href', `#${id}`);
  return el;
}

export function iconEl(name, size = 16) {
  const el = document.createElementNS(SVG_NS, 'svg');
  el.setAttribute('class', 'icon');
  el.setAttribute('aria-hidden', 'true');
  el.setAttribute('focusable', 'false');
  return setIcon(el, name, size);
}

export { COLOR_NAMES } from '../icons/color.js';
