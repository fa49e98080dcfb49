// Names, types and icons of entries, volumes and places.
import { t } from './text.js';

const GROUPS = {
  'file-text': 'txt md markdown log text nfo ini cfg conf',
  'file-image': 'png jpg jpeg gif bmp heic heif webp tif tiff svg ico icns raw cr2 nef arw dng psd avif',
  'file-archive': 'zip rar 7z tar gz tgz bz2 xz zst dmg iso pkg xip cab lz lzma',
  'file-audio': 'mp3 m4a aac wav flac aif aiff ogg oga opus wma caf mid midi',
  'file-video': 'mp4 mov m4v avi mkv webm wmv flv mpg mpeg 3gp mts m2ts',
  'file-pdf': 'pdf',
  'file-code': 'js mjs cjs ts tsx jsx go py rb rs c h cc cpp hpp m mm swift java kt cs php pl lua ' +
    'html htm css scss json xml plist yaml yml toml sh zsh bash fish command tool sql mod sum ' +
    'gradle vue svelte',
  'file-doc': 'doc docx pages odt rtf hwp hwpx wpd',
  'file-sheet': 'xls xlsx xlsm numbers ods csv tsv',
  'file-slide': 'ppt pptx key odp',
};

const ICON_BY_EXT = new Map();
for (const [icon, exts] of Object.entries(GROUPS)) {
  for (const ext of exts.split(' ')) ICON_BY_EXT.set(ext, icon);
}

const KNOWN_FOLDERS = new Map([
  ['Desktop', 'folder-desktop'],
  ['Downloads', 'folder-downloads'],
  ['Documents', 'folder-documents'],
  ['Pictures', 'folder-pictures'],
  ['Music', 'folder-music'],
  ['Movies', 'folder-movies'],
]);

const PLACE_ICONS = new Map([
  ['home', 'home'],
  ['pc', 'pc'],
  ['trash', 'trash'],
  ['desktop', 'folder-desktop'],
  ['downloads', 'folder-downloads'],
  ['documents', 'folder-documents'],
  ['pictures', 'folder-pictures'],
  ['music', 'folder-music'],
  ['movies', 'folder-movies'],
  ['user', 'folder-home'],
]);

const LAUNCHABLE_EXTS = new Set(['app', 'command', 'tool', 'sh']);
const NATIVE_ICON_SIZES = [16, 32, 48, 96, 256];

/** Lower-case extension of a name; '' when it has none. */
export function extOf(name) {
  const s = String(name ?? '');
  const dot = s.lastIndexOf('.');
  if (dot <= 0 || dot === s.length - 1) return '';
  return s.slice(dot + 1).toLowerCase();
}

function isFolder(entry) {
  return entry.isDir === true || entry.kind === 'dir';
}

// The core's own extension wins; it is the one every other surface shows.
function entryExt(entry) {
  if (typeof entry.ext === 'string') return entry.ext.toLowerCase();
  if (entry.isDir) return '';
  return extOf(entry.name);
}

export function displayName(entry, showExt = true) {
  if (typeof entry.label === 'string' && entry.label !== '') return entry.label;
  const name = String(entry.name ?? '');
  if (showExt || entry.isDir) return name;
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? name : name.slice(0, dot);
}

function extTypeName(ext) {
  const upper = ext.toUpperCase();
  // Both spellings of the placeholder are offered: the table's text decides.
  return t('type.ext', { ext: upper, EXT: upper });
}

export function typeName(entry) {
  const ext = entryExt(entry);
  if (entry.pkg) {
    if (ext === 'app') return t('type.app');
    return ext ? extTypeName(ext) : t('type.file');
  }
  if (entry.kind === 'link') return t('type.shortcut');
  if (isFolder(entry)) return t('type.folder');
  if (ext === 'txt') return t('type.text');
  return ext ? extTypeName(ext) : t('type.file');
}

export function volumeTypeName(_volume) {
  return t('type.localDisk');
}

export function fileIconForExt(ext) {
  return ICON_BY_EXT.get(String(ext ?? '').toLowerCase()) ?? 'file';
}

function lastComponent(target) {
  const s = String(target ?? '').replace(/\/+$/, '');
  return s.slice(s.lastIndexOf('/') + 1);
}

export function iconName(entry) {
  const ext = entryExt(entry);
  if (entry.pkg) return ext === 'app' ? 'app' : 'file';
  if (entry.isDir) {
    if (typeof entry.label === 'string' && entry.label !== '') {
      const known = KNOWN_FOLDERS.get(entry.name);
      if (known) return known;
    }
    return 'folder';
  }
  if (entry.kind === 'link') {
    if (entry.broken) return 'file';
    const targetExt = extOf(lastComponent(entry.linkTarget));
    return fileIconForExt(targetExt || ext);
  }
  if (ext === 'app') return 'app';
  return fileIconForExt(ext);
}

export function iconOverlay(entry) {
  return entry.kind === 'link' ? 'shortcut-overlay' : null;
}

export function placeIconName(id) {
  return PLACE_ICONS.get(id) ?? 'folder';
}

export function volumeIconName(volume) {
  if (volume?.system) return 'drive-system';
  if (volume?.kind === 'external') return 'drive-external';
  return 'drive';
}

export function usesNativeIcon(entry) {
  return entry?.pkg === true;
}

/** Address of the system-rendered picture of a package; null for anything else. */
export function iconUrl(entry, size, scale) {
  if (!usesNativeIcon(entry)) return null;
  const px = NATIVE_ICON_SIZES.find((s) => s >= size) ?? 256;
  const mtime = Number.isFinite(entry.mtimeMs) ? Math.trunc(entry.mtimeMs) : 0;
  return `api/icon?path=${encodeURIComponent(entry.path)}&size=${px}` +
    `&scale=${scale >= 2 ? 2 : 1}&v=${mtime}`;
}

export function isLaunchable(entry) {
  const ext = entryExt(entry);
  if (LAUNCHABLE_EXTS.has(ext)) return true;
  return ext === '' && !isFolder(entry) && entry.exec === true;
}
