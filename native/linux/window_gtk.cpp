#include "native/linux/window_gtk.hpp"

#include <unistd.h>

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge.hpp"
#include "core/json/writer.hpp"
#include "core/native.hpp"
#include "core/scheme.hpp"
#include "core/windows.hpp"
#include "native/linux/clipboard_gtk.hpp"
#include "native/linux/native_linux.hpp"

// The toolkit headers come last: X11's headers define macros (Bool, None,
// Status, ...) that break C++ headers included after them.
#include <cairo.h>
#include <fmt/core.h>
#include <gdk/x11/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vl {

namespace {

// ---- main-thread hand-off --------------------------------------------------------
//
// WebKit and GTK must only be touched from the main thread: calls from
// workers crashed under load while looking fine under light use. Work from
// any other thread is queued as a default-priority idle source (not
// g_main_context_invoke, which runs the function on the calling thread when
// nobody owns the context yet, e.g. before the loop starts).

std::thread::id gMainThread;
// True only while g_application_run is inside GtkHost::run; runSync refuses to queue work while it
// is false and stops waiting once it turns false.
std::atomic<bool> gLoopAlive{false};

// Compares against the id stored by attach and run; before either sets it, gMainThread holds a
// default id that matches no running thread, so every caller counts as off the main thread.
bool onMain() { return std::this_thread::get_id() == gMainThread; }

// Set by run from the test-mode option, so wrong-thread calls also abort in release builds during
// test runs.
bool gCheckThread = false;  // test mode: the check below also runs in release builds

// Prints the calling function's name and aborts, so a wrong-thread toolkit call fails at that
// call.
void offMainThread(const char* where) {
  std::fprintf(stderr, "[vostrel] GTK/WebKit call off the main thread: %s\n", where);
  std::abort();
}

#ifdef NDEBUG
// Release builds check only when gCheckThread is set; the debug version below always checks.
#define VL_ASSERT_MAIN() \
  do {                   \
    if (gCheckThread && !onMain()) offMainThread(__func__); \
  } while (0)
#else
#define VL_ASSERT_MAIN() \
  do {                   \
    if (!onMain()) offMainThread(__func__); \
  } while (0)
#endif

// On the main thread the function runs at once, inside the caller; from any other thread it is
// boxed on the heap and run by a one-shot idle source.
void postMain(std::function<void()> fn) {
  if (onMain()) {
    fn();
    return;
  }
  // The box is deleted by the source's destroy notify, after the callback has run and returned
  // G_SOURCE_REMOVE.
  auto* p = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// Runs on the main thread and waits. A caller on a worker gives up when the
// loop ends meanwhile, so nothing waits for a loop that will never run.
bool runSync(const std::function<void()>& fn) {
  if (onMain()) {
    fn();
    return true;
  }
  // Before the loop starts or after it ends nothing would run the queued function, so the caller
  // gets false at once and must treat the work as not done.
  if (!gLoopAlive.load()) return false;
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // The state is shared with the posted lambda, so done and the condition variable stay valid for
  // it whatever the caller is doing.
  auto st = std::make_shared<State>();
  postMain([st, &fn] {
    fn();
    std::lock_guard lk(st->mu);
    st->done = true;
    st->cv.notify_all();
  });
  std::unique_lock lk(st->mu);
  while (!st->done) {
    // Wakes at least every 200 ms to recheck gLoopAlive, because a loop that has ended will never
    // signal this condition variable.
    st->cv.wait_for(lk, std::chrono::milliseconds(200));
    // The function holds a reference to the caller's frame: after the loop
    // has ended it can no longer run, so leaving is safe.
    if (!st->done && !gLoopAlive.load()) return false;
  }
  return true;
}

// ---- small helpers ----------------------------------------------------------------

struct GFree {
  // Lets unique_ptr own strings allocated by GLib, which are released with g_free rather than
  // delete.
  void operator()(void* p) const { g_free(p); }
};
using GStr = std::unique_ptr<char, GFree>;

// Builds a JSON object text: keys are escaped by json::writeString, but each value is appended as
// it is, so callers pass already-encoded JSON from jstr, jbool, jnum or a number's text. Example:
// {{"copied", jbool(true)}} gives {"copied":true}.
std::string jsonObj(std::initializer_list<std::pair<const char*, std::string>> kv) {
  std::string s = "{";
  bool first = true;
  for (const auto& [k, v] : kv) {
    if (!first) s += ',';
    first = false;
    json::writeString(s, k);
    s += ':';
    s += v;
  }
  s += '}';
  return s;
}
// Encodes a text as a JSON string literal, quotes included, ready to be a jsonObj value.
std::string jstr(std::string_view v) {
  std::string s;
  json::writeString(s, v);
  return s;
}
std::string jbool(bool v) { return v ? "true" : "false"; }
// Encodes a number through json::writeDouble; drop coordinates go through it.
std::string jnum(double v) {
  std::string s;
  json::writeDouble(s, v);
  return s;
}

// ---- the core's side of the host ---------------------------------------------------

struct CallResult {
  // The call's answer: the JS value's text for CallJS; snapshots leave it empty.
  std::string value;
  std::string err;
  // False with err set, or true with value (CallJS) or w and h (Snapshot) filled in.
  bool ok = false;
  // Pixel size of the PNG a snapshot wrote.
  int w = 0, h = 0;
};

// One pending cross-thread call: a worker waits on cv until resolve stores a result. It is shared,
// so resolve can still finish it after its map entry has been erased.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<CallResult> result;
};

class GtkWinOps;

// The core-facing half of the host, usable from any thread: it is the core's WindowFactory, keeps
// the GtkWinOps of each window under mu, hands out waiter ids for calls answered on the main
// thread, and runs the core's handlers for page messages, scheme requests and native events on
// detached workers counted in inflight.
struct HostCore : WindowFactory, std::enable_shared_from_this<HostCore> {
  App* app = nullptr;
  bool testMode = false;

  std::mutex mu;
  std::map<uint64_t, std::shared_ptr<Waiter>> waiters;
  // Waiter ids start at 2^32 and are pre-incremented, so the first id handed out is 2^32 + 1.
  uint64_t nextID = uint64_t{1} << 32;
  // Window ops by id, filled by Open and attach; an id leaves when its "closed" native event
  // arrives, and emitOne and onNativeEvent find windows here.
  std::map<uint64_t, std::shared_ptr<GtkWinOps>> wins;

  // Workers started for page messages, resource requests and native events.
  std::mutex workMu;
  std::condition_variable workCv;
  // Workers started by spawn that have not finished yet; waitWorkers waits for it to reach zero.
  int inflight = 0;

  std::expected<std::shared_ptr<WindowOps>, std::string> Open(uint64_t id,
                                                             uint64_t sourceId) override;

  // Looks up a window's ops under mu; null for an id never opened or already reported closed.
  std::shared_ptr<GtkWinOps> known(uint64_t id) {
    std::lock_guard lk(mu);
    auto it = wins.find(id);
    return it == wins.end() ? nullptr : it->second;
  }

  // The waiter is registered before the request is posted, so a main-thread answer that comes
  // quickly still finds it.
  std::pair<uint64_t, std::shared_ptr<Waiter>> newWaiter() {
    std::lock_guard lk(mu);
    auto w = std::make_shared<Waiter>();
    uint64_t id = ++nextID;
    waiters[id] = w;
    return {id, w};
  }
  // Called after a timeout, so a late resolve finds no entry and drops its result.
  void dropWaiter(uint64_t id) {
    std::lock_guard lk(mu);
    waiters.erase(id);
  }
  // A result for a waiter nobody waits for any more is dropped.
  void resolve(uint64_t id, CallResult r) {
    std::shared_ptr<Waiter> w;
    {
      std::lock_guard lk(mu);
      auto it = waiters.find(id);
      // No entry: the waiter timed out, was already answered, or was failed by failAllWaiters.
      // Erasing the entry here means each waiter is resolved at most once.
      if (it == waiters.end()) return;
      w = it->second;
      waiters.erase(it);
    }
    // The result is stored under the waiter's own mutex after mu is released, so mu is never held
    // while a worker is woken.
    std::lock_guard lk(w->mu);
    w->result = std::move(r);
    w->cv.notify_all();
  }
  // Blocks up to timeout for resolve. On timeout the waiter is removed from the map and nullopt is
  // returned; a result that arrives afterwards is dropped.
  std::optional<CallResult> wait(uint64_t id, const std::shared_ptr<Waiter>& w,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock lk(w->mu);
    if (!w->cv.wait_for(lk, timeout, [&] { return w->result.has_value(); })) {
      lk.unlock();
      dropWaiter(id);
      return std::nullopt;
    }
    // Returns a copy of the result; the shared waiter keeps its own.
    return w->result;
  }

  // The loop has ended: nothing will answer the calls still waiting.
  void failAllWaiters() {
    std::vector<uint64_t> ids;
    {
      std::lock_guard lk(mu);
      for (const auto& [id, w] : waiters) ids.push_back(id);
    }
    for (uint64_t id : ids) resolve(id, CallResult{{}, "창이 없다", false});
  }

  // The count is raised before the thread starts, so waitWorkers never sees zero while a worker is
  // about to begin; the thread holds a shared_ptr to HostCore, so the object lives at least as
  // long as each worker.
  void spawn(std::function<void()> fn) {
    {
      std::lock_guard lk(workMu);
      ++inflight;
    }
    std::thread([self = shared_from_this(), fn = std::move(fn)] {
      fn();
      std::lock_guard lk(self->workMu);
      --self->inflight;
      self->workCv.notify_all();
    }).detach();
  }
  // Returns when every spawned worker has finished or the limit passes, whichever comes first; run
  // calls it with 5 seconds after the loop ends.
  void waitWorkers(std::chrono::milliseconds limit) {
    std::unique_lock lk(workMu);
    workCv.wait_for(lk, limit, [&] { return inflight == 0; });
  }

  // Entry points, called on the main thread.
  void onMessage(uint64_t win, uint64_t replyId, std::string text);
  void onSchemeTask(uint64_t taskId, std::string method, std::string url);
  void onNativeEvent(uint64_t win, std::string name, std::string payload);
  bool shouldTerminateNow();
  void willTerminate();

  void emitOne(uint64_t id, const std::string& eventText);
};

// Read on the main thread by every signal handler and entry point; it is null until attach, so
// handlers check it before forwarding anything.
std::shared_ptr<HostCore> gHost;  // theHost; set at attach

// ---- main-thread state ---------------------------------------------------------------

struct LastPress {
  // False until a press is recorded, and reset when a new press starts (for lastDragged) or when
  // the window begins to close.
  bool valid = false;
  guint button = 0;
  double x = 0, y = 0;  // surface coordinates
  // The event's timestamp, passed on to gdk_toplevel_begin_move by Drag.
  guint32 time = 0;
  GdkDevice* device = nullptr;  // owned by the display; not referenced
};

// Main-thread record of one window, kept in gWins: created by makeWindow and deleted by the idle
// callback that beginClose schedules. Every signal handler of the window receives it as user data.
struct NativeWin {
  uint64_t id = 0;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  // The latest button press anywhere in the window; Drag starts a window move from it.
  LastPress lastDown;
  // The latest motion with the primary button down since the last press; vlStartFileDrag prefers
  // it over lastDown as the drag origin.
  LastPress lastDragged;
  // The host's own record of the state: ToggleMaximize flips it, SetSize clears it, and
  // onMaximizedChanged only ever clears it.
  bool maximized = false;
  // Set once the core has agreed to close (vlCloseWindow, doTerminate); a close request from the
  // window manager then closes directly.
  bool allowClose = false;
  // Set by beginClose; from then on openWin hides the window and handlers ignore it, while the
  // record lives on until the idle destroy.
  bool closed = false;
  bool newWindowHeld = false;  // the new-window key is down (auto-repeat)
  // The X11 window id as a number, 0 when the surface is not X11.
  int64_t winNumber = 0;
};

// A page message waiting for its answer: the reply and the JS context both hold a reference taken
// when stored, released when answered or when the window closes.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* ctx = nullptr;
  // The window that sent it, so beginClose fails only that window's replies.
  uint64_t win = 0;
};

// The file drag this program started: its window and its GdkDrag, so the end signals can be
// matched and a drop can tell it came from one of our own windows.
struct DragSource {
  uint64_t wid = 0;
  GdkDrag* drag = nullptr;
};

// Every window not yet destroyed, closed ones awaiting their idle destroy included; only the main
// thread touches it.
std::map<uint64_t, NativeWin*> gWins;
// Page messages awaiting an answer, by reply id.
std::map<uint64_t, PendingReply> gReplies;
std::map<uint64_t, WebKitURISchemeRequest*> gSchemeTasks;
// One counter, main thread only, for both reply ids and scheme task ids; the first id is 1.
uint64_t gNextId = 1;
// The page every window loads; run replaces it with opts.url.
std::string gURL = "app://local/index.html";
GtkApplication* gApp = nullptr;
WebKitWebContext* gCtx = nullptr;
WebKitNetworkSession* gSession = nullptr;
// At most one drag out at a time, owned here; null when none runs.
DragSource* gDragSource = nullptr;
// How many web views have been finalized, read from other threads through the released-views hook.
std::atomic<int64_t> gReleasedViews{0};
bool gTestMode = false;
// Set once by doTerminate, or by run when the loop ended without it; blocks new windows and any
// further quit.
bool gTerminating = false;
// A quit was asked and the core is still deciding; vlReplyTerminate clears it.
bool gTerminatePending = false;
int gExitCode = 0;
// The first activation creates window 1; every later one asks for a new window instead.
bool gFirstActivate = true;
int gFirstW = 1024, gFirstH = 768;
// Whether the first window is presented (taking focus) or only made visible.
bool gActivateFirst = true;
std::string gForcedAppearance;  // "dark", "light" or empty (follow the desktop)
// The desktop's colour scheme as last read, "dark" or "light".
std::string gSystemAppearance = "light";
// The forced setting if any, else the desktop's; pages are told only when this changes.
std::string gEffectiveAppearance = "light";
GSettings* gIfaceSettings = nullptr;
GDBusConnection* gPortalBus = nullptr;

// Returns the window only while it is open: a window that has begun closing counts as gone, so
// work posted for it is dropped.
NativeWin* openWin(uint64_t id) {
  VL_ASSERT_MAIN();
  auto it = gWins.find(id);
  if (it == gWins.end() || it->second->closed) return nullptr;
  return it->second;
}

// Forwards a main-thread event to the core; without a host nothing happens.
void sendNative(uint64_t win, const char* name, std::string payload) {
  VL_ASSERT_MAIN();
  if (gHost) gHost->onNativeEvent(win, name, std::move(payload));
}

// The active window, else the open window with the lowest id, else 0 when no window is open.
uint64_t frontWid() {
  VL_ASSERT_MAIN();
  for (auto& [id, nw] : gWins)
    if (!nw->closed && gtk_window_is_active(nw->window)) return id;
  for (auto& [id, nw] : gWins)
    if (!nw->closed) return id;
  return 0;
}

// ---- appearance ---------------------------------------------------------------------------

void applyAppearance() {
  VL_ASSERT_MAIN();
  std::string eff = gForcedAppearance.empty() ? gSystemAppearance : gForcedAppearance;
  GtkSettings* s = gtk_settings_get_default();
  if (s) g_object_set(s, "gtk-application-prefer-dark-theme", eff == "dark", nullptr);
  if (eff == gEffectiveAppearance) return;
  gEffectiveAppearance = eff;
  for (auto& [id, nw] : gWins)
    if (!nw->closed) sendNative(id, "appearance", jsonObj({{"appearance", jstr(eff)}}));
}

// Only the value prefer-dark counts as dark; default and prefer-light both give light.
void readGSettingsScheme() {
  if (!gIfaceSettings) return;
  GStr v(g_settings_get_string(gIfaceSettings, "color-scheme"));
  gSystemAppearance = v && std::string_view(v.get()) == "prefer-dark" ? "dark" : "light";
}

// The desktop's colour scheme: the settings portal when it answers (1 means
// dark), else GSettings org.gnome.desktop.interface color-scheme, else the
// GTK theme's name.
void setupSystemAppearance() {
  GError* err = nullptr;
  // The session bus is kept in gPortalBus for the subscription below; if it cannot be reached it
  // stays null and the portal is skipped.
  gPortalBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (err) g_clear_error(&err);
  bool fromPortal = false;
  if (gPortalBus) {
    // A 500 ms limit and no auto-start mean startup waits at most half a second when no portal
    // runs.
    GVariant* r = g_dbus_connection_call_sync(
        gPortalBus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &err);
    if (r) {
      GVariant* inner = nullptr;
      g_variant_get(r, "(v)", &inner);
      // The answer may arrive nested in several variant layers; each layer is unwrapped until a
      // non-variant value remains.
      while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
      }
      if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        // Value 1 gives dark; any other number, 0 or 2 for example, gives light.
        gSystemAppearance = g_variant_get_uint32(inner) == 1 ? "dark" : "light";
        fromPortal = true;
      }
      if (inner) g_variant_unref(inner);
      g_variant_unref(r);
      // Subscribed only when the portal answered Read; later color-scheme changes update the
      // system value and reapply the appearance.
      g_dbus_connection_signal_subscribe(
          gPortalBus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
          "SettingChanged", "/org/freedesktop/portal/desktop", "org.freedesktop.appearance",
          G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const char*, const char*, const char*, const char*,
             GVariant* params, gpointer) {
            const char* ns = nullptr;
            const char* key = nullptr;
            GVariant* val = nullptr;
            g_variant_get(params, "(&s&sv)", &ns, &key, &val);
            if (key && std::string_view(key) == "color-scheme" && val &&
                g_variant_is_of_type(val, G_VARIANT_TYPE_UINT32)) {
              gSystemAppearance = g_variant_get_uint32(val) == 1 ? "dark" : "light";
              applyAppearance();
            }
            if (val) g_variant_unref(val);
          },
          nullptr, nullptr);
    } else if (err) {
      g_clear_error(&err);
    }
  }
  // The fallbacks run only when the portal gave no usable uint32.
  if (!fromPortal) {
    GSettingsSchemaSource* src = g_settings_schema_source_get_default();
    // The schema is looked up first because g_settings_new aborts on a schema that is not
    // installed.
    GSettingsSchema* schema =
        src ? g_settings_schema_source_lookup(src, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (schema && g_settings_schema_has_key(schema, "color-scheme")) {
      gIfaceSettings = g_settings_new("org.gnome.desktop.interface");
      readGSettingsScheme();
      g_signal_connect(gIfaceSettings, "changed::color-scheme",
                       G_CALLBACK(+[](GSettings*, char*, gpointer) {
                         readGSettingsScheme();
                         applyAppearance();
                       }),
                       nullptr);
    } else if (GtkSettings* s = gtk_settings_get_default()) {
      GStr theme;
      g_object_get(s, "gtk-theme-name", &theme, nullptr);
      if (theme) {
        std::string t(theme.get());
        for (auto& c : t) c = static_cast<char>(g_ascii_tolower(c));
        if (t.find("-dark") != std::string::npos) gSystemAppearance = "dark";
      }
    }
    if (schema) g_settings_schema_unref(schema);
  }
}

// ---- scripts and replies ---------------------------------------------------------------------

void vlReply(uint64_t replyId, std::string text) {
  // Callable from any thread: answers a page message with the core's text on the main thread and
  // releases the references taken in onScriptMessage. If the window closed meanwhile, beginClose
  // has already answered and removed the entry.
  postMain([replyId, text = std::move(text)] {
    auto it = gReplies.find(replyId);
    if (it == gReplies.end()) return;  // the window is gone
    // Copied and erased before answering, so the map never holds references that have been
    // released.
    PendingReply pr = it->second;
    gReplies.erase(it);
    JSCValue* v = jsc_value_new_string(pr.ctx, text.c_str());
    webkit_script_message_reply_return_value(pr.reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(pr.reply);
    g_object_unref(pr.ctx);
  });
}

// Fire and forget: the script's result and errors are ignored, and a closed window drops the
// script.
void vlEval(uint64_t id, std::string script) {
  postMain([id, script = std::move(script)] {
    if (auto* nw = openWin(id))
      webkit_web_view_evaluate_javascript(nw->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  });
}

// Runs body as an async JS function in the page and resolves the waiter with its outcome; a
// missing window resolves with an error at once rather than leaving the caller to time out.
void vlCallJS(uint64_t id, uint64_t waiterId, std::string body) {
  postMain([id, waiterId, body = std::move(body)] {
    auto* nw = openWin(id);
    if (!nw) {
      if (gHost) gHost->resolve(waiterId, CallResult{{}, "창이 없다", false});
      return;
    }
    // The waiter id reaches the callback on the heap; the callback frees it first thing.
    auto* wid = new uint64_t(waiterId);
    webkit_web_view_call_async_javascript_function(
        nw->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          uint64_t waiter = *static_cast<uint64_t*>(data);
          delete static_cast<uint64_t*>(data);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(src), res, &err);
          CallResult r;
          // An error gives ok false with the error's message, or a fixed text when the message is
          // null or empty.
          if (err) {
            r.err = err->message ? err->message : "JS 실행 실패";
            if (r.err.empty()) r.err = "JS 실행 실패";
            g_error_free(err);
          } else {
            r.ok = true;
            // Strings come back as their text, other values as JSON (falling back to their string
            // form), undefined as an empty value. Example: returning 3 gives 3, returning the
            // string a gives a without quotes.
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
          // If the caller has already timed out, resolve drops this result.
          if (gHost) gHost->resolve(waiter, std::move(r));
        },
        wid);
  });
}

// ---- snapshots ---------------------------------------------------------------------------------

std::optional<std::string> writeTexturePNG(GdkTexture* tex, int outW, int outH,
                                           const std::string& path) {
  std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  int tw = gdk_texture_get_width(tex), th = gdk_texture_get_height(tex);
  bool ok;
  if (outW == tw && outH == th) {
    ok = gdk_texture_save_to_png(tex, tmp.c_str());
  } else {
    // Scaling path: the texture is downloaded into an ARGB32 surface and painted onto a second
    // surface of the output size through a scale transform with the best filter.
    cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tw, th);
    // Cairo needs a flush before its memory is written directly and mark_dirty after, so the
    // download is seen by the paint below.
    cairo_surface_flush(src);
    gdk_texture_download(tex, cairo_image_surface_get_data(src),
                         cairo_image_surface_get_stride(src));
    cairo_surface_mark_dirty(src);
    cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, outW, outH);
    cairo_t* cr = cairo_create(dst);
    // Example: a 2000x1400 texture written at 1000x700 is scaled by 0.5 on each axis.
    cairo_scale(cr, static_cast<double>(outW) / tw, static_cast<double>(outH) / th);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_destroy(cr);
    ok = cairo_surface_write_to_png(dst, tmp.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(dst);
    cairo_surface_destroy(src);
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return "PNG 를 쓰지 못했다: " + path;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string e = errnoText(errno);
    ::unlink(tmp.c_str());
    return e;
  }
  return std::nullopt;
}

// Captures the visible part of the view and writes it to path. The view's widget size is read now,
// on the main thread, because the callback derives the output size from it.
void vlSnapshot(uint64_t id, uint64_t waiterId, std::string path, int scale) {
  postMain([id, waiterId, path = std::move(path), scale] {
    auto* nw = openWin(id);
    if (!nw) {
      if (gHost) gHost->resolve(waiterId, CallResult{{}, "창이 없다", false});
      return;
    }
    struct Req {
      uint64_t waiter;
      std::string path;
      int scale;
      int bw, bh;
    };
    auto* req = new Req{waiterId, path, scale, gtk_widget_get_width(GTK_WIDGET(nw->view)),
                        gtk_widget_get_height(GTK_WIDGET(nw->view))};
    webkit_web_view_get_snapshot(
        nw->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          // unique_ptr frees the request on every path out of the callback.
          std::unique_ptr<Req> req(static_cast<Req*>(data));
          GError* err = nullptr;
          GdkTexture* tex = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
          CallResult r;
          if (!tex) {
            r.err = err && err->message ? err->message : "스냅숏 실패";
          } else {
            int w = gdk_texture_get_width(tex), h = gdk_texture_get_height(tex);
            // With scale 1 or more the PNG is the view's logical size times scale, e.g. an 800x600
            // view at scale 2 gives 1600x1200 whatever the texture's own pixel size; scale 0 or an
            // unsized view keeps the texture's size.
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
          if (err) g_error_free(err);
          if (gHost) gHost->resolve(req->waiter, std::move(r));
        },
        req);
  });
}

// ---- window state ----------------------------------------------------------------------------------

Display* xDisplay() {
  // The Xlib display under GDK, or null on any other backend; every X11-only feature checks this
  // first.
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
  return gdk_x11_display_get_xdisplay(d);
}

// The X window id of the toplevel's surface; 0 before the window is realized or off X11.
Window xWindowOf(NativeWin* nw) {
  GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(nw->window));
  if (!s || !GDK_IS_X11_SURFACE(s)) return 0;
  return gdk_x11_surface_get_xid(s);
}

// The window's frame in root coordinates (X11); size only elsewhere.
WindowFrame frameOf(NativeWin* nw) {
  WindowFrame f;
  f.w = gtk_widget_get_width(GTK_WIDGET(nw->window));
  f.h = gtk_widget_get_height(GTK_WIDGET(nw->window));
  if (Display* dpy = xDisplay()) {
    if (Window xid = xWindowOf(nw)) {
      int rx = 0, ry = 0;
      Window child;
      // Translating the surface's origin into root coordinates gives the window's position on
      // screen; off X11 the position stays at WindowFrame's defaults.
      XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
      f.x = rx;
      f.y = ry;
    }
  }
  return f;
}

// Geometry of the monitor showing the window; left at WindowFrame's defaults when no monitor is
// found.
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

// The vl-max class removes the 8 px rounded corners from installCss while the window is maximized.
void applyCorners(NativeWin* nw) {
  if (nw->maximized) {
    gtk_widget_add_css_class(GTK_WIDGET(nw->window), "vl-max");
  } else {
    gtk_widget_remove_css_class(GTK_WIDGET(nw->window), "vl-max");
  }
}

// Reports maximized from the host's own flag and focused from GTK's active state.
void sendWinState(NativeWin* nw) {
  sendNative(nw->id, "winState",
             jsonObj({{"maximized", jbool(nw->maximized)},
                      {"focused", jbool(gtk_window_is_active(nw->window))}}));
}

// ---- synthesised input (XTest) ---------------------------------------------------------------------

std::vector<KeySym> modKeys(uint32_t flags) {
  std::vector<KeySym> keys;
  // The page's "Cmd" bindings are reached with Ctrl on Linux (Super never
  // sets metaKey in the web view).
  if (flags & (kModCtrl | kModCmd)) keys.push_back(XK_Control_L);
  if (flags & kModShift) keys.push_back(XK_Shift_L);
  if (flags & kModAlt) keys.push_back(XK_Alt_L);
  return keys;
}

// Presses or releases each key in the order given; a key sym with no key code in the current
// keymap stops with an error.
std::optional<std::string> pressMods(Display* dpy, const std::vector<KeySym>& keys, bool down) {
  for (KeySym k : keys) {
    KeyCode kc = XKeysymToKeycode(dpy, k);
    if (!kc) return "수정 키의 키 코드가 없다";
    XTestFakeKeyEvent(dpy, kc, down ? True : False, CurrentTime);
  }
  return std::nullopt;
}

// Raises and focuses the window so the synthetic events that follow go to it.
void focusX(Display* dpy, Window xid) {
  XRaiseWindow(dpy, xid);
  XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
}

// Synthesises one key stroke in window id: focus, modifiers down, the key down and up, modifiers
// up in reverse order, then XSync so the server has every event before the call returns. X11 only;
// keyCode is an X key sym.
std::optional<std::string> testKey(uint64_t id, const TestKey& k) {
  auto* nw = openWin(id);
  if (!nw) return "창이 없다";
  Display* dpy = xDisplay();
  Window xid = xWindowOf(nw);
  if (!dpy || !xid) return "합성 입력은 X11 에서만 된다";
  KeyCode kc = XKeysymToKeycode(dpy, k.keyCode);
  if (!kc) return fmt::format("키 코드가 없다: 0x{:x}", k.keyCode);
  focusX(dpy, xid);
  auto mods = modKeys(k.modFlags);
  if (auto e = pressMods(dpy, mods, true)) return e;
  XTestFakeKeyEvent(dpy, kc, True, CurrentTime);
  XTestFakeKeyEvent(dpy, kc, False, CurrentTime);
  // Released in reverse: Control then Shift pressed means Shift then Control released. The result
  // is not checked because the same key codes were just found for the press.
  pressMods(dpy, std::vector<KeySym>(mods.rbegin(), mods.rend()), false);
  XSync(dpy, False);
  return std::nullopt;
}

// Moves the pointer to a point given in web view coordinates and, for down or up, presses or
// releases a button there.
std::optional<std::string> testMouse(uint64_t id, const TestMouse& m) {
  auto* nw = openWin(id);
  if (!nw) return "창이 없다";
  Display* dpy = xDisplay();
  Window xid = xWindowOf(nw);
  if (!dpy || !xid) return "합성 입력은 X11 에서만 된다";
  graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(m.x), static_cast<float>(m.y));
  graphene_point_t out;
  // The point goes from view to window coordinates, then past the surface transform into surface
  // coordinates, then into root coordinates for XTest; if the mapping fails the point is used as
  // it is.
  if (!gtk_widget_compute_point(GTK_WIDGET(nw->view), GTK_WIDGET(nw->window), &in, &out))
    out = in;
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(nw->window), &sx, &sy);
  int rx = 0, ry = 0;
  Window child;
  XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), static_cast<int>(out.x + sx),
                        static_cast<int>(out.y + sy), &rx, &ry, &child);
  focusX(dpy, xid);
  auto mods = modKeys(m.modFlags);
  if (auto e = pressMods(dpy, mods, true)) return e;
  // Screen -1 lets XTest use the screen the pointer is on.
  XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
  static constexpr unsigned xButton[] = {1, 2, 3};  // left, other (middle), right
  // A move only moves the pointer; down and up also press or release the button.
  if (m.type == MouseKind::down || m.type == MouseKind::up)
    XTestFakeButtonEvent(dpy, xButton[m.button], m.type == MouseKind::down ? True : False,
                         CurrentTime);
  pressMods(dpy, std::vector<KeySym>(mods.rbegin(), mods.rend()), false);
  XSync(dpy, False);
  return std::nullopt;
}

// ---- dragging files out ----------------------------------------------------------------------------

bool buttonHeld(NativeWin* nw, GdkDevice* device) {
  GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(nw->window));
  if (!s || !device) return false;
  double x, y;
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  gdk_surface_get_device_position(s, device, &x, &y, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

// The drag out has ended: the page never sees the button's release, so it
// is told here.
void finishDrag(GdkDrag* d, bool copied) {
  // Ignores the end of any drag other than the recorded one, including a second end signal for a
  // drag already finished.
  if (!gDragSource || gDragSource->drag != d) return;
  uint64_t wid = gDragSource->wid;
  delete gDragSource;
  gDragSource = nullptr;
  // The window may have begun closing during the drag; beginClose sets wid to 0 then, so no event
  // is sent.
  if (openWin(wid)) sendNative(wid, "dragEnded", jsonObj({{"copied", jbool(copied)}}));
}

// Starts a system drag of the files from window id and returns 1 when it began, 0 otherwise. It
// needs a recorded primary-button drag or press whose button is still held, and takes that event's
// device and position as the drag origin.
int vlStartFileDrag(uint64_t id, const std::vector<std::string>& paths) {
  auto* nw = openWin(id);
  if (!nw || paths.empty()) return 0;
  const LastPress& ev = nw->lastDragged.valid ? nw->lastDragged : nw->lastDown;
  if (!ev.valid || ev.button != GDK_BUTTON_PRIMARY || !buttonHeld(nw, ev.device)) return 0;
  GSList* files = nullptr;
  // Prepending from the back keeps the list in the order of paths.
  for (auto it = paths.rbegin(); it != paths.rend(); ++it)
    files = g_slist_prepend(files, g_file_new_for_path(it->c_str()));
  GdkFileList* list = gdk_file_list_new_from_list(files);
  g_slist_free_full(files, g_object_unref);
  GdkContentProvider* content = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
  g_boxed_free(GDK_TYPE_FILE_LIST, list);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(nw->window));
  GdkDrag* drag = gdk_drag_begin(surface, ev.device, content, GDK_ACTION_COPY, ev.x, ev.y);
  g_object_unref(content);
  if (!drag) return 0;
  // A small icon under the pointer: the first item's themed icon.
  GtkWidget* icon = gtk_image_new_from_icon_name(paths.size() > 1 ? "edit-copy" : "text-x-generic");
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 48);
  gtk_drag_icon_set_child(GTK_DRAG_ICON(gtk_drag_icon_get_for_drag(drag)), icon);

  delete gDragSource;  // a drag begins only when no other runs: a stale record
  gDragSource = new DragSource{id, drag};
  // dnd-finished ends the drag as copied when the target chose copy; cancel ends it as not copied;
  // both clear gDragSource through finishDrag.
  g_signal_connect(drag, "dnd-finished", G_CALLBACK(+[](GdkDrag* d, gpointer) {
                     finishDrag(d, (gdk_drag_get_selected_action(d) & GDK_ACTION_COPY) != 0);
                   }),
                   nullptr);
  g_signal_connect(drag, "cancel", G_CALLBACK(+[](GdkDrag* d, GdkDragCancelReason, gpointer) {
                     finishDrag(d, false);
                   }),
                   nullptr);
  g_object_unref(drag);  // the drag keeps itself alive while it runs
  return 1;
}

// ---- web view signals ------------------------------------------------------------------------------

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  // Receives a page message on the "host" handler: the text gets a new reply id and goes to the
  // core, whose answer later returns through vlReply. Returning TRUE tells WebKit this handler
  // answers the reply.
  auto* nw = static_cast<NativeWin*>(data);
  if (nw->closed) {
    webkit_script_message_reply_return_error_message(reply, "window closed");
    return TRUE;
  }
  // Only string messages are accepted; anything else is answered with an error at once.
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "bad message");
    return TRUE;
  }
  GStr body(jsc_value_to_string(value));
  uint64_t replyId = gNextId++;
  gReplies[replyId] = PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                   nw->id};
  if (gHost) gHost->onMessage(nw->id, replyId, body ? body.get() : "");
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

// A finished load becomes the "loaded" event, which marks the window's ops loaded for WaitLoaded.
void onLoadChanged(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  if (ev == WEBKIT_LOAD_FINISHED && !nw->closed) sendNative(nw->id, "loaded", "{}");
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  // A navigation we refused ourselves is reported as a failure too; it is
  // no failure of the page.
  if (error && g_error_matches(error, WEBKIT_POLICY_ERROR,
                               WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return TRUE;
  // A cancelled load is not reported either.
  if (error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return TRUE;
  (void)uri;
  if (!nw->closed)
    sendNative(nw->id, "loadFailed",
               jsonObj({{"error", jstr(error && error->message ? error->message : "")}}));
  return TRUE;
}

// A crashed or killed web process is reported; outside test mode onNativeEvent reloads the view.
void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  if (!nw->closed) sendNative(nw->id, "webTerminated", "{}");
}

// Returning null refuses every request for a new web view.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The system's context menu is never shown: the page draws its own.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// Reads the dropped file list asynchronously and reports the file: URIs, the drop point in view
// coordinates, the held modifiers as a JSON array, and the source window id when the drop came
// from this program's own drag (0 otherwise).
void readDrop(NativeWin* nw, GdkDrop* drop, double x, double y, GdkModifierType state) {
  struct DropReq {
    uint64_t win;
    double x, y;
    std::string mods;
    uint64_t fromWin;
  };
  std::vector<std::string> mods;
  // Super and Meta both count as cmd; Control with Shift held gives ["ctrl","shift"].
  if (state & (GDK_SUPER_MASK | GDK_META_MASK)) mods.push_back("cmd");
  if (state & GDK_CONTROL_MASK) mods.push_back("ctrl");
  if (state & GDK_SHIFT_MASK) mods.push_back("shift");
  if (state & GDK_ALT_MASK) mods.push_back("alt");
  std::string m = "[";
  for (std::size_t i = 0; i < mods.size(); ++i) {
    if (i) m += ',';
    m += jstr(mods[i]);
  }
  m += ']';
  uint64_t from = 0;
  if (GdkDrag* d = gdk_drop_get_drag(drop); d && gDragSource && gDragSource->drag == d)
    from = gDragSource->wid;
  auto* req = new DropReq{nw->id, x, y, m, from};
  gdk_drop_read_value_async(
      drop, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<DropReq> req(static_cast<DropReq*>(data));
        GError* err = nullptr;
        const GValue* val = gdk_drop_read_value_finish(GDK_DROP(src), res, &err);
        if (!val) {
          if (err) g_error_free(err);
          return;
        }
        auto* list = static_cast<GdkFileList*>(g_value_get_boxed(val));
        GSList* files = list ? gdk_file_list_get_files(list) : nullptr;
        std::string urls = "[";
        bool any = false;
        for (GSList* l = files; l; l = l->next) {
          GStr uri(g_file_get_uri(G_FILE(l->data)));
          // Files without a file: URI are skipped; a drop with none left is not reported.
          if (!uri || !g_str_has_prefix(uri.get(), "file:")) continue;
          if (any) urls += ',';
          urls += jstr(uri.get());
          any = true;
        }
        g_slist_free(files);
        urls += ']';
        // The window may have closed while the value was being read.
        if (!any || !openWin(req->win)) return;
        sendNative(req->win, "drop",
                   jsonObj({{"urls", urls},
                            {"x", jnum(req->x)},
                            {"y", jnum(req->y)},
                            {"mods", req->mods},
                            {"fromWin", std::to_string(req->fromWin)}}));
      },
      req);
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
      nw->lastDown = LastPress{true, gdk_button_event_get_button(event), x, y,
                               gdk_event_get_time(event), gdk_event_get_device(event)};
      // A new press clears the earlier drag position, so a file drag never starts from motion of a
      // previous press.
      nw->lastDragged = LastPress{};
      break;
    }
    case GDK_MOTION_NOTIFY:
      // Only motion with the primary button down counts as dragging.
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
      // Only drops that can yield a file list are read here; the page still sees every drop.
      if (!gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST)) break;
      double x = 0, y = 0;
      gdk_event_get_position(event, &x, &y);
      // Surface coordinates into the web view's.
      double sx = 0, sy = 0;
      // The event position includes the surface transform offset; subtracting it gives window
      // coordinates, which compute_point then maps into the view.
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
  return FALSE;
}

// ---- windows -------------------------------------------------------------------------------------------

void beginClose(NativeWin* nw, bool notify);

// Handles the window manager's close: when the core has already agreed or the program is ending,
// the window closes; otherwise the core is asked and the window stays. Returning TRUE always stops
// GTK's own close.
gboolean onCloseRequest(GtkWindow*, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  if (nw->allowClose || gTerminating) {
    // During termination no "closed" event is sent.
    beginClose(nw, !gTerminating);
    return TRUE;  // beginClose destroys the window itself
  }
  // Only the core closes a window, after it agreed (running jobs ask first).
  sendNative(nw->id, "closeRequest", "{}");
  return TRUE;
}

void onActiveChanged(GObject*, GParamSpec*, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
  if (!nw->closed) {
    // Losing focus clears newWindowHeld, since the key's release may then go to another window.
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

// Sends the new-window menu action to the front window; from the key it carries key true and
// whether it repeats, from the menu or another launch neither.
void sendMenuNewWindow(bool key, bool repeat) {
  uint64_t front = frontWid();
  if (key) {
    sendNative(front, "menu",
               jsonObj({{"action", jstr("newWindow")}, {"key", "true"}, {"repeat", jbool(repeat)}}));
  } else {
    sendNative(front, "menu", jsonObj({{"action", jstr("newWindow")}}));
  }
}

void requestTerminate();

// Repeat is false for the first Ctrl+N while the key is down and true for auto-repeated ones until
// the release: holding N gives false, then true, true, and so on.
gboolean onShortcutNewWindow(GtkWidget*, GVariant*, gpointer data) {
  auto* nw = static_cast<NativeWin*>(data);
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

// Releasing N ends the hold, so the next Ctrl+N counts as a fresh press.
void onKeyReleased(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) {
  if (keyval == GDK_KEY_n || keyval == GDK_KEY_N)
    static_cast<NativeWin*>(data)->newWindowHeld = false;
}

// The callback gets the window record with no destroy notify; the record is deleted by
// beginClose's idle callback.
void addShortcut(GtkShortcutController* sc, const char* trigger, GtkShortcutFunc fn,
                 NativeWin* nw) {
  gtk_shortcut_controller_add_shortcut(
      sc, gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger),
                           gtk_callback_action_new(fn, nw, nullptr)));
}

// Weak-reference callback: counts web views that were actually freed, which the released-views
// hook reports.
void onViewFinalized(gpointer, GObject*) { gReleasedViews.fetch_add(1); }

// Creates window id's toplevel and web view with all handlers connected and registers it in gWins,
// without loading or showing it; loadAndShow does that. Each signal handler gets the record as
// user data and is disconnected before the record is deleted.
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
  // The page posts to the "host" handler and expects a reply for each message.
  webkit_user_content_manager_register_script_message_handler_with_reply(nw->ucm, "host", nullptr);
  g_signal_connect(nw->ucm, "script-message-with-reply-received::host",
                   G_CALLBACK(onScriptMessage), nw);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", gCtx,
                                            "network-session", gSession, "user-content-manager",
                                            nw->ucm, nullptr));
  nw->view = WEBKIT_WEB_VIEW(view);
  g_object_weak_ref(G_OBJECT(view), onViewFinalized, nullptr);
  WebKitSettings* ws = webkit_web_view_get_settings(nw->view);
  webkit_settings_set_enable_back_forward_navigation_gestures(ws, FALSE);
  // Developer tools are on only in test mode.
  webkit_settings_set_enable_developer_extras(ws, gTestMode);
  webkit_settings_set_javascript_can_open_windows_automatically(ws, FALSE);
  // The view's minimum size, which also bounds how small the window can be made.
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
  // Capture phase, so presses, motion and drops are seen before the web view handles them.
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

// Loads the start page, presents the window (taking focus) or only shows it, then reports its X
// window number, read after showing; 0 off X11.
void loadAndShow(NativeWin* nw, bool activate = true) {
  gtk_widget_grab_focus(GTK_WIDGET(nw->view));
  webkit_web_view_load_uri(nw->view, gURL.c_str());
  if (activate) {
    gtk_window_present(nw->window);
  } else {
    gtk_widget_set_visible(GTK_WIDGET(nw->window), TRUE);
  }
  Window xid = xWindowOf(nw);
  nw->winNumber = static_cast<int64_t>(xid);
  sendNative(nw->id, "windowNumber",
             jsonObj({{"windowNumber", std::to_string(nw->winNumber)}}));
}

// New windows cascade 26 pixels right of and below their reference window
// (X11 only: elsewhere the compositor places windows).
void placeNear(NativeWin* nw, uint64_t sourceId) {
  Display* dpy = xDisplay();
  if (!dpy) return;
  NativeWin* ref = openWin(sourceId);
  // Without a live source window the front window is the reference, unless the front window is the
  // new one itself.
  if (!ref) ref = openWin(frontWid() == nw->id ? 0 : frontWid());
  if (!ref || ref == nw) return;
  WindowFrame rf = frameOf(ref), area = screenOf(ref);
  double w = rf.w, h = rf.h;
  // Moves 26 px right and down, wrapping each axis back to 26 px inside the monitor when the
  // window would pass its edge. Example: a 1920-wide monitor at x 0 and a 1000-wide reference at
  // 900 step to 926, which would end at 1926, so x becomes 26.
  auto step = [&](double& x, double& y) {
    x = x + 26;
    if (area.w > 0 && x + w > area.x + area.w) x = area.x + 26;
    y = y + 26;
    if (area.h > 0 && y + h > area.y + area.h) y = area.y + 26;
  };
  double x = rf.x, y = rf.y;
  step(x, y);
  // Up to 32 further steps skip positions where another open window already sits within 2 px.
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
  // The new window takes the reference's size.
  gtk_window_set_default_size(nw->window, static_cast<int>(w), static_cast<int>(h));
  if (Window xid = xWindowOf(nw)) XMoveWindow(dpy, xid, static_cast<int>(x), static_cast<int>(y));
}

// Opens window id on the main thread, sized like the source or front window (1024x768 without one
// or when it has no size yet), placed near it, then loaded and shown. An id already in gWins, or a
// program that is ending, gets nothing.
void vlOpenWindow(uint64_t id, uint64_t sourceId) {
  postMain([id, sourceId] {
    if (gWins.count(id) || gTerminating) return;
    int w = 1024, h = 768;
    NativeWin* ref = openWin(sourceId);
    if (!ref) ref = openWin(frontWid());
    if (ref) {
      w = gtk_widget_get_width(GTK_WIDGET(ref->window));
      h = gtk_widget_get_height(GTK_WIDGET(ref->window));
      if (w <= 0 || h <= 0) w = 1024, h = 768;
    }
    NativeWin* nw = makeWindow(id, w, h);
    // Realizing first gives the window a surface, so placeNear can move its X window before it is
    // shown.
    gtk_widget_realize(GTK_WIDGET(nw->window));
    placeNear(nw, sourceId);
    loadAndShow(nw);
  });
}

// The first time a window begins to close: every pending reply of its page
// gets an error, the page stops, and the window is destroyed on the next
// turn of the main loop.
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
  // The message handler is unregistered and handlers disconnected before the page stops, so
  // nothing from the page reaches the record afterwards.
  webkit_user_content_manager_unregister_script_message_handler(nw->ucm, "host", nullptr);
  g_signal_handlers_disconnect_by_data(nw->ucm, nw);
  webkit_web_view_stop_loading(nw->view);
  g_signal_handlers_disconnect_by_data(nw->view, nw);
  nw->lastDown = LastPress{};
  nw->lastDragged = LastPress{};
  // A drag running from this window stays recorded but no longer names it, so its end sends
  // nothing.
  if (gDragSource && gDragSource->wid == nw->id) gDragSource->wid = 0;
  bool others = false;
  for (auto& [id, o] : gWins)
    if (o != nw && !o->closed) others = true;
  if (notify) {
    // When the last open window closes with notify on, the native service's PermHelper is called
    // with false on a worker.
    if (!others && gHost && gHost->app && gHost->app->native) {
      auto native = gHost->app->native;
      gHost->spawn([native] { (void)native->PermHelper(false, ""); });
    }
    sendNative(nw->id, "closed", "{}");
  }
  uint64_t id = nw->id;
  // The window is destroyed and the record deleted in a later idle callback, outside whichever
  // handler called beginClose.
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
  (void)id;
}

// The core's close: the window closes without another closeRequest, the core is told it closed,
// and closing the last open window starts a quit.
void vlCloseWindow(uint64_t id) {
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

// ---- termination -----------------------------------------------------------------------------------------

void doTerminate() {
  // Runs once: the core is told it is ending through willTerminate, every window is closed without
  // "closed" events, and the application quits, which ends g_application_run in run.
  VL_ASSERT_MAIN();
  if (gTerminating) return;
  gTerminating = true;
  gTerminatePending = false;
  if (gHost) gHost->willTerminate();
  // Iterates a copy of the map, so the loop does not depend on gWins staying unchanged while
  // windows close.
  for (auto& [id, nw] : std::map<uint64_t, NativeWin*>(gWins)) {
    nw->allowClose = true;
    beginClose(nw, false);
  }
  if (gApp) g_application_quit(G_APPLICATION(gApp));
}

// Starts a quit: either ends at once or leaves the quit pending until the core answers through
// ReplyTerminate; requests while pending or ending are ignored.
void requestTerminate() {
  VL_ASSERT_MAIN();
  if (gTerminating || gTerminatePending) return;
  bool anyWindow = false;
  for (auto& [id, nw] : gWins)
    if (!nw->closed) anyWindow = true;
  // Without a window nobody could answer a question: end at once (the
  // shutdown still cancels the jobs and waits for them).
  if (!anyWindow || !gHost || gHost->shouldTerminateNow()) {
    doTerminate();
    return;
  }
  gTerminatePending = true;
}

// The core's answer to a pending quit: false only cancels it, and an answer with no quit pending
// is ignored.
void vlReplyTerminate(bool proceed) {
  postMain([proceed] {
    if (!gTerminatePending) return;
    gTerminatePending = false;
    if (proceed) doTerminate();
  });
}

// ---- scheme ------------------------------------------------------------------------------------------------

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  uint64_t taskId = gNextId++;
  gSchemeTasks[taskId] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (gHost) gHost->onSchemeTask(taskId, method && *method ? method : "GET", uri ? uri : "");
}

// Finishes a held scheme request with the core's response on the main thread; an id no longer held
// is ignored.
void vlSchemeRespond(uint64_t taskId, SchemeResponse resp) {
  postMain([taskId, resp = std::move(resp)]() mutable {
    auto it = gSchemeTasks.find(taskId);
    if (it == gSchemeTasks.end()) return;
    WebKitURISchemeRequest* req = it->second;
    gSchemeTasks.erase(it);
    auto headers = schemeHeaders(resp);
    // The body moves to the heap and the GBytes frees it, so the data lives as long as the stream
    // reading it.
    auto* body = new std::string(std::move(resp.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* r =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(r, static_cast<guint>(resp.status), nullptr);
    webkit_uri_scheme_response_set_content_type(r, resp.contentType.c_str());
    // Content-Type also goes into the headers: with nosniff and the type
    // only set above, style sheets load without rules.
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(r, h);
    webkit_uri_scheme_request_finish_with_response(req, r);
    g_object_unref(r);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_object_unref(req);
  });
}

// ---- the window operations ------------------------------------------------------------------------------

class GtkWinOps : public WindowOps {
 public:
  // A handle the core uses for window id from any thread: queries wait on the main thread through
  // runSync, actions are posted, and page calls and snapshots wait on a numbered waiter.
  GtkWinOps(HostCore& h, uint64_t id) : h_(h), id_(id) {}

  uint64_t id() const { return id_; }

  // When runSync cannot run, the value stays light.
  std::string Appearance() override {
    std::string a = "light";
    runSync([&] { a = gEffectiveAppearance; });
    return a == "dark" ? "dark" : "light";
  }

  // A timeout gives a timeout error; a window that is gone gives the missing-window error; a
  // failing script gives its error text.
  std::expected<std::string, std::string> CallJS(const std::string& body,
                                                 std::chrono::milliseconds timeout) override {
    auto [wid, w] = h_.newWaiter();
    vlCallJS(id_, wid, body);
    auto r = h_.wait(wid, w, timeout);
    if (!r) return std::unexpected("JS 실행 시간 초과");
    if (!r->ok) return std::unexpected(r->err);
    return r->value;
  }

  void Close() override { vlCloseWindow(id_); }

  // Starts a window-manager move from the last primary press; without one nothing happens.
  void Drag() override {
    uint64_t id = id_;
    postMain([id] {
      auto* nw = openWin(id);
      if (!nw || !nw->lastDown.valid || nw->lastDown.button != GDK_BUTTON_PRIMARY) return;
      GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(nw->window));
      if (!s || !GDK_IS_TOPLEVEL(s)) return;
      gdk_toplevel_begin_move(GDK_TOPLEVEL(s), nw->lastDown.device, GDK_BUTTON_PRIMARY,
                              nw->lastDown.x, nw->lastDown.y, nw->lastDown.time);
    });
  }

  void EvalJS(const std::string& script) override { vlEval(id_, script); }

  // Default frame values when the window is gone or the loop is not running.
  WindowFrame Frame() override {
    WindowFrame f;
    runSync([&] {
      if (auto* nw = openWin(id_)) f = frameOf(nw);
    });
    return f;
  }

  bool IsFocused() override {
    bool v = false;
    runSync([&] {
      if (auto* nw = openWin(id_)) v = gtk_window_is_active(nw->window);
    });
    return v;
  }

  bool IsMaximized() override {
    bool v = false;
    runSync([&] {
      if (auto* nw = openWin(id_)) v = nw->maximized;
    });
    return v;
  }

  void Minimize() override {
    uint64_t id = id_;
    postMain([id] {
      if (auto* nw = openWin(id)) gtk_window_minimize(nw->window);
    });
  }

  void ReplyTerminate(bool proceed) override { vlReplyTerminate(proceed); }

  // Any value other than dark or light returns to following the desktop.
  void SetAppearance(const std::string& setting) override {
    runSync([&] {
      gForcedAppearance = setting == "dark" || setting == "light" ? setting : "";
      applyAppearance();
    });
  }

  // Leaves the maximized state first, then sets the default size, and updates the corners.
  void SetSize(int w, int h) override {
    runSync([&] {
      auto* nw = openWin(id_);
      if (!nw) return;
      nw->maximized = false;
      gtk_window_unmaximize(nw->window);
      gtk_window_set_default_size(nw->window, w, h);
      applyCorners(nw);
    });
  }

  void SetTitle(const std::string& title) override {
    uint64_t id = id_;
    postMain([id, title] {
      if (auto* nw = openWin(id)) gtk_window_set_title(nw->window, title.c_str());
    });
  }

  // Flips the host's flag and asks the window manager to follow; returns the new flag, false when
  // the window is gone.
  bool ToggleMaximize() override {
    bool v = false;
    runSync([&] {
      auto* nw = openWin(id_);
      if (!nw) return;
      nw->maximized = !nw->maximized;
      if (nw->maximized) {
        gtk_window_maximize(nw->window);
      } else {
        gtk_window_unmaximize(nw->window);
      }
      applyCorners(nw);
      sendWinState(nw);
      v = nw->maximized;
    });
    return v;
  }

  // The result stays the missing-window error when runSync cannot run the key stroke.
  std::optional<std::string> Key(const TestKey& k) override {
    std::optional<std::string> err = "창이 없다";
    runSync([&] { err = testKey(id_, k); });
    return err;
  }

  std::optional<std::string> Mouse(const TestMouse& m) override {
    std::optional<std::string> err = "창이 없다";
    runSync([&] { err = testMouse(id_, m); });
    return err;
  }

  // Waits at most 15 seconds for the main thread to capture and write the file; returns the
  // written pixel size.
  std::expected<std::pair<int, int>, std::string> Snapshot(const std::string& file,
                                                           int scale) override {
    auto [wid, w] = h_.newWaiter();
    vlSnapshot(id_, wid, file, scale);
    auto r = h_.wait(wid, w, std::chrono::seconds(15));
    if (!r) return std::unexpected("스냅숏 시간 초과");
    if (!r->ok) return std::unexpected(r->err.empty() ? "스냅숏 실패" : r->err);
    return std::pair{r->w, r->h};
  }

  bool IsLoaded() override {
    std::lock_guard lk(mu_);
    return loaded_;
  }
  // True once the page has finished loading for the first time; later loads change nothing.
  bool WaitLoaded(std::chrono::milliseconds limit) override {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return loaded_; });
  }
  // Called on the main thread from onNativeEvent; wakes WaitLoaded callers on the first load only.
  void markLoaded() {
    std::lock_guard lk(mu_);
    if (loaded_) return;
    loaded_ = true;
    cv_.notify_all();
  }

  void Terminate() override {
    postMain([] { requestTerminate(); });
  }

  // Ends without asking the core, with code as run's exit code.
  void Exit(int code) override {
    postMain([code] {
      gExitCode = code;
      doTerminate();
    });
  }

  // Set from the "windowNumber" event; 0 off X11 or before that event arrives.
  int64_t winNumber = 0;

 private:
  HostCore& h_;
  uint64_t id_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool loaded_ = false;
};

std::expected<std::shared_ptr<WindowOps>, std::string> HostCore::Open(uint64_t id,
                                                                      uint64_t sourceId) {
  // The ops are registered before the window exists, so calls and events for id find them while
  // vlOpenWindow runs later on the main thread; the ops are returned at once.
  auto ops = std::make_shared<GtkWinOps>(*this, id);
  {
    std::lock_guard lk(mu);
    wins[id] = ops;
  }
  vlOpenWindow(id, sourceId);
  return ops;
}

// ---- entry points -------------------------------------------------------------------------------------------

void HostCore::onMessage(uint64_t win, uint64_t replyId, std::string text) {
  // Dispatching runs on a worker so the main thread never waits for the core; the answer goes back
  // through vlReply.
  spawn([this, win, replyId, text = std::move(text)] {
    vlReply(replyId, DispatchFrom(*app, win, text));
  });
}

void HostCore::onSchemeTask(uint64_t taskId, std::string method, std::string url) {
  // Serving runs on a worker; the response goes back through vlSchemeRespond.
  spawn([this, taskId, method = std::move(method), url = std::move(url)] {
    vlSchemeRespond(taskId, serveScheme(*app, method, url));
  });
}

void HostCore::emitOne(uint64_t id, const std::string& eventText) {
  // Delivers an event by evaluating a call to window.__host.emit, guarded so a page without it
  // ignores the event; unknown windows get nothing.
  if (auto ops = known(id)) ops->EvalJS("window.__host&&window.__host.emit(" + eventText + ")");
}

void HostCore::onNativeEvent(uint64_t win, std::string name, std::string payload) {
  // Handles loaded, windowNumber, load failures and crashes here; every other event, closed
  // included, goes to the core's nativeWindowEvent on a worker.
  if (name == "loaded") {
    if (auto ops = known(win)) ops->markLoaded();
    return;
  }
  if (name == "windowNumber") {
    boost::system::error_code ec;
    auto v = boost::json::parse(payload, ec);
    if (auto ops = known(win); ops && v.is_object() && v.as_object().contains("windowNumber")) {
      const auto& n = v.as_object().at("windowNumber");
      // A missing or non-integer number gives 0.
      ops->winNumber = n.is_int64() ? n.get_int64() : 0;
      if (testMode) fmt::print(stderr, "[vostrel] window {} number {}\n", win, ops->winNumber);
    }
    return;
  }
  if (name == "loadFailed" || name == "webTerminated") {
    fmt::print(stderr, "[vostrel] {} {} {}\n", name, win, payload);
    if (testMode) {
      // Automation must notice: shut down and end with exit code 3.
      spawn([this] {
        app->close();
        std::fflush(nullptr);
        std::_Exit(3);
      });
    } else if (name == "webTerminated") {
      // Outside test mode a crashed page is reloaded; a load failure is only logged.
      postMain([win] {
        if (auto* nw = openWin(win)) webkit_web_view_reload(nw->view);
      });
    }
    return;
  }
  if (name == "closed") {
    // The closed window's ops are forgotten before the core hears of it.
    std::lock_guard lk(mu);
    wins.erase(win);
  }
  spawn([this, win, name = std::move(name), payload = std::move(payload)] {
    nativeWindowEvent(*app, win, name, payload);
  });
}

bool HostCore::shouldTerminateNow() { return shouldTerminate(*app); }

// Called by doTerminate on the main thread; App::close shuts the core down.
void HostCore::willTerminate() { app->close(); }

// ---- the clipboard ------------------------------------------------------------------------------------
//
// The system clipboard belongs to the main thread. Files are offered in
// every form other programs read: GNOME's copied-files list with its
// copy/cut mark, a URI list, KDE's cut mark and plain text.

std::atomic<int64_t> gClipChanges{0};

GdkClipboard* clipboard() {
  GdkDisplay* d = gdk_display_get_default();
  return d ? gdk_display_get_clipboard(d) : nullptr;
}

// Counts every clipboard change, this program's own writes included; the pasteboardChangeCount
// hook reports the count.
void watchClipboard() {
  if (GdkClipboard* cb = clipboard())
    g_signal_connect(cb, "changed", G_CALLBACK(+[](GdkClipboard*, gpointer) {
                       gClipChanges.fetch_add(1);
                     }),
                     nullptr);
}

// The bridge's workers reach the clipboard through the desktop services'
// host hooks; here is where their calls are handed over to the main thread
// (runSync) before clipboard_gtk.cpp touches GDK.

NResult<> clipWriteFiles(const std::vector<std::string>& paths, bool cut) {
  // The clipboard forms are built on the calling thread; only setting them runs on the main
  // thread. Fails when the loop is not running or the set fails.
  auto forms = clipFileForms(paths, cut);
  if (!forms) return std::unexpected(forms.error());
  bool set = false;
  bool ran = runSync([&] { set = clipSetFiles(clipboard(), *forms); });
  if (!ran || !set) return std::unexpected(std::string("클립보드에 쓰지 못했다"));
  return {};
}

NResult<> clipWriteText(const std::string& text) {
  bool set = false;
  // Fails when the loop is not running or GDK refused the text.
  bool ran = runSync([&] { set = clipSetText(clipboard(), text); });
  if (!ran || !set) return std::unexpected(std::string("클립보드에 쓰지 못했다"));
  return {};
}

// ---- the application --------------------------------------------------------------------------------------

void addMenuItem(GMenu* m, const char* label, const char* action, const char* accel) {
  GMenuItem* it = g_menu_item_new(label, action);
  if (accel) g_menu_item_set_attribute(it, "accel", "s", accel);
  g_menu_append_item(m, it);
  g_object_unref(it);
}

void runEditCommand(const char* cmd) {
  // Edit actions act on the front window's page; without an open window nothing happens.
  if (auto* nw = openWin(frontWid())) webkit_web_view_execute_editing_command(nw->view, cmd);
}

// Registers the application's actions and a menu bar model with accelerators; makeWindow hides the
// bar in each window.
void buildMenus() {
  static const GActionEntry appActions[] = {
      {"new-window", [](GSimpleAction*, GVariant*, gpointer) { sendMenuNewWindow(false, false); },
       nullptr, nullptr, nullptr, {}},
      {"quit", [](GSimpleAction*, GVariant*, gpointer) { requestTerminate(); }, nullptr, nullptr,
       nullptr, {}},
      {"undo", [](GSimpleAction*, GVariant*, gpointer) { runEditCommand(WEBKIT_EDITING_COMMAND_UNDO); },
       nullptr, nullptr, nullptr, {}},
      {"cut", [](GSimpleAction*, GVariant*, gpointer) { runEditCommand(WEBKIT_EDITING_COMMAND_CUT); },
       nullptr, nullptr, nullptr, {}},
      {"copy", [](GSimpleAction*, GVariant*, gpointer) { runEditCommand(WEBKIT_EDITING_COMMAND_COPY); },
       nullptr, nullptr, nullptr, {}},
      {"paste",
       [](GSimpleAction*, GVariant*, gpointer) { runEditCommand(WEBKIT_EDITING_COMMAND_PASTE); },
       nullptr, nullptr, nullptr, {}},
      {"select-all",
       [](GSimpleAction*, GVariant*, gpointer) { runEditCommand(WEBKIT_EDITING_COMMAND_SELECT_ALL); },
       nullptr, nullptr, nullptr, {}},
      {"minimize",
       [](GSimpleAction*, GVariant*, gpointer) {
         if (auto* nw = openWin(frontWid())) gtk_window_minimize(nw->window);
       },
       nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(gApp), appActions, G_N_ELEMENTS(appActions), nullptr);

  GMenu* bar = g_menu_new();
  GMenu* appMenu = g_menu_new();
  GMenu* s1 = g_menu_new();
  addMenuItem(s1, "새 창", "app.new-window", "<Control>n");
  GMenu* s2 = g_menu_new();
  addMenuItem(s2, "Vostrel 종료", "app.quit", "<Control>q");
  g_menu_append_section(appMenu, nullptr, G_MENU_MODEL(s1));
  g_menu_append_section(appMenu, nullptr, G_MENU_MODEL(s2));
  g_menu_append_submenu(bar, "Vostrel", G_MENU_MODEL(appMenu));

  GMenu* edit = g_menu_new();
  GMenu* e1 = g_menu_new();
  addMenuItem(e1, "실행 취소", "app.undo", "<Control>z");
  GMenu* e2 = g_menu_new();
  addMenuItem(e2, "오려두기", "app.cut", "<Control>x");
  addMenuItem(e2, "복사하기", "app.copy", "<Control>c");
  addMenuItem(e2, "붙여넣기", "app.paste", "<Control>v");
  addMenuItem(e2, "전체 선택", "app.select-all", "<Control>a");
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(e1));
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(e2));
  g_menu_append_submenu(bar, "편집", G_MENU_MODEL(edit));

  GMenu* winMenu = g_menu_new();
  addMenuItem(winMenu, "최소화", "app.minimize", "<Control>m");
  g_menu_append_submenu(bar, "창", G_MENU_MODEL(winMenu));

  gtk_application_set_menubar(gApp, G_MENU_MODEL(bar));
  // The menu bar and application now hold their own references to the models.
  for (GMenu* m : {bar, appMenu, s1, s2, edit, e1, e2, winMenu}) g_object_unref(m);
}

// Windows get 8 px rounded corners, none while they carry vl-max.
void installCss() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "window.vl-win { border-radius: 8px; }\n"
                                  "window.vl-win.vl-max { border-radius: 0; }\n",
                                  -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Runs once in the primary instance before any activation: sets up the app scheme, session,
// styling, menus, appearance and clipboard watching.
void onStartup(GApplication*, gpointer) {
  gCtx = webkit_web_context_new();
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(gCtx);
  // app is registered as secure and CORS-enabled with the security manager, then served by
  // onSchemeRequest.
  webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
  webkit_web_context_register_uri_scheme(gCtx, "app", onSchemeRequest, nullptr, nullptr);
  // Nothing a page stores survives its window.
  gSession = webkit_network_session_new_ephemeral();
  installCss();
  buildMenus();
  setupSystemAppearance();
  applyAppearance();
  watchClipboard();
  g_application_hold(G_APPLICATION(gApp));  // windows come and go; we decide when to end
}

// The first activation creates window 1, which attach already registered with the core, at the
// size from the options.
void onActivate(GApplication*, gpointer) {
  if (!gFirstActivate) {
    // Another launch of the program (or the desktop file's action) asks
    // this running instance for a new window.
    sendMenuNewWindow(false, false);
    return;
  }
  gFirstActivate = false;
  NativeWin* nw = makeWindow(1, gFirstW, gFirstH);
  if (gTestMode)
    std::fputs("[vostrel] test mode: activity on, occlusion detection unavailable\n", stderr);
  loadAndShow(nw, gActivateFirst);
}

// A second launch with a start folder opens a window there.
void onOpen(GApplication* a, GFile** files, int n, const char*, gpointer) {
  // Before any window exists, an open acts as the first activation and the files are not used.
  if (gFirstActivate) {
    onActivate(a, nullptr);
    return;
  }
  for (int i = 0; i < n; ++i) {
    GStr p(g_file_get_path(files[i]));
    if (!p || !gHost) continue;
    std::string path = p.get();
    // Each folder asks the core, on a worker, to open a window there; failures are only logged.
    gHost->spawn([path] {
      if (auto r = openWindow(*gHost->app, 0, path); !r)
        fmt::print(stderr, "[vostrel] 새 창: {}\n", r.error().text());
    });
  }
}

// The first SIGINT or SIGTERM asks for a normal quit; any later one ends at once without asking.
// Returning CONTINUE keeps the handler for that later signal.
gboolean onSignal(gpointer) {
  static int count = 0;
  if (++count > 1) {
    doTerminate();
  } else {
    requestTerminate();
  }
  return G_SOURCE_CONTINUE;
}

// ---- the WindowHost -------------------------------------------------------------------------------------------

class GtkHost : public WindowHost {
 public:
  // Runs on the thread that will run the loop, before run: creates the HostCore, registers window
  // 1 with the core, and installs the window factory, event emitter, desktop service hooks and
  // released-views counter.
  void attach(App& app) override {
    gMainThread = std::this_thread::get_id();
    core_ = std::make_shared<HostCore>();
    core_->app = &app;
    core_->testMode = app.TestMode;
    gHost = core_;
    auto first = std::make_shared<GtkWinOps>(*core_, 1);
    {
      std::lock_guard lk(core_->mu);
      core_->wins[1] = first;
    }
    addWindow(app, 1, first, app.StartLoc);
    app.Windows = core_;
    std::weak_ptr<HostCore> weak = core_;
    // Holds the core weakly, so the emitter does nothing once the core is gone.
    app.EmitWin = [weak](uint64_t id, const std::string& ev) {
      if (auto h = weak.lock()) h->emitOne(id, ev);
    };
    // The desktop services reach the windows and the clipboard through
    // these (the test fake keeps its own behaviour and ignores them).
    if (app.native) {
      NativeHostHooks hooks;
      hooks.dragFiles = [](uint64_t win, const std::vector<std::string>& paths) -> NResult<> {
        if (paths.empty()) return std::unexpected(std::string("끌 항목이 없다"));
        int started = 0;
        // A runSync that could not run counts as no drag started.
        if (!runSync([&] { started = vlStartFileDrag(win, paths); })) started = 0;
        if (started != 1)
          return std::unexpected(std::string("끌기를 시작하지 못했다(버튼을 놓았거나 창이 없다)"));
        return {};
      };
      hooks.pasteboardWriteFiles = clipWriteFiles;
      hooks.pasteboardWriteText = clipWriteText;
      hooks.pasteboardChangeCount = [] { return gClipChanges.load(); };
      installHostHooks(*app.native, std::move(hooks));
    }
    setReleasedViewsHook([] { return gReleasedViews.load(); });
  }

  int run(App& app, const WindowOptions& opts) override {
    gMainThread = std::this_thread::get_id();
    gTestMode = opts.testMode;
    gCheckThread = opts.testMode;
    gURL = opts.url;
    gFirstW = opts.width;
    gFirstH = opts.height;
    gActivateFirst = opts.activate;
    gForcedAppearance = opts.appearance == "dark" || opts.appearance == "light" ? opts.appearance : "";

    // One running instance per user in normal use: a second launch asks it
    // for a new window. Test runs and jailed runs stay separate.
    GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
    // Test runs and jailed runs are non-unique, so they never hand off to, or receive from,
    // another instance.
    if (opts.testMode || !app.Jail.empty())
      flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    gApp = gtk_application_new(std::string(appBundleID).c_str(), flags);
    g_signal_connect(gApp, "startup", G_CALLBACK(onStartup), nullptr);
    g_signal_connect(gApp, "activate", G_CALLBACK(onActivate), nullptr);
    g_signal_connect(gApp, "open", G_CALLBACK(onOpen), nullptr);
    guint sigInt = g_unix_signal_add(SIGINT, onSignal, nullptr);
    guint sigTerm = g_unix_signal_add(SIGTERM, onSignal, nullptr);

    GError* err = nullptr;
    if (!g_application_register(G_APPLICATION(gApp), nullptr, &err)) {
      fmt::print(stderr, "[vostrel] 응용 프로그램 등록: {}\n", err ? err->message : "");
      if (err) g_error_free(err);
    }
    // Another process already runs: it gets the start folder through open, or an activation for
    // the home location, and this process ends with 0.
    if (g_application_get_is_remote(G_APPLICATION(gApp))) {
      // The running instance opens the window; this process only asks.
      if (app.StartLoc != "vl:home") {
        GFile* f = g_file_new_for_path(app.StartLoc.c_str());
        g_application_open(G_APPLICATION(gApp), &f, 1, "");
        g_object_unref(f);
      } else {
        g_application_activate(G_APPLICATION(gApp));
      }
      g_source_remove(sigInt);
      g_source_remove(sigTerm);
      g_object_unref(gApp);
      gApp = nullptr;
      app.close();
      return 0;
    }

    // The flag brackets the loop, so runSync callers never wait on a loop that is not running.
    gLoopAlive = true;
    g_application_run(G_APPLICATION(gApp), 0, nullptr);
    gLoopAlive = false;
    // Waiters left after the loop are failed so their workers stop waiting.
    core_->failAllWaiters();
    g_source_remove(sigInt);
    g_source_remove(sigTerm);
    // When the loop ended without doTerminate, the app is closed here, once.
    if (!gTerminating) {
      gTerminating = true;
      app.close();
    }
    // Workers still answering messages refer to the App: let them end.
    core_->waitWorkers(std::chrono::seconds(5));
    g_object_unref(gApp);
    gApp = nullptr;
    return gExitCode;
  }

 private:
  std::shared_ptr<HostCore> core_;
};

}  // namespace

// Each call returns a new host; attach and run then fill the module's globals.
std::unique_ptr<WindowHost> makeGtkHost() { return std::make_unique<GtkHost>(); }

// Give other files the main-thread hand-off: postMain to queue work, runSync to wait for it.
void gtkRunAsync(std::function<void()> fn) { postMain(std::move(fn)); }
bool gtkRunSync(const std::function<void()>& fn) { return runSync(fn); }

}  // namespace vl
