#include "native/linux/clipboard_gtk.hpp"

#include <gdk/gdk.h>

namespace vl {

namespace {

// GDK serves the clipboard from the thread that runs the default main
// context; touching it from anywhere else races the X event handling.
bool onClipboardThread() {
  if (g_main_context_is_owner(g_main_context_default())) return true;
  g_critical("clipboard used off the main thread");
  return false;
}

GdkContentProvider* bytesProvider(const char* mime, const std::string& data) {
  GBytes* b = g_bytes_new(data.data(), data.size());
  GdkContentProvider* p = gdk_content_provider_new_for_bytes(mime, b);
  g_bytes_unref(b);
  return p;
}

}  // namespace

bool clipSetFiles(GdkClipboard* cb, const ClipFileForms& forms) {
  if (!cb || !onClipboardThread()) return false;
  GdkContentProvider* parts[] = {
      bytesProvider("x-special/gnome-copied-files", forms.gnome),
      bytesProvider("text/uri-list", forms.uriList),
      bytesProvider("application/x-kde-cutselection", forms.kdeCut),
      bytesProvider("text/plain;charset=utf-8", forms.plain),
  };
  // The union takes over the parts' references.
  GdkContentProvider* all = gdk_content_provider_new_union(parts, G_N_ELEMENTS(parts));
  bool set = gdk_clipboard_set_content(cb, all);
  g_object_unref(all);
  return set;
}

bool clipSetText(GdkClipboard* cb, const std::string& text) {
  if (!cb || !onClipboardThread()) return false;
  gdk_clipboard_set_text(cb, text.c_str());
  return true;
}

}  // namespace vl
