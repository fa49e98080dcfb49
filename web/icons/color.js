// The application's own colour icons, each in a 16 px and a 48 px version.
// Presentation attributes only (the page's content policy refuses style
// attributes and style elements); gradient ids carry the icon's name and
// size so that the symbols can share one sprite.
//
// The 48 px versions are the 16 px designs drawn three times as large with
// thinner strokes (`sw` is the stroke width in the 16-unit drawing), except
// the folders, which have their own 48 px drawings.

const grad = (id, a, b) =>
  `<linearGradient id="${id}" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${a}"/><stop offset="1" stop-color="${b}"/></linearGradient>`;

// ---- folders ---------------------------------------------------------------

const FOLDER_THEMES = {
  folder: { back: '#E8A90E', front: '#FFC83D', hi: '#FFE29A' },
  'folder-desktop': { back: '#0A8DB8', front: '#2EC4E8', hi: '#9BE6F7' },
  'folder-downloads': { back: '#12833C', front: '#31B15B', hi: '#9EE0B1' },
  'folder-documents': { back: '#4E6B85', front: '#7D98B0', hi: '#C3D2DF' },
  'folder-pictures': { back: '#1E63C8', front: '#3F8CF0', hi: '#A9CCFA' },
  'folder-music': { back: '#D2486A', front: '#F2785A', hi: '#FBC2AE' },
  'folder-movies': { back: '#6B3FC4', front: '#9167E6', hi: '#CBB7F5' },
  'folder-home': { back: '#3944A8', front: '#5B67D6', hi: '#B2B8EE' },
};

// White theme symbols on the 48 px folder front (which spans y 18..42).
const SYMBOL48 = {
  'folder-desktop':
    '<rect x="15" y="22" width="18" height="12" rx="1.5" fill="none" stroke="#FFFFFF" stroke-width="2"/><path d="M20 38h8M24 34v4" stroke="#FFFFFF" stroke-width="2"/>',
  'folder-downloads':
    '<path d="M24 21v12M18.5 27.5 24 33l5.5-5.5M17 37h14" fill="none" stroke="#FFFFFF" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>',
  'folder-documents':
    '<path d="M18 20.5h8.5l4.5 4.5v13.5H18z" fill="none" stroke="#FFFFFF" stroke-width="2" stroke-linejoin="round"/><path d="M21 29h7M21 33h7" stroke="#FFFFFF" stroke-width="1.6"/>',
  'folder-pictures':
    '<rect x="15.5" y="22" width="17" height="14" rx="1.5" fill="none" stroke="#FFFFFF" stroke-width="2"/><circle cx="28" cy="26.5" r="1.8" fill="#FFFFFF"/><path d="m17 34 5-5 4 4 2-2 3 3" fill="none" stroke="#FFFFFF" stroke-width="1.8" stroke-linejoin="round"/>',
  'folder-music':
    '<path d="M21.5 34V23l9-2v11" fill="none" stroke="#FFFFFF" stroke-width="2" stroke-linejoin="round"/><circle cx="19.5" cy="34" r="2.5" fill="#FFFFFF"/><circle cx="28.5" cy="32" r="2.5" fill="#FFFFFF"/>',
  'folder-movies':
    '<rect x="15.5" y="22" width="17" height="14" rx="3" fill="none" stroke="#FFFFFF" stroke-width="2"/><path d="M22 25.5v7l6-3.5z" fill="#FFFFFF"/>',
  'folder-home':
    '<path d="m16 29 8-7 8 7M19 27v9.5h10V27" fill="none" stroke="#FFFFFF" stroke-width="2" stroke-linejoin="round"/><rect x="22.5" y="31" width="3" height="5.5" fill="#FFFFFF"/>',
};

// Flat theme symbols used as the 16 px versions of the themed folders.
const SYMBOL16 = {
  'folder-desktop':
    '<rect x="1.5" y="2.5" width="13" height="9" rx="1" fill="#2EC4E8" stroke="#0A8DB8"/><path d="M5.5 14h5M8 11.5V14" stroke="#5A5A5A"/>',
  'folder-downloads':
    '<path d="M8 1.5v9M4.5 7 8 10.5 11.5 7" fill="none" stroke="#31B15B" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/><path d="M3 13.5h10" stroke="#12833C" stroke-width="1.6" stroke-linecap="round"/>',
  'folder-documents':
    '<path d="M3.5 1.5h6l3 3v10h-9z" fill="#FFFFFF" stroke="#4E6B85" stroke-linejoin="round"/><path d="M5.5 7.5h5M5.5 9.5h5M5.5 11.5h3.5" stroke="#7D98B0"/>',
  'folder-pictures':
    '<rect x="1.5" y="2.5" width="13" height="11" rx="1" fill="#3F8CF0" stroke="#1E63C8"/><circle cx="11" cy="5.5" r="1.3" fill="#FFD43B"/><path d="m2 12.5 4-4 3 3 2-1.5 3.5 2.5z" fill="#A9CCFA"/>',
  'folder-music':
    '<path d="M5.5 12V3.5l7-1.5v8.5" fill="none" stroke="#D2486A" stroke-width="1.3" stroke-linejoin="round"/><circle cx="4" cy="12" r="2" fill="#F2785A"/><circle cx="11" cy="10.5" r="2" fill="#F2785A"/>',
  'folder-movies':
    '<rect x="1.5" y="2.5" width="13" height="11" rx="2.5" fill="#9167E6" stroke="#6B3FC4"/><path d="M6.5 5.5v5L11 8z" fill="#FFFFFF"/>',
  'folder-home':
    '<path d="M8 1.8 1.5 7.5h1.8v6.7h9.4V7.5h1.8z" fill="#5B67D6" stroke="#3944A8" stroke-linejoin="round"/><rect x="6.5" y="9.5" width="3" height="4.7" fill="#B2B8EE"/>',
};

function folder16(th) {
  return (
    `<path d="M1.5 3.5a1 1 0 0 1 1-1h3.6l1.6 1.5h5.8a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z" fill="${th.back}"/>` +
    `<path d="M1.5 6.5a1 1 0 0 1 1-1h11a1 1 0 0 1 1 1v6.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z" fill="${th.front}"/>` +
    `<path d="M2.5 6.1h11" stroke="${th.hi}" stroke-width=".8" stroke-linecap="round"/>`
  );
}

function folder48(name, th) {
  const g = `${name}-48-front`;
  return (
    `<defs>${grad(g, th.front, th.back)}</defs>` +
    `<path d="M4 10a3 3 0 0 1 3-3h11l4.5 4.5H41a3 3 0 0 1 3 3V38a3 3 0 0 1-3 3H7a3 3 0 0 1-3-3z" fill="${th.back}"/>` +
    `<path d="M4 18.5a3 3 0 0 1 3-3h34a3 3 0 0 1 3 3V39a3 3 0 0 1-3 3H7a3 3 0 0 1-3-3z" fill="url(#${g})"/>` +
    `<path d="M6.5 17h35" stroke="${th.hi}" stroke-width="1.2" stroke-linecap="round"/>` +
    (SYMBOL48[name] ?? '')
  );
}

// ---- everything else, as functions of the stroke width -------------------

const page = (sw) =>
  `<path d="M3.5 1.5h6l3 3v10h-9z" fill="#FFFFFF" stroke="#8A8A8A" stroke-width="${sw}" stroke-linejoin="round"/>` +
  `<path d="M9.5 1.5v3h3" fill="#E6E6E6" stroke="#8A8A8A" stroke-width="${sw}" stroke-linejoin="round"/>`;

const tile = (color, sw) =>
  `<rect x="5" y="7" width="6" height="5.5" rx=".6" fill="${color}"/>` +
  `<path d="M6 8.8h4M6 10.6h4" stroke="#FFFFFF" stroke-width="${sw * 0.8}"/>`;

const DESIGNS = {
  home: (sw) =>
    `<path d="M8 1.6 1.3 7.6h1.9v6.8h9.6V7.6h1.9z" fill="#F7630C" stroke="#C74E08" stroke-width="${sw}" stroke-linejoin="round"/>` +
    `<rect x="6.5" y="9.6" width="3" height="4.8" fill="#FFE0C7"/>`,
  pc: (sw) =>
    `<rect x="1.5" y="2" width="13" height="9" rx="1" fill="#3A96DD" stroke="#1F6FB3" stroke-width="${sw}"/>` +
    `<rect x="2.7" y="3.2" width="10.6" height="6.6" fill="#8FD0FA"/>` +
    `<path d="M7 11v2.2M9 11v2.2" stroke="#8A8A8A" stroke-width="${sw * 1.2}"/>` +
    `<rect x="4.5" y="13" width="7" height="1.6" rx=".5" fill="#9E9E9E"/>`,
  drive: (sw) =>
    `<rect x="1.5" y="5" width="13" height="6.5" rx="1.2" fill="#C8C8C8" stroke="#8A8A8A" stroke-width="${sw}"/>` +
    `<rect x="11" y="8.8" width="2" height="1" rx=".4" fill="#16C60C"/>`,
  'drive-system': (sw) =>
    DESIGNS.drive(sw) + `<path d="M4.5 6.6 6 8.2 4.5 9.8 3 8.2z" fill="#0078D4"/>`,
  'drive-external': (sw) =>
    `<rect x="1.5" y="5" width="13" height="6.5" rx="1.2" fill="#C8C8C8" stroke="#8A8A8A" stroke-width="${sw}"/>` +
    `<rect x="11" y="8.8" width="2" height="1" rx=".4" fill="#0078D4"/>` +
    `<path d="M6 11.5v2.5h4v-2.5" fill="#9E9E9E" stroke="#6E6E6E" stroke-width="${sw}"/>`,
  trash: (sw) =>
    `<path d="M3.5 4.5h9l-.8 9.2a1 1 0 0 1-1 .8H5.3a1 1 0 0 1-1-.8z" fill="#E6E6E6" stroke="#8A8A8A" stroke-width="${sw}" stroke-linejoin="round"/>` +
    `<rect x="2.5" y="3" width="11" height="1.6" rx=".6" fill="#C8C8C8" stroke="#8A8A8A" stroke-width="${sw}"/>` +
    `<path d="M6 9.2a2 2 0 0 1 3.6-1.2M10 9.8A2 2 0 0 1 6.4 11" fill="none" stroke="#0078D4" stroke-width="${sw}" stroke-linecap="round"/>` +
    `<path d="m9.9 6.8-.2 1.4-1.4-.2M6.1 12.2l.2-1.4 1.4.2" fill="none" stroke="#0078D4" stroke-width="${sw}" stroke-linecap="round" stroke-linejoin="round"/>`,
  file: (sw) => page(sw),
  'file-text': (sw) =>
    page(sw) + `<path d="M5.5 7.5h5M5.5 9.5h5M5.5 11.5h3.5" stroke="#8A8A8A" stroke-width="${sw * 0.8}"/>`,
  'file-image': (sw) =>
    page(sw) +
    `<rect x="4.8" y="6.8" width="6.4" height="5.6" rx=".5" fill="#3F8CF0"/>` +
    `<circle cx="9.6" cy="8.3" r=".8" fill="#FFD43B"/><path d="m5 12.2 2.2-2.4 1.6 1.5 1-.8 1.4 1.7z" fill="#A9CCFA"/>`,
  'file-archive': (sw) =>
    page(sw) +
    `<rect x="6.8" y="2" width="2.4" height="12" fill="#FFC83D"/>` +
    `<path d="M7.2 3.5h1.6M7.2 5h1.6M7.2 6.5h1.6M7.2 8h1.6" stroke="#8A6A00" stroke-width="${sw * 0.7}"/>` +
    `<rect x="6.6" y="9.5" width="2.8" height="2.5" rx=".4" fill="#8A6A00"/>`,
  'file-audio': (sw) =>
    page(sw) +
    `<path d="M7 11.5V7.2l3.2-.7v4" fill="none" stroke="#E8486A" stroke-width="${sw}" stroke-linejoin="round"/>` +
    `<circle cx="6.2" cy="11.5" r="1.1" fill="#F2785A"/><circle cx="9.4" cy="10.6" r="1.1" fill="#F2785A"/>`,
  'file-video': (sw) =>
    page(sw) + `<rect x="4.8" y="7" width="6.4" height="5.2" rx="1" fill="#8E5CE6"/><path d="M7.3 8.3v2.6l2.2-1.3z" fill="#FFFFFF"/>`,
  'file-pdf': (sw) =>
    page(sw) + `<rect x="3" y="8.5" width="7.5" height="3.6" rx=".5" fill="#D13438"/><path d="M4.3 10.3h5" stroke="#FFFFFF" stroke-width="${sw * 0.8}"/>`,
  'file-code': (sw) =>
    page(sw) +
    `<path d="M6.5 7.5 4.8 9.5l1.7 2M9.5 7.5l1.7 2-1.7 2" fill="none" stroke="#0078D4" stroke-width="${sw}" stroke-linecap="round" stroke-linejoin="round"/>`,
  'file-doc': (sw) => page(sw) + tile('#2B63C0', sw),
  'file-sheet': (sw) => page(sw) + tile('#1E8A47', sw),
  'file-slide': (sw) => page(sw) + tile('#D35230', sw),
  app: (sw, size) => {
    const g = `app-${size}-fill`;
    return (
      `<defs><linearGradient id="${g}" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#2F7BF5"/><stop offset="1" stop-color="#8B4FE8"/></linearGradient></defs>` +
      `<rect x="1.5" y="1.5" width="13" height="13" rx="3.5" fill="url(#${g})"/>` +
      `<path d="M8 4 10.5 7.5 8 11 5.5 7.5z" fill="#FFFFFF"/><circle cx="8" cy="12.4" r=".9" fill="#FFFFFF"/>` +
      `<rect x="1.5" y="1.5" width="13" height="13" rx="3.5" fill="none" stroke="#3C3CA8" stroke-opacity=".4" stroke-width="${sw}"/>`
    );
  },
  'shortcut-overlay': (sw) =>
    `<rect x="0.5" y="9" width="6.5" height="6.5" rx=".8" fill="#FFFFFF" stroke="#8A8A8A" stroke-width="${sw * 0.8}"/>` +
    `<path d="M2.2 13.8c0-2 1-3 3.1-3" fill="none" stroke="#0078D4" stroke-width="${sw}" stroke-linecap="round"/>` +
    `<path d="m4.2 9.6 1.4 1.2-1.3 1.3" fill="none" stroke="#0078D4" stroke-width="${sw}" stroke-linecap="round" stroke-linejoin="round"/>`,
};

const set = {};
for (const [name, th] of Object.entries(FOLDER_THEMES)) {
  set[name] = Object.freeze({
    16: { viewBox: '0 0 16 16', body: name === 'folder' ? folder16(th) : SYMBOL16[name] },
    48: { viewBox: '0 0 48 48', body: folder48(name, th) },
  });
}
for (const [name, draw] of Object.entries(DESIGNS)) {
  set[name] = Object.freeze({
    16: { viewBox: '0 0 16 16', body: draw(1, 16) },
    48: { viewBox: '0 0 16 16', body: draw(0.5, 48) },
  });
}

export const COLOR_NAMES = Object.freeze(Object.keys(set));
export default Object.freeze(set);
