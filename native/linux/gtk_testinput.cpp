// Test mode: key presses and mouse events synthesised through XTest, and
// snapshots of a page written as PNG. Main thread; a snapshot's result
// reaches the waiting worker through its waiter.
#include "native/linux/gtk_testinput.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "native/linux/gtk_host.hpp"
#include "native/linux/gtk_mainthread.hpp"
#include "native/linux/gtk_window.hpp"

#include <cairo.h>
#include <fmt/core.h>

#include "native/linux/gtk_x11.hpp"
#include <X11/extensions/XTest.h>

namespace vl::gtk {

// ---- synthesised input (XTest) ---------------------------------------------------------------------

namespace {

// Maps the core's modifier flags to X keysyms in a fixed order: Ctrl, then Shift, then Alt.
// kModCtrl and kModCmd share one Control_L, so flags holding both still press it once. For
// example, Cmd|Shift gives {Control_L, Shift_L}.
std::vector<KeySym> modKeys(uint32_t flags) {
  std::vector<KeySym> keys;
  // The page's "Cmd" bindings are reached with Ctrl on Linux (Super never
  // sets metaKey in the web view).
  if (flags & (kModCtrl | kModCmd)) keys.push_back(XK_Control_L);
  if (flags & kModShift) keys.push_back(XK_Shift_L);
  if (flags & kModAlt) keys.push_back(XK_Alt_L);
  return keys;
}

// Sends a down or up event for each keysym in the given order. The first keysym with no keycode on
// this display stops the loop with an error text; events already sent for earlier keys stay in
// effect.
std::optional<std::string> pressMods(Display* dpy, const std::vector<KeySym>& keys, bool down) {
  for (KeySym k : keys) {
    KeyCode kc = XKeysymToKeycode(dpy, k);
    if (!kc) return "수정 키의 키 코드가 없다";
    XTestFakeKeyEvent(dpy, kc, down ? True : False, CurrentTime);
  }
  return std::nullopt;
}

// Raises the window and gives it input focus, so the fake key and button events that follow are
// delivered to it.
void focusX(Display* dpy, Window xid) {
  XRaiseWindow(dpy, xid);
  XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
}

}  // namespace

// Checks the window, the X display and the keycode before anything is sent. Then it focuses the
// window, presses the modifiers, sends the key down and up, and releases the modifiers in reverse
// order.
std::optional<std::string> testKey(uint64_t id, const TestKey& k) {
  auto* nw = openWin(id);
  if (!nw) return "창이 없다";
  Display* dpy = xDisplay();
  Window xid = xWindowOf(nw->window);
  if (!dpy || !xid) return "합성 입력은 X11 에서만 된다";
  // The keycode is checked before focus or modifiers change, so an unknown key leaves the window
  // and the modifier state untouched.
  KeyCode kc = XKeysymToKeycode(dpy, k.keyCode);
  if (!kc) return fmt::format("키 코드가 없다: 0x{:x}", k.keyCode);
  focusX(dpy, xid);
  auto mods = modKeys(k.modFlags);
  if (auto e = pressMods(dpy, mods, true)) return e;
  XTestFakeKeyEvent(dpy, kc, True, CurrentTime);
  XTestFakeKeyEvent(dpy, kc, False, CurrentTime);
  // Releasing in reverse order mirrors the presses: Ctrl, Shift down become Shift, Ctrl up.
  pressMods(dpy, std::vector<KeySym>(mods.rbegin(), mods.rend()), false);
  // XSync flushes the queued fake events and waits for the server, so they have reached X before
  // the caller goes on.
  XSync(dpy, False);
  return std::nullopt;
}

// Moves the pointer to a point given in web view coordinates, holding the modifiers around it. A
// button event follows only for down or up; other kinds only move the pointer.
std::optional<std::string> testMouse(uint64_t id, const TestMouse& m) {
  auto* nw = openWin(id);
  if (!nw) return "창이 없다";
  Display* dpy = xDisplay();
  Window xid = xWindowOf(nw->window);
  if (!dpy || !xid) return "합성 입력은 X11 에서만 된다";
  graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(m.x), static_cast<float>(m.y));
  graphene_point_t out;
  // When no transform between view and window can be computed, the point is taken as already
  // window-relative.
  if (!gtk_widget_compute_point(GTK_WIDGET(nw->view), GTK_WIDGET(nw->window), &in, &out))
    out = in;
  double sx = 0, sy = 0;
  // The surface transform is the offset from the window widget's origin to its X surface. Adding
  // it turns widget coordinates into X window coordinates.
  gtk_native_get_surface_transform(GTK_NATIVE(nw->window), &sx, &sy);
  int rx = 0, ry = 0;
  Window child;
  // The point goes from X window coordinates to root coordinates, which is where XTest motion with
  // screen -1 places the pointer. For example, view point (10,20) with zero offsets, in a window
  // at root (100,200), becomes (110,220).
  XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), static_cast<int>(out.x + sx),
                        static_cast<int>(out.y + sy), &rx, &ry, &child);
  focusX(dpy, xid);
  auto mods = modKeys(m.modFlags);
  if (auto e = pressMods(dpy, mods, true)) return e;
  XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
  static constexpr unsigned xButton[] = {1, 2, 3};  // left, other (middle), right
  if (m.type == MouseKind::down || m.type == MouseKind::up)
    XTestFakeButtonEvent(dpy, xButton[m.button], m.type == MouseKind::down ? True : False,
                         CurrentTime);
  pressMods(dpy, std::vector<KeySym>(mods.rbegin(), mods.rend()), false);
  XSync(dpy, False);
  return std::nullopt;
}


// ---- snapshots ---------------------------------------------------------------------------------

namespace {

// Writes the PNG to a temporary name carrying the process id, then renames it over path only after
// a successful write. At the texture's own size the texture saves itself; any other size goes
// through a scaled cairo copy.
std::optional<std::string> writeTexturePNG(GdkTexture* tex, int outW, int outH,
                                           const std::string& path) {
  std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  int tw = gdk_texture_get_width(tex), th = gdk_texture_get_height(tex);
  bool ok;
  if (outW == tw && outH == th) {
    ok = gdk_texture_save_to_png(tex, tmp.c_str());
  } else {
    // The texture's pixels are downloaded straight into the cairo surface's memory. The surface is
    // flushed before and marked dirty after, so cairo's view of the data matches what was written.
    cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tw, th);
    cairo_surface_flush(src);
    gdk_texture_download(tex, cairo_image_surface_get_data(src),
                         cairo_image_surface_get_stride(src));
    cairo_surface_mark_dirty(src);
    cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, outW, outH);
    cairo_t* cr = cairo_create(dst);
    // Per-axis factors map the texture onto the output size, and the two axes may differ. For
    // example, a 1600x1200 texture into 800x600 gives 0.5 and 0.5.
    cairo_scale(cr, static_cast<double>(outW) / tw, static_cast<double>(outH) / th);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_destroy(cr);
    ok = cairo_surface_write_to_png(dst, tmp.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(dst);
    cairo_surface_destroy(src);
  }
  // On a failed write the temporary file is removed, and the error text names the final path, not
  // the temporary one.
  if (!ok) {
    ::unlink(tmp.c_str());
    return "PNG 를 쓰지 못했다: " + path;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // errno is read right after rename, before unlink can overwrite it.
    std::string e = errnoText(errno);
    ::unlink(tmp.c_str());
    return e;
  }
  return std::nullopt;
}

}  // namespace

// The work runs on the main thread. The waiter is always resolved: at once when the window is
// missing, otherwise from the snapshot callback.
void snapshotPage(uint64_t id, uint64_t waiterId, std::string path, int scale) {
  postMain([id, waiterId, path = std::move(path), scale] {
    auto* nw = openWin(id);
    if (!nw) {
      resolveWaiter(waiterId, CallResult{{}, "창이 없다", false});
      return;
    }
    struct Req {
      uint64_t waiter;
      std::string path;
      int scale;
      int bw, bh;
    };
    // The view's logical size is taken when the request is made, not when the asynchronous
    // snapshot completes.
    auto* req = new Req{waiterId, path, scale, gtk_widget_get_width(GTK_WIDGET(nw->view)),
                        gtk_widget_get_height(GTK_WIDGET(nw->view))};
    webkit_web_view_get_snapshot(
        nw->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          // The unique_ptr takes back the heap request, so it is freed on every path out of the
          // callback.
          std::unique_ptr<Req> req(static_cast<Req*>(data));
          GError* err = nullptr;
          GdkTexture* tex = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
          CallResult r;
          if (!tex) {
            r.err = err && err->message ? err->message : "스냅숏 실패";
          } else {
            int w = gdk_texture_get_width(tex), h = gdk_texture_get_height(tex);
            // With scale >= 1 and a view that has a size, the output is view size times scale: an
            // 800x600 view at scale 2 gives 1600x1200, whatever the texture's size. Otherwise the
            // texture's size is kept and no scaling happens.
            if (req->scale >= 1 && req->bw > 0 && req->bh > 0) {
              w = req->bw * req->scale;
              h = req->bh * req->scale;
            }
            if (auto e = writeTexturePNG(tex, w, h, req->path)) {
              r.err = *e;
            } else {
              r.ok = true;
              r.w = w;
              r.h = h;
            }
            g_object_unref(tex);
          }
          // The error is freed only after its message has been copied into r.err.
          if (err) g_error_free(err);
          resolveWaiter(req->waiter, std::move(r));
        },
        req);
  });
}


}  // namespace vl::gtk
