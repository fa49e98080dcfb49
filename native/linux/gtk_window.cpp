// The native windows: creating and closing them, their signals (close
// button, focus, maximize, menu keys), the page's script messages and
// replies, file drags out of a window and file drops onto it. Main thread,
// except the entry points the header marks "from any thread".
#include "native/linux/gtk_window.hpp"

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/native.hpp"
#include "native/linux/gtk_app.hpp"
#include "native/linux/gtk_host.hpp"
#include "native/linux/gtk_mainthread.hpp"
#include "native/linux/gtk_util.hpp"
#include "native/linux/gtk_x11.hpp"

namespace vl::gtk {

namespace {

// A page message awaiting its answer. It holds a reference to the reply handle and to the JS
// context the answer string is made in. Both are taken in onScriptMessage and dropped in
// replyToPage or beginClose. win lets beginClose find a window's open replies.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* ctx = nullptr;
  uint64_t win = 0;
};

// The drag out of a window that runs now.
struct DragSource {
  // wid is set to 0 when the source window closes during the drag, so finishDrag's openWin check
  // then skips the report.
  uint64_t wid = 0;
  GdkDrag* drag = nullptr;
};

// Every window by id, including closed ones until beginClose's idle callback erases and deletes
// them. Lookups filter on closed.
std::map<uint64_t, NativeWin*> gWins;
// Open replies keyed by ids handed out from gNextReply, starting at 1 and only increasing.
std::map<uint64_t, PendingReply> gReplies;
uint64_t gNextReply = 1;
DragSource* gDragSource = nullptr;
// Counts web views finalized. It is atomic so releasedViews can read it without the main-thread
// check.
std::atomic<int64_t> gReleasedViews{0};

}  // namespace

// Unknown ids and windows whose close has begun both give null, so callers never act on a closing
// window.
NativeWin* openWin(uint64_t id) {
  VL_ASSERT_MAIN();
  auto it = gWins.find(id);
  if (it == gWins.end() || it->second->closed) return nullptr;
  return it->second;
}

// Prefers the active open window. Otherwise it returns the lowest open id, since the map is
// ordered, and 0 when none is open.
uint64_t frontWid() {
  VL_ASSERT_MAIN();
  for (auto& [id, nw] : gWins)
    if (!nw->closed && gtk_window_is_active(nw->window)) return id;
  for (auto& [id, nw] : gWins)
    if (!nw->closed) return id;
  return 0;
}

std::vector<uint64_t> liveWindows() {
  VL_ASSERT_MAIN();
  std::vector<uint64_t> ids;
  for (auto& [id, nw] : gWins)
    if (!nw->closed) ids.push_back(id);
  return ids;
}

int64_t releasedViews() { return gReleasedViews.load(); }

// ---- scripts and replies ---------------------------------------------------------------------

void replyToPage(uint64_t replyId, std::string text) {
  // The entry is erased before answering, so each reply is answered at most once. A reply
  // beginClose already answered is no longer found here and is ignored.
  postMain([replyId, text = std::move(text)] {
    auto it = gReplies.find(replyId);
    if (it == gReplies.end()) return;  // the window is gone
    PendingReply pr = it->second;
    gReplies.erase(it);
    // The string is made in the message's own context, returned, and then the value, reply and
    // context references are all dropped.
    JSCValue* v = jsc_value_new_string(pr.ctx, text.c_str());
    webkit_script_message_reply_return_value(pr.reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(pr.reply);
    g_object_unref(pr.ctx);
  });
}

// Fire-and-forget: no callback is passed, so the result and any script error are not reported, and
// a closed or unknown window is skipped.
void evalInPage(uint64_t id, std::string script) {
  postMain([id, script = std::move(script)] {
    if (auto* nw = openWin(id))
      webkit_web_view_evaluate_javascript(nw->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  });
}

void callInPage(uint64_t id, uint64_t waiterId, std::string body) {
  postMain([id, waiterId, body = std::move(body)] {
    auto* nw = openWin(id);
    if (!nw) {
      resolveWaiter(waiterId, CallResult{{}, "창이 없다", false});
      return;
    }
    // The waiter id travels to the C callback on the heap, and the callback frees it.
    auto* wid = new uint64_t(waiterId);
    webkit_web_view_call_async_javascript_function(
        nw->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          // The id is copied out and freed first, so nothing leaks on any later path.
          uint64_t waiter = *static_cast<uint64_t*>(data);
          delete static_cast<uint64_t*>(data);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(src), res, &err);
          CallResult r;
          if (err) {
            r.err = err->message ? err->message : "JS 실행 실패";
            // A present but empty message also falls back to the fixed text, so a failed call
            // never reports an empty error.
            if (r.err.empty()) r.err = "JS 실행 실패";
            g_error_free(err);
          } else {
            r.ok = true;
            // Strings come back as raw text, so "a" stays a, not "\"a\"". Other defined values
            // come back as JSON, falling back to plain string conversion, so 42 gives "42".
            // undefined leaves value empty with ok still true.
            if (v && jsc_value_is_string(v)) {
              GStr s(jsc_value_to_string(v));
              r.value = s ? s.get() : "";
            } else if (v && !jsc_value_is_undefined(v)) {
              GStr s(jsc_value_to_json(v, 0));
              if (!s) s.reset(jsc_value_to_string(v));
              r.value = s ? s.get() : "";
            }
          }
          if (v) g_object_unref(v);
          resolveWaiter(waiter, std::move(r));
        },
        wid);
  });
}

// ---- window state ----------------------------------------------------------------------------------

// The window's frame in root coordinates (X11); size only elsewhere.
WindowFrame frameOf(NativeWin* nw) {
  // Without an X display or X window, x and y keep WindowFrame's defaults and only the size is
  // filled.
  WindowFrame f;
  f.w = gtk_widget_get_width(GTK_WIDGET(nw->window));
  f.h = gtk_widget_get_height(GTK_WIDGET(nw->window));
  if (Display* dpy = xDisplay()) {
    if (Window xid = xWindowOf(nw->window)) {
      int rx = 0, ry = 0;
      Window child;
      // Translating the X window's origin (0,0) to the root window gives its screen position.
      XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
      f.x = rx;
      f.y = ry;
    }
  }
  return f;
}

namespace {

// Geometry of the monitor showing the window. The default frame is returned when the display,
// surface or monitor is missing, and placeNear treats a zero width or height as no bound.
WindowFrame screenOf(NativeWin* nw) {
  WindowFrame f;
  GdkDisplay* d = gdk_display_get_default();
  GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(nw->window));
  GdkMonitor* m = d && s ? gdk_display_get_monitor_at_surface(d, s) : nullptr;
  if (m) {
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    f = {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
         static_cast<double>(r.height)};
  }
  return f;
}

}  // namespace

// Starts a window-manager move from the last primary button press, with its device, position and
// time. Without such a press it does nothing.
void beginMove(NativeWin* nw) {
  if (!nw->lastDown.valid || nw->lastDown.button != GDK_BUTTON_PRIMARY) return;
  GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(nw->window));
  if (!s || !GDK_IS_TOPLEVEL(s)) return;
  gdk_toplevel_begin_move(GDK_TOPLEVEL(s), nw->lastDown.device, GDK_BUTTON_PRIMARY,
                          nw->lastDown.x, nw->lastDown.y, nw->lastDown.time);
}

// The vl-max CSS class follows nw->maximized; the look it selects is defined in CSS, not here.
void applyCorners(NativeWin* nw) {
  if (nw->maximized) {
    gtk_widget_add_css_class(GTK_WIDGET(nw->window), "vl-max");
  } else {
    gtk_widget_remove_css_class(GTK_WIDGET(nw->window), "vl-max");
  }
}

void sendWinState(NativeWin* nw) {
  reportWindowEvent(nw->id, WinStateEvent{nw->maximized, gtk_window_is_active(nw->window) != 0});
}

// ---- dragging files out ----------------------------------------------------------------------------

namespace {

// Asks the surface for the device's current button state rather than trusting the remembered
// event. A drag is therefore refused once button 1 has already been let go.
bool buttonHeld(NativeWin* nw, GdkDevice* device) {
  GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(nw->window));
  if (!s || !device) return false;
  double x, y;
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  gdk_surface_get_device_position(s, device, &x, &y, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

// The drag out has ended (dropped, refused, let go over nothing, Escape):
// the page never sees the button's release, so it is told here. The drag
// itself is done with only once its source says so.
void finishDrag(GdkDrag* d, bool copied) {
  // drop_done runs for every finished drag, recorded or not. The DragEndedEvent goes only to the
  // drag recorded in gDragSource.
  gdk_drag_drop_done(d, copied);
  if (!gDragSource || gDragSource->drag != d) return;
  uint64_t wid = gDragSource->wid;
  delete gDragSource;
  gDragSource = nullptr;
  // With wid 0 after the source closed, or any window closed since, openWin fails and nothing is
  // reported.
  if (openWin(wid)) reportWindowEvent(wid, DragEndedEvent{copied});
}

}  // namespace

// Starts a copy drag of the files from the latest pointer event of the current gesture: the last
// drag motion since the press if there is one, else the press. It returns false with no paths,
// without a primary press, when button 1 is no longer held, or when GDK starts no drag.
bool startFileDrag(uint64_t id, const std::vector<std::string>& paths) {
  auto* nw = openWin(id);
  if (!nw || paths.empty()) return false;
  const LastPress& ev = nw->lastDragged.valid ? nw->lastDragged : nw->lastDown;
  if (!ev.valid || ev.button != GDK_BUTTON_PRIMARY || !buttonHeld(nw, ev.device)) return false;
  GSList* files = nullptr;
  // Prepending while walking backwards keeps the list in the given order.
  for (auto it = paths.rbegin(); it != paths.rend(); ++it)
    files = g_slist_prepend(files, g_file_new_for_path(it->c_str()));
  GdkFileList* list = gdk_file_list_new_from_list(files);
  g_slist_free_full(files, g_object_unref);
  GdkContentProvider* content = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
  g_boxed_free(GDK_TYPE_FILE_LIST, list);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(nw->window));
  GdkDrag* drag = gdk_drag_begin(surface, ev.device, content, GDK_ACTION_COPY, ev.x, ev.y);
  g_object_unref(content);
  if (!drag) return false;
  // A small icon under the pointer: the first item's themed icon.
  GtkWidget* icon = gtk_image_new_from_icon_name(paths.size() > 1 ? "edit-copy" : "text-x-generic");
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 48);
  gtk_drag_icon_set_child(GTK_DRAG_ICON(gtk_drag_icon_get_for_drag(drag)), icon);

  delete gDragSource;  // a drag begins only when no other runs: a stale record
  gDragSource = new DragSource{id, drag};
  // Counts as copied only when the target selected the copy action.
  g_signal_connect(drag, "dnd-finished", G_CALLBACK(+[](GdkDrag* d, gpointer) {
                     finishDrag(d, (gdk_drag_get_selected_action(d) & GDK_ACTION_COPY) != 0);
                   }),
                   nullptr);
  // A cancelled drag, for any reason, always reports copied as false.
  g_signal_connect(drag, "cancel", G_CALLBACK(+[](GdkDrag* d, GdkDragCancelReason, gpointer) {
                     finishDrag(d, false);
                   }),
                   nullptr);
  g_object_unref(drag);  // the drag keeps itself alive while it runs
  return true;
}

// ---- web view signals ------------------------------------------------------------------------------

namespace {

// Handles messages on the page's "host" handler. Only string bodies are accepted. The reply is
// referenced and stored under a new id, and the core answers later through replyToPage. Returning
// TRUE tells WebKit the reply is taken care of.
gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  if (nw->closed) {
    webkit_script_message_reply_return_error_message(reply, "window closed");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "bad message");
    return TRUE;
  }
  GStr body(jsc_value_to_string(value));
  uint64_t replyId = gNextReply++;
  gReplies[replyId] = PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                   nw->id};
  handPageMessage(nw->id, replyId, body ? body.get() : "");
  return TRUE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool allowed = false;
  if (uri) {
    GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (u) {
      const char* scheme = g_uri_get_scheme(u);
      const char* host = g_uri_get_host(u);
      allowed = scheme && host && std::string_view(scheme) == "app" &&
                std::string_view(host) == "local";
      g_uri_unref(u);
    }
  }
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  if (ev == WEBKIT_LOAD_FINISHED && !nw->closed) reportLoaded(nw->id);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  // A navigation we refused ourselves is reported as a failure too; it is
  // no failure of the page.
  if (error && g_error_matches(error, WEBKIT_POLICY_ERROR,
                               WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return TRUE;
  // Cancelled loads are also skipped. Any other failure is reported with its message, or an empty
  // text when there is none.
  if (error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return TRUE;
  (void)uri;
  if (!nw->closed)
    reportLoadFailed(nw->id, error && error->message ? error->message : "");
  return TRUE;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  if (!nw->closed) reportWebTerminated(nw->id);
}

// Returning null means no web view is created for window.open or similar requests.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The system's context menu is never shown: the page draws its own.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// Builds a DropReport with modifier names, where Super and Meta both become "cmd". fromWin is set
// when the drop comes from this app's own running drag. The file list is read asynchronously, and
// only file: URIs are kept.
void readDrop(NativeWin* nw, GdkDrop* drop, double x, double y, GdkModifierType state) {
  auto req = std::make_unique<DropReport>();
  req->x = x;
  req->y = y;
  if (state & (GDK_SUPER_MASK | GDK_META_MASK)) req->mods.push_back("cmd");
  if (state & GDK_CONTROL_MASK) req->mods.push_back("ctrl");
  if (state & GDK_SHIFT_MASK) req->mods.push_back("shift");
  if (state & GDK_ALT_MASK) req->mods.push_back("alt");
  if (GdkDrag* d = gdk_drop_get_drag(drop); d && gDragSource && gDragSource->drag == d)
    req->fromWin = gDragSource->wid;
  struct DropRead {
    uint64_t win;
    std::unique_ptr<DropReport> drop;
  };
  gdk_drop_read_value_async(
      drop, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        // Takes back the heap record, so it is freed on every path.
        std::unique_ptr<DropRead> read(static_cast<DropRead*>(data));
        GError* err = nullptr;
        const GValue* val = gdk_drop_read_value_finish(GDK_DROP(src), res, &err);
        // A failed read is dropped without a report.
        if (!val) {
          if (err) g_error_free(err);
          return;
        }
        auto* list = static_cast<GdkFileList*>(g_value_get_boxed(val));
        GSList* files = list ? gdk_file_list_get_files(list) : nullptr;
        for (GSList* l = files; l; l = l->next) {
          GStr uri(g_file_get_uri(G_FILE(l->data)));
          if (uri && g_str_has_prefix(uri.get(), "file:")) read->drop->urls.emplace_back(uri.get());
        }
        // Only the list nodes are freed here; the GFile objects stay with the file list.
        g_slist_free(files);
        // Nothing is reported when no file: URIs remain or the window closed while reading.
        if (read->drop->urls.empty() || !openWin(read->win)) return;
        reportWindowEvent(read->win, std::move(*read->drop));
      },
      new DropRead{nw->id, std::move(req)});
}

// Mouse presses and drags are remembered for window moves and file drags;
// drops of files are reported to the core. Nothing is consumed: the page
// sees every event too.
gboolean onLegacyEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  if (nw->closed) return FALSE;
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS: {
      double x = 0, y = 0;
      gdk_event_get_position(event, &x, &y);
      // Each press replaces the remembered press and clears the drag record, so startFileDrag
      // never uses a motion from an earlier gesture.
      nw->lastDown = LastPress{true, gdk_button_event_get_button(event), x, y,
                               gdk_event_get_time(event), gdk_event_get_device(event)};
      nw->lastDragged = LastPress{};
      break;
    }
    case GDK_MOTION_NOTIFY:
      // Only motions with button 1 held are recorded as drag positions.
      if (gdk_event_get_modifier_state(event) & GDK_BUTTON1_MASK) {
        double x = 0, y = 0;
        gdk_event_get_position(event, &x, &y);
        nw->lastDragged = LastPress{true, GDK_BUTTON_PRIMARY, x, y, gdk_event_get_time(event),
                                    gdk_event_get_device(event)};
      }
      break;
    case GDK_DROP_START: {
      GdkDrop* drop = gdk_dnd_event_get_drop(event);
      if (!drop) break;
      GdkContentFormats* formats = gdk_drop_get_formats(drop);
      if (!gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST)) break;
      double x = 0, y = 0;
      gdk_event_get_position(event, &x, &y);
      // Surface coordinates into the web view's.
      double sx = 0, sy = 0;
      // Drop positions are surface coordinates. Subtracting the surface transform gives window
      // widget coordinates, which are then mapped into the web view.
      gtk_native_get_surface_transform(GTK_NATIVE(nw->window), &sx, &sy);
      graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x - sx),
                                                static_cast<float>(y - sy));
      graphene_point_t out = in;
      if (!gtk_widget_compute_point(GTK_WIDGET(nw->window), GTK_WIDGET(nw->view), &in, &out))
        out = in;
      readDrop(nw, drop, out.x, out.y, gdk_event_get_modifier_state(event));
      break;
    }
    default:
      break;
  }
  // Returning FALSE lets every event continue to the web view.
  return FALSE;
}

// ---- windows -------------------------------------------------------------------------------------------

gboolean onCloseRequest(GtkWindow*, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  // Closes directly when the core allowed it or the app is terminating. The core is notified only
  // when not terminating.
  if (nw->allowClose || gTerminating) {
    beginClose(nw, !gTerminating);
    return TRUE;  // beginClose destroys the window itself
  }
  // Only the core closes a window, after it agreed (running jobs ask first).
  reportWindowEvent(nw->id, CloseRequestReport{});
  return TRUE;
}

void onActiveChanged(GObject*, GParamSpec*, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  if (!nw->closed) {
    // Losing focus clears newWindowHeld, since the N key's release may go to another window.
    if (!gtk_window_is_active(nw->window)) nw->newWindowHeld = false;
    sendWinState(nw);
  }
}

void onMaximizedChanged(GObject*, GParamSpec*, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  if (nw->closed) return;
  bool m = gtk_window_is_maximized(nw->window);
  // Only a change away from maximized is taken from the window manager:
  // resizing a maximized window by hand ends the maximized state.
  if (nw->maximized && !m) {
    nw->maximized = false;
    applyCorners(nw);
    sendWinState(nw);
  }
}

}  // namespace

// Sends the event to the front window. repeat counts only for key-triggered events.
void sendMenuNewWindow(bool key, bool repeat) {
  reportWindowEvent(frontWid(), AppMenuEvent{"newWindow", key, key && repeat});
}

namespace {

gboolean onShortcutNewWindow(GtkWidget*, GVariant*, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  // The first Ctrl+N since N was released sends repeat false. Auto-repeats then send true until N
  // is released or focus is lost.
  bool repeat = nw->newWindowHeld;
  nw->newWindowHeld = true;
  sendMenuNewWindow(true, repeat);
  return TRUE;
}
gboolean onShortcutQuit(GtkWidget*, GVariant*, gpointer) {
  requestTerminate();
  return TRUE;
}
gboolean onShortcutMinimize(GtkWidget*, GVariant*, gpointer data) {
  gtk_window_minimize(static_cast<NativeWin*>(data)->window);
  return TRUE;
}

// Any release of n or N ends the hold, whatever modifiers are down.
void onKeyReleased(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) {
  if (keyval == GDK_KEY_n || keyval == GDK_KEY_N)
    static_cast<NativeWin*>(data)->newWindowHeld = false;
}

// Parses the trigger string and binds fn with nw as the action's user data.
void addShortcut(GtkShortcutController* sc, const char* trigger, GtkShortcutFunc fn,
                 NativeWin* nw) {
  gtk_shortcut_controller_add_shortcut(
      sc, gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger),
                           gtk_callback_action_new(fn, nw, nullptr)));
}

void onViewFinalized(gpointer, GObject*) { gReleasedViews.fetch_add(1); }

}  // namespace

// Builds an undecorated application window holding a web view on the shared context and session,
// and wires its signals and controllers. It is registered in gWins but not loaded or shown;
// loadAndShow does that.
NativeWin* makeWindow(uint64_t id, int w, int h) {
  VL_ASSERT_MAIN();
  auto* nw = new NativeWin;
  nw->id = id;
  GtkWidget* win = gtk_application_window_new(gApp);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(win), FALSE);
  nw->window = GTK_WINDOW(win);
  gtk_window_set_decorated(nw->window, FALSE);
  gtk_window_set_title(nw->window, "Vostrel");
  gtk_window_set_default_size(nw->window, w, h);
  gtk_widget_add_css_class(win, "vl-win");
  gtk_widget_set_overflow(win, GTK_OVERFLOW_HIDDEN);

  nw->ucm = webkit_user_content_manager_new();
  // Registers the "host" message handler, with replies, in the default script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(nw->ucm, "host", nullptr);
  g_signal_connect(nw->ucm, "script-message-with-reply-received::host",
                   G_CALLBACK(onScriptMessage), nw);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", gCtx,
                                            "network-session", gSession, "user-content-manager",
                                            nw->ucm, nullptr));
  nw->view = WEBKIT_WEB_VIEW(view);
  // The weak reference bumps gReleasedViews once the view is finalized.
  g_object_weak_ref(G_OBJECT(view), onViewFinalized, nullptr);
  WebKitSettings* ws = webkit_web_view_get_settings(nw->view);
  webkit_settings_set_enable_back_forward_navigation_gestures(ws, FALSE);
  // Developer extras are turned on only in test mode.
  webkit_settings_set_enable_developer_extras(ws, gTestMode);
  webkit_settings_set_javascript_can_open_windows_automatically(ws, FALSE);
  gtk_widget_set_size_request(view, 520, 340);
  gtk_widget_set_hexpand(view, TRUE);
  gtk_widget_set_vexpand(view, TRUE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nw);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nw);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), nw);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nw);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), nw);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nw);

  GtkEventController* legacy = gtk_event_controller_legacy_new();
  // Capture phase lets the legacy controller see presses, motions and drops before the web view
  // does.
  gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
  g_signal_connect(legacy, "event", G_CALLBACK(onLegacyEvent), nw);
  gtk_widget_add_controller(win, legacy);

  // Menu key equivalents see a key only when the page did not take it
  // (bubble phase, after the web view declined the event).
  GtkEventController* sc = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(sc, GTK_PHASE_BUBBLE);
  addShortcut(GTK_SHORTCUT_CONTROLLER(sc), "<Control>n", onShortcutNewWindow, nw);
  addShortcut(GTK_SHORTCUT_CONTROLLER(sc), "<Control>q", onShortcutQuit, nw);
  addShortcut(GTK_SHORTCUT_CONTROLLER(sc), "<Control>m", onShortcutMinimize, nw);
  gtk_widget_add_controller(win, sc);
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-released", G_CALLBACK(onKeyReleased), nw);
  gtk_widget_add_controller(win, keys);

  g_signal_connect(win, "close-request", G_CALLBACK(onCloseRequest), nw);
  g_signal_connect(win, "notify::is-active", G_CALLBACK(onActiveChanged), nw);
  g_signal_connect(win, "notify::maximized", G_CALLBACK(onMaximizedChanged), nw);

  gtk_window_set_child(nw->window, view);
  gWins[id] = nw;
  applyCorners(nw);
  return nw;
}

// Focuses the view, loads gURL, and either presents the window or just shows it. The X window id
// is then stored as the window number and reported.
void loadAndShow(NativeWin* nw, bool activate) {
  gtk_widget_grab_focus(GTK_WIDGET(nw->view));
  webkit_web_view_load_uri(nw->view, gURL.c_str());
  if (activate) {
    gtk_window_present(nw->window);
  } else {
    gtk_widget_set_visible(GTK_WIDGET(nw->window), TRUE);
  }
  nw->winNumber = static_cast<int64_t>(xWindowOf(nw->window));
  reportWindowNumber(nw->id, nw->winNumber);
}

namespace {

// New windows cascade 26 pixels right of and below their reference window
// (X11 only: elsewhere the compositor places windows).
void placeNear(NativeWin* nw, uint64_t sourceId) {
  Display* dpy = xDisplay();
  if (!dpy) return;
  NativeWin* ref = openWin(sourceId);
  // Falls back to the front window, unless that window is the new one itself.
  if (!ref) ref = openWin(frontWid() == nw->id ? 0 : frontWid());
  if (!ref || ref == nw) return;
  WindowFrame rf = frameOf(ref), area = screenOf(ref);
  double w = rf.w, h = rf.h;
  // Each step moves 26 px right and down, wrapping an axis back to 26 px inside the area when the
  // window would overflow it. For example, with area x 0..1920, width 1000 and x 900, the step
  // gives 926, and 1926 > 1920, so x becomes 26.
  auto step = [&](double& x, double& y) {
    x = x + 26;
    if (area.w > 0 && x + w > area.x + area.w) x = area.x + 26;
    y = y + 26;
    if (area.h > 0 && y + h > area.y + area.h) y = area.y + 26;
  };
  double x = rf.x, y = rf.y;
  step(x, y);
  // Takes up to 32 further steps while another open window sits within 2 px of the candidate
  // position.
  for (int i = 0; i < 32; ++i) {
    bool taken = false;
    for (auto& [id, other] : gWins) {
      if (other == nw || other->closed) continue;
      WindowFrame of = frameOf(other);
      if (std::abs(of.x - x) <= 2 && std::abs(of.y - y) <= 2) taken = true;
    }
    if (!taken) break;
    step(x, y);
  }
  // The new window takes the reference window's size. The move needs the X window, which
  // openNativeWindow creates by realizing first.
  gtk_window_set_default_size(nw->window, static_cast<int>(w), static_cast<int>(h));
  if (Window xid = xWindowOf(nw->window))
    XMoveWindow(dpy, xid, static_cast<int>(x), static_cast<int>(y));
}

}  // namespace

void openNativeWindow(uint64_t id, uint64_t sourceId) {
  postMain([id, sourceId] {
    // A duplicate id or a terminating app opens nothing.
    if (gWins.count(id) || gTerminating) return;
    int w = 1024, h = 768;
    NativeWin* ref = openWin(sourceId);
    if (!ref) ref = openWin(frontWid());
    if (ref) {
      w = gtk_widget_get_width(GTK_WIDGET(ref->window));
      h = gtk_widget_get_height(GTK_WIDGET(ref->window));
      // The size comes from the source window, else the front window, else 1024x768. Non-positive
      // sizes also fall back to 1024x768.
      if (w <= 0 || h <= 0) w = 1024, h = 768;
    }
    NativeWin* nw = makeWindow(id, w, h);
    // Realizing creates the X window, so placeNear can move it before it is shown.
    gtk_widget_realize(GTK_WIDGET(nw->window));
    placeNear(nw, sourceId);
    loadAndShow(nw);
  });
}

// Runs at most once per window. Marking it closed first hides it from openWin. Its open replies
// are answered with an error, and its handlers are disconnected. When this was the last open
// window and notify is set, PermHelper(false, "") is spawned on the host.
void beginClose(NativeWin* nw, bool notify) {
  VL_ASSERT_MAIN();
  if (nw->closed) return;
  nw->closed = true;
  for (auto it = gReplies.begin(); it != gReplies.end();) {
    if (it->second.win != nw->id) {
      ++it;
      continue;
    }
    webkit_script_message_reply_return_error_message(it->second.reply, "window closed");
    webkit_script_message_reply_unref(it->second.reply);
    g_object_unref(it->second.ctx);
    it = gReplies.erase(it);
  }
  webkit_user_content_manager_unregister_script_message_handler(nw->ucm, "host", nullptr);
  g_signal_handlers_disconnect_by_data(nw->ucm, nw);
  webkit_web_view_stop_loading(nw->view);
  g_signal_handlers_disconnect_by_data(nw->view, nw);
  nw->lastDown = LastPress{};
  nw->lastDragged = LastPress{};
  // A drag from this window keeps running, but with wid 0 its end is no longer reported.
  if (gDragSource && gDragSource->wid == nw->id) gDragSource->wid = 0;
  bool others = false;
  for (auto& [id, o] : gWins)
    if (o != nw && !o->closed) others = true;
  if (notify) {
    auto host = theHost();
    if (!others && host && host->app && host->app->native) {
      auto native = host->app->native;
      host->spawn([native] { (void)native->PermHelper(false, ""); });
    }
    reportWindowEvent(nw->id, WindowClosedReport{});
  }
  // Destruction waits for an idle callback, so a signal handler of this window that is running
  // now, such as close-request, returns before the window and nw are freed.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        auto* nw = static_cast<NativeWin*>(d);
        g_signal_handlers_disconnect_by_data(nw->window, nw);
        gtk_window_destroy(nw->window);
        g_object_unref(nw->ucm);
        gWins.erase(nw->id);
        delete nw;
        return G_SOURCE_REMOVE;
      },
      nw, nullptr);
}

// Closes at the core's request. allowClose is set first. If no open window remains and the app is
// not terminating, termination is requested.
void closeNativeWindow(uint64_t id) {
  postMain([id] {
    if (auto* nw = openWin(id)) {
      nw->allowClose = true;
      beginClose(nw, true);
      // After the last window the application ends (the quit protocol has
      // already run when the core closes the last window).
      bool others = false;
      for (auto& [wid, o] : gWins)
        if (!o->closed) others = true;
      if (!others && !gTerminating) requestTerminate();
    }
  });
}

}  // namespace vl::gtk
