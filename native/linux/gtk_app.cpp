// The application set-up: the GTK application and its single instance,
// menus and style, start-up and activation, interrupt signals, the end of
// the run, and the hooks through which the desktop services reach windows
// and the clipboard. Main thread, except where a hook hands its call over.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/native.hpp"
#include "core/windows.hpp"
#include "native/linux/clipboard_gtk.hpp"
#include "native/linux/gtk_app.hpp"
#include "native/linux/gtk_appearance.hpp"
#include "native/linux/gtk_host.hpp"
#include "native/linux/gtk_mainthread.hpp"
#include "native/linux/gtk_scheme.hpp"
#include "native/linux/gtk_util.hpp"
#include "native/linux/gtk_window.hpp"
#include "native/linux/native_linux.hpp"
#include "native/linux/window_gtk.hpp"

#include <fmt/core.h>
#include <glib-unix.h>

namespace vl {

namespace gtk {

GtkApplication* gApp = nullptr;
WebKitWebContext* gCtx = nullptr;
WebKitNetworkSession* gSession = nullptr;
std::string gURL = "app://local/index.html";
bool gTestMode = false;
bool gTerminating = false;

namespace {

bool gTerminatePending = false;
int gExitCode = 0;
bool gFirstActivate = true;
int gFirstW = 1024, gFirstH = 768;
bool gActivateFirst = true;

}  // namespace

// ---- termination -----------------------------------------------------------------------------------------

namespace {

// The core's side has ended: the windows go, and with them the loop.
void closeAllAndQuit() {
  VL_ASSERT_MAIN();
  for (uint64_t id : liveWindows()) {
    NativeWin* nw = openWin(id);
    nw->allowClose = true;
    beginClose(nw, false);
  }
  if (gApp) g_application_quit(G_APPLICATION(gApp));
}

}  // namespace

void doTerminate() {
  VL_ASSERT_MAIN();
  if (gTerminating) return;
  gTerminating = true;
  gTerminatePending = false;
  auto host = theHost();
  if (!host) {
    closeAllAndQuit();
    return;
  }
  // Out of sight at once; destroyed only once the core's workers, which may
  // still act on them, have ended.
  for (uint64_t id : liveWindows()) gtk_widget_set_visible(GTK_WIDGET(openWin(id)->window), FALSE);
  host->beginEnd(gExitCode, closeAllAndQuit);
}

void requestTerminate() {
  VL_ASSERT_MAIN();
  if (gTerminating || gTerminatePending) return;
  auto host = theHost();
  // Without a window nobody could answer a question: end at once (the
  // shutdown still cancels the jobs and waits for them).
  if (liveWindows().empty() || !host || host->shouldTerminateNow()) {
    doTerminate();
    return;
  }
  gTerminatePending = true;
}

void replyTerminate(bool proceed) {
  postMain([proceed] {
    if (!gTerminatePending) return;
    gTerminatePending = false;
    if (proceed) doTerminate();
  });
}

void exitWith(int code) {
  postMain([code] {
    gExitCode = code;
    doTerminate();
  });
}

namespace {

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
  auto forms = clipFileForms(paths, cut);
  if (!forms) return std::unexpected(forms.error());
  bool set = false;
  bool ran = runSync([&] { set = clipSetFiles(clipboard(), *forms); });
  if (!ran || !set) return std::unexpected(std::string("클립보드에 쓰지 못했다"));
  return {};
}

NResult<> clipWriteText(const std::string& text) {
  bool set = false;
  bool ran = runSync([&] { set = clipSetText(clipboard(), text); });
  if (!ran || !set) return std::unexpected(std::string("클립보드에 쓰지 못했다"));
  return {};
}

// ---- the application ------------------------------------------------------------------------------------------

void addMenuItem(GMenu* m, const char* label, const char* action, const char* accel) {
  GMenuItem* it = g_menu_item_new(label, action);
  if (accel) g_menu_item_set_attribute(it, "accel", "s", accel);
  g_menu_append_item(m, it);
  g_object_unref(it);
}

void runEditCommand(const char* cmd) {
  if (auto* nw = openWin(frontWid())) webkit_web_view_execute_editing_command(nw->view, cmd);
}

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
  for (GMenu* m : {bar, appMenu, s1, s2, edit, e1, e2, winMenu}) g_object_unref(m);
}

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

void onStartup(GApplication*, gpointer) {
  gCtx = webkit_web_context_new();
  registerAppScheme(gCtx);
  // Nothing a page stores survives its window.
  gSession = webkit_network_session_new_ephemeral();
  installCss();
  buildMenus();
  setupSystemAppearance();
  applyAppearance();
  watchClipboard();
  g_application_hold(G_APPLICATION(gApp));  // windows come and go; we decide when to end
}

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
  if (gFirstActivate) {
    onActivate(a, nullptr);
    return;
  }
  for (int i = 0; i < n; ++i) {
    GStr p(g_file_get_path(files[i]));
    auto host = theHost();
    if (!p || !host) continue;
    std::string path = p.get();
    host->spawn([host, path] {
      if (auto r = openWindow(*host->app, 0, path); !r)
        fmt::print(stderr, "[vostrel] 새 창: {}\n", r.error().text());
    });
  }
}

gboolean onSignal(gpointer) {
  static int count = 0;
  if (++count == 1) {
    requestTerminate();
  } else if (!gTerminating) {
    doTerminate();  // without the question
  } else if (auto host = theHost()) {
    // The end is under way and still not done: the person means it.
    endNow(*host->app, gExitCode);
  }
  return G_SOURCE_CONTINUE;
}

// ---- the WindowHost -------------------------------------------------------------------------------------------

class GtkHost : public WindowHost {
 public:
  void attach(App& app) override {
    setMainThread();
    core_ = std::make_shared<HostCore>();
    core_->app = &app;
    core_->testMode = app.TestMode;
    setHost(core_);
    addWindow(app, 1, core_->track(1), app.StartLoc);
    app.Windows = core_;
    std::weak_ptr<HostCore> weak = core_;
    app.EmitWin = [weak](uint64_t id, const std::string& ev) {
      if (auto h = weak.lock()) h->emitOne(id, ev);
    };
    // The desktop services reach the windows and the clipboard through
    // these. The test fake keeps its own behaviour except for drags out of
    // a window, which it hands to the window too.
    if (app.native) {
      NativeHostHooks hooks;
      hooks.dragFiles = [](uint64_t win, const std::vector<std::string>& paths) -> NResult<> {
        if (paths.empty()) return std::unexpected(std::string("끌 항목이 없다"));
        bool started = false;
        runSync([&] { started = startFileDrag(win, paths); });
        if (!started)
          return std::unexpected(std::string("끌기를 시작하지 못했다(버튼을 놓았거나 창이 없다)"));
        return {};
      };
      hooks.pasteboardWriteFiles = clipWriteFiles;
      hooks.pasteboardWriteText = clipWriteText;
      hooks.pasteboardChangeCount = [] { return gClipChanges.load(); };
      if (auto* fake = capability<FakeBased>(app.native))
        fake->fakeBase().SetWindowDrag(hooks.dragFiles);
      installHostHooks(*app.native, std::move(hooks));
    }
    setReleasedViewsHook(releasedViews);
  }

  int run(App& app, const WindowOptions& opts) override {
    setMainThread();
    gTestMode = opts.testMode;
    setCheckThread(opts.testMode);
    gURL = opts.url;
    gFirstW = opts.width;
    gFirstH = opts.height;
    gActivateFirst = opts.activate;
    forceAppearance(opts.appearance);

    // One running instance per user in normal use: a second launch asks it
    // for a new window. Test runs and jailed runs stay separate.
    GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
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

    setLoopAlive(true);
    g_application_run(G_APPLICATION(gApp), 0, nullptr);
    setLoopAlive(false);
    core_->waiters.failAll();
    g_source_remove(sigInt);
    g_source_remove(sigTerm);
    int code = gExitCode;
    if (core_->endStarted()) {
      core_->joinEnd();  // it has ended: its last step quit the loop
    } else {
      // The loop ended some other way: the end of the run happens here, and
      // nothing that may still touch the App outlives it.
      gTerminating = true;
      code = endRun(app, &core_->requests, code);
    }
    g_object_unref(gApp);
    gApp = nullptr;
    return code;
  }

 private:
  std::shared_ptr<HostCore> core_;
};

}  // namespace

}  // namespace gtk

std::unique_ptr<WindowHost> makeGtkHost() { return std::make_unique<gtk::GtkHost>(); }

void gtkRunAsync(std::function<void()> fn) { gtk::postMain(std::move(fn)); }
bool gtkRunSync(const std::function<void()>& fn) { return gtk::runSync(fn); }

}  // namespace vl
