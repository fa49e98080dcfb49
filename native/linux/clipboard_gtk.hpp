#pragma once
// The system clipboard on GDK: a file list offered in every form other
// programs read, and plain text.
//
// Composing the forms is plain text work kept inline here, so that it can
// be tested without a display or GTK; putting them on a GdkClipboard is
// main-thread work (clipboard_gtk.cpp).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GdkClipboard GdkClipboard;

namespace vl {

// One file list in the four forms file managers and editors look for.
struct ClipFileForms {
  std::string gnome;    // x-special/gnome-copied-files: "copy" or "cut", then one URI a line
  std::string uriList;  // text/uri-list: one URI a line, each ended by CR LF
  std::string kdeCut;   // application/x-kde-cutselection: "1" for a cut, "0" for a copy
  std::string plain;    // text/plain;charset=utf-8: the paths themselves, one a line
};

// "file://" and the path with every byte other than an unreserved URI
// character or "/" percent-encoded. Encoding this much (rather than only
// what a URI strictly needs) keeps "#", "?", "%" and line breaks in names
// from cutting a URI short or splitting one name into two lines of a list.
inline std::string fileUri(std::string_view absPath) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  out.reserve(out.size() + absPath.size() * 3);
  for (unsigned char c : absPath) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// The forms for `paths` (absolute, as the core resolved them). Refuses an
// empty list, a relative path (its URI would name another file) and a path
// with a NUL byte (no file has such a name; "%00" would make one up).
inline std::expected<ClipFileForms, std::string> clipFileForms(
    const std::vector<std::string>& paths, bool cut) {
  if (paths.empty()) return std::unexpected(std::string("클립보드에 쓸 항목이 없다"));
  ClipFileForms f;
  f.gnome = cut ? "cut" : "copy";
  f.kdeCut = cut ? "1" : "0";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    if (p.empty() || p.front() != '/')
      return std::unexpected("절대 경로가 아니다: " + p);
    if (p.find('\0') != std::string::npos)
      return std::unexpected(std::string("경로에 NUL 문자가 있다"));
    std::string uri = fileUri(p);
    f.gnome += '\n';
    f.gnome += uri;
    f.uriList += uri;
    f.uriList += "\r\n";
    if (i) f.plain += '\n';
    f.plain += p;
  }
  return f;
}

// Puts the file list on `cb` as one content provider offering all four
// forms, replacing what the clipboard held. Main thread only (the thread
// that owns GLib's default main context): callers on workers hand over
// first (gtk_mainthread.hpp, runSync). False when not on that thread or GDK
// refuses the content.
bool clipSetFiles(GdkClipboard* cb, const ClipFileForms& forms);

// Puts plain text on `cb`. Same thread rule as clipSetFiles.
bool clipSetText(GdkClipboard* cb, const std::string& text);

}  // namespace vl
