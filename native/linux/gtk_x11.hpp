#pragma once
// X11 access for window placement and synthesised input. Include it last:
// X11's headers define macros (Bool, None, Status, ...) that break C++
// headers included after them.
#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>

namespace vl::gtk {

// The X display, or none when GDK runs on another backend.
inline Display* xDisplay() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
  return gdk_x11_display_get_xdisplay(d);
}

inline Window xWindowOf(GtkWindow* w) {
  GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(w));
  if (!s || !GDK_IS_X11_SURFACE(s)) return 0;
  return gdk_x11_surface_get_xid(s);
}

}  // namespace vl::gtk
