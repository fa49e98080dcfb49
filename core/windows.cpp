#include "core/windows.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/url/parse.hpp>
#include <cstdio>
#include <list>
#include <map>
#include <thread>

#include "core/bridge.hpp"
#include "core/native.hpp"
#include "core/pathsafe.hpp"
#include "core/text.hpp"

namespace vl {

namespace {

constexpr auto kCancelWait = std::chrono::seconds(10);
constexpr std::size_t kMaxDragRefs = 100000;

// The window protocols' own state beside the App's fields: the workers they
// start (so that nothing outlives the App) and the window the pending quit
// question went to.
struct WindowsState {
  static constexpr const char* serviceName = "windows";

  std::mutex mu;
  struct Worker {
    std::jthread t;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers;
  uint64_t quitAsked = 0;  // window showing the quit question; guarded by App::mu

  ~WindowsState() { drain(); }

  void spawn(std::function<void()> fn) {
    std::lock_guard lk(mu);
    // Reap the workers that have ended, so a long run does not collect them.
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done->load()) {
        it = workers.erase(it);  // joins a thread that has already returned
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back(Worker{std::jthread([fn = std::move(fn), done] {
                               fn();
                               done->store(true);
                             }),
                             done});
  }

  // Joins every worker, also those that workers started meanwhile.
  void drain() {
    for (;;) {
      std::list<Worker> all;
      {
        std::lock_guard lk(mu);
        all.swap(workers);
      }
      if (all.empty()) return;
      all.clear();  // joins
    }
  }
};

std::shared_ptr<WindowsState> stateOf(App& app) {
  static std::mutex createMu;
  std::lock_guard lk(createMu);
  auto s = app.getService<WindowsState>();
  if (!s) {
    s = std::make_shared<WindowsState>();
    app.setService<WindowsState>(s);
  }
  return s;
}

JobRunner& jobsOf(App& app) { return app.Jobs ? *app.Jobs : idleJobs(); }

// Installed by a window host.
std::mutex hookMu;
std::function<int64_t()> releasedViewsHook;

void sendQuitRequest(App& app, uint64_t win, int jobs, bool close) {
  QuitRequestEvent ev;
  ev.jobs = jobs;
  ev.close = close;
  emitTo(app, win, ev::QuitRequest::name, ev);
}

uint64_t smallestId(const App& app) {
  return app.wins.empty() ? 0 : app.wins.begin()->first;
}

}  // namespace

// ---- registry ------------------------------------------------------------------

void addWindow(App& app, uint64_t id, std::shared_ptr<WindowOps> ops,
               const std::string& startLoc) {
  std::lock_guard lk(app.mu);
  auto rec = std::make_shared<WinRecord>();
  rec->id = id;
  rec->startLoc = startLoc;
  rec->ops = ops;
  app.wins[id] = rec;
  if (app.winSeq < id) app.winSeq = id;
  if (app.primary == 0) {
    app.primary = id;
    app.Win = std::move(ops);
  }
}

uint64_t registerWindow(App& app, const std::string& startLoc, std::shared_ptr<WindowOps> ops) {
  uint64_t id;
  {
    std::lock_guard lk(app.mu);
    id = app.winSeq + 1;
  }
  addWindow(app, id, std::move(ops), startLoc);
  return id;
}

std::vector<uint64_t> windowIDs(App& app) {
  std::lock_guard lk(app.mu);
  std::vector<uint64_t> ids;
  ids.reserve(app.wins.size());
  for (const auto& [id, rec] : app.wins) ids.push_back(id);
  return ids;
}

std::vector<uint64_t> openWindowIds(App& app) { return windowIDs(app); }

std::optional<WinRecord> winRecOf(App& app, uint64_t id) {
  std::lock_guard lk(app.mu);
  auto it = app.wins.find(id);
  if (it == app.wins.end()) return std::nullopt;
  return *it->second;
}

std::shared_ptr<WindowOps> winOps(App& app, uint64_t id) {
  std::lock_guard lk(app.mu);
  if (id == 0) return app.Win;
  auto it = app.wins.find(id);
  return it == app.wins.end() ? nullptr : it->second->ops;
}

std::string windowStartLoc(App& app, uint64_t id) {
  auto rec = winRecOf(app, id);
  return rec && !rec->startLoc.empty() ? rec->startLoc : "vl:home";
}

uint64_t frontWindow(App& app) {
  std::vector<std::pair<uint64_t, std::shared_ptr<WindowOps>>> open;
  uint64_t primary;
  {
    std::lock_guard lk(app.mu);
    for (const auto& [id, rec] : app.wins)
      if (rec->ops) open.emplace_back(id, rec->ops);
    primary = app.primary;
  }
  // Asked outside the lock: the answer comes from the native main thread.
  for (const auto& [id, ops] : open)
    if (ops->IsFocused()) return id;
  return primary;
}

// ---- opening and closing ------------------------------------------------------

std::expected<void, Err> checkLoc(App& app, const std::string& loc) {
  if (loc == "vl:home" || loc == "vl:pc" || loc == "vl:trash") return {};
  if (auto e = validatePath(loc)) return std::unexpected(*e);
  if (!app.Jail.empty() && !insideJail(app, resolveExisting(loc)))
    return std::unexpected(errCode(Code::E_OUTSIDE, loc));
  return {};
}

std::expected<uint64_t, Err> openWindow(App& app, uint64_t sourceId, const std::string& loc) {
  auto factory = app.Windows;
  if (!factory)
    return std::unexpected(
        errDetail(Code::E_UNSUPPORTED, {}, "새 창을 열 수 없는 실행 형태다"));
  if (auto ok = checkLoc(app, loc); !ok) return std::unexpected(ok.error());
  uint64_t id;
  {
    std::lock_guard lk(app.mu);
    if (app.wins.size() >= maxWindows)
      return std::unexpected(
          errDetail(Code::E_BUSY, {}, "창은 {}개까지 열 수 있다", maxWindows));
    id = ++app.winSeq;
    auto rec = std::make_shared<WinRecord>();
    rec->id = id;
    rec->startLoc = loc;
    app.wins[id] = rec;
  }
  auto ops = factory->Open(id, sourceId);
  std::lock_guard lk(app.mu);
  if (!ops || !*ops) {
    app.wins.erase(id);
    std::string why = ops ? std::string("창을 만들지 못했다") : ops.error();
    return std::unexpected(errDetail(Code::E_IO, {}, "새 창: {}", why));
  }
  if (auto it = app.wins.find(id); it != app.wins.end()) it->second->ops = *ops;
  if (app.primary == 0) {
    app.primary = id;
    app.Win = *ops;
  }
  return id;
}

std::expected<void, Err> closeWindow(App& app, uint64_t id) {
  auto ops = winOps(app, id);
  if (!ops) return std::unexpected(errDetail(Code::E_UNSUPPORTED, {}, "창이 없다"));
  bool last, primary;
  {
    std::lock_guard lk(app.mu);
    last = app.wins.size() < 2 || id == 0;
    primary = id == 0 || id == app.primary;
    if (app.RecordClose && (last || primary)) {
      app.winLog.push_back("win.close");
      return {};
    }
  }
  if (last) {
    // The quit protocol decides (shouldTerminate, asked by the host).
    ops->Terminate();
    return {};
  }
  int busy = jobsOf(app).BusyOwned(id);
  if (busy == 0) {
    ops->Close();
    return {};
  }
  {
    std::lock_guard lk(app.mu);
    auto it = app.wins.find(id);
    if (it == app.wins.end()) return {};  // closed meanwhile
    it->second->closing = true;
  }
  sendQuitRequest(app, id, busy, true);
  return {};
}

bool closeConfirm(App& app, uint64_t id, bool proceed) {
  std::shared_ptr<WindowOps> ops;
  {
    std::lock_guard lk(app.mu);
    auto it = app.wins.find(id);
    if (it == app.wins.end() || !it->second->closing) return false;
    it->second->closing = false;
    ops = it->second->ops;
  }
  if (!proceed) return true;
  stateOf(app)->spawn([&app, id, ops] {
    if (!jobsOf(app).CancelOwnedAndWait(id, kCancelWait))
      std::fputs("[vostrel] 창 닫기: 10초 안에 작업 정리가 끝나지 않았다\n", stderr);
    if (ops) ops->Close();
  });
  return true;
}

void windowClosed(App& app, uint64_t id) {
  auto st = stateOf(app);
  bool hideHelper = false;
  bool reask = false;
  {
    std::lock_guard lk(app.mu);
    if (app.wins.erase(id) == 0) return;
    if (app.primary == id) {
      app.primary = smallestId(app);
      app.Win = app.primary ? app.wins[app.primary]->ops : nullptr;
    }
    if (app.helperOwner == id) {
      app.helperOwner = 0;
      hideHelper = true;
    }
    if (app.introState == 1 && app.introOwner == id) {
      app.introState = 0;
      app.introOwner = 0;
    }
    // The quit question was on this window's page: nobody can answer it any
    // more, and the termination would stay pending for good.
    if (app.quitPending && st->quitAsked == id) reask = true;
  }
  if (hideHelper && app.native) {
    if (auto r = app.native->PermHelper(false, ""); !r)
      fmt::print(stderr, "[vostrel] 권한 도우미: {}\n", r.error());
  }
  // The state outlives its workers (its destructor joins them).
  st->spawn([&app, st = st.get(), id, reask] {
    if (reask) {
      int busy = jobsOf(app).Busy();
      if (busy == 0) {
        quitConfirm(app, true);
      } else {
        uint64_t front = frontWindow(app);
        {
          std::lock_guard lk(app.mu);
          if (!app.quitPending) return;  // answered meanwhile
          st->quitAsked = front;
          if (auto it = app.wins.find(front); it != app.wins.end()) it->second->closing = false;
        }
        if (front) sendQuitRequest(app, front, busy, false);
      }
    }
    jobsOf(app).CancelOwnedAndWait(id, kCancelWait);
  });
}

bool shouldTerminate(App& app) {
  int busy = jobsOf(app).Busy();
  if (busy == 0) return true;
  uint64_t front = frontWindow(app);
  auto st = stateOf(app);
  {
    std::lock_guard lk(app.mu);
    app.quitPending = true;
    st->quitAsked = front;
    if (auto it = app.wins.find(front); it != app.wins.end()) it->second->closing = false;
  }
  sendQuitRequest(app, front, busy, false);
  return false;
}

void quitConfirm(App& app, bool proceed) {
  {
    std::lock_guard lk(app.mu);
    if (!app.quitPending) return;
    app.quitPending = false;
  }
  if (!proceed) {
    if (auto w = app.appWin()) w->ReplyTerminate(false);
    return;
  }
  stateOf(app)->spawn([&app] {
    if (!jobsOf(app).CancelAllAndWait(kCancelWait))
      std::fputs("[vostrel] 종료: 10초 안에 작업 정리가 끝나지 않았다\n", stderr);
    if (auto w = app.appWin()) w->ReplyTerminate(true);
  });
}

void drainWindowWorkers(App& app) {
  if (auto s = app.getService<WindowsState>()) s->drain();
}

// ---- introduction claim ---------------------------------------------------------

IntroClaim introClaim(App& app, uint64_t win) {
  std::lock_guard lk(app.mu);
  switch (app.introState) {
    case 0:
      app.introState = 1;
      app.introOwner = win;
      return {true, false};
    case 1:
      return {false, true};
    default:
      return {false, false};
  }
}

void introDone(App& app) {
  std::lock_guard lk(app.mu);
  app.introState = 2;
  app.introOwner = 0;
}

// ---- drops and drags ------------------------------------------------------------

std::vector<std::string> dropPaths(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& u : urls) {
    auto r = boost::urls::parse_uri(u);
    if (!r) continue;
    if (r->scheme() != "file") continue;
    std::string host = r->has_authority() ? std::string(r->encoded_host()) : std::string();
    if (!host.empty() && host != "localhost") continue;
    if (r->has_userinfo() || r->has_port()) continue;
    std::string p = r->path();  // percent-decoded
    // "file:name" without a slash is an opaque reference, not a path.
    if (p.empty() || p.front() != '/') continue;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    if (validatePath(p)) continue;
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  return out;
}

std::vector<Ref> dropRefs(App& app, const std::vector<std::string>& paths) {
  std::vector<Ref> refs;
  for (const auto& p : paths) {
    auto sp = safeItem(app, p);
    if (!sp) continue;
    struct stat st;
    if (::lstat(sp->String().c_str(), &st) != 0) continue;
    refs.push_back(Ref{p, fmt::format("{}:{}", static_cast<uint64_t>(st.st_dev),
                                      static_cast<uint64_t>(st.st_ino))});
  }
  return refs;
}

void emitDropFrom(App& app, uint64_t target, const DropReport& drop) {
  auto refs = dropRefs(app, dropPaths(drop.urls));
  if (refs.empty()) return;
  DropExternalEvent ev;
  ev.refs = std::move(refs);
  ev.x = drop.x;
  ev.y = drop.y;
  for (const auto& m : drop.mods)
    if (m == "alt" || m == "cmd" || m == "ctrl" || m == "shift") ev.mods.emplace_back(m);
  ev.same = target == drop.fromWin && target != 0;
  emitTo(app, target, ev::DropExternal::name, ev);
}

std::expected<void, Err> dragOut(App& app, uint64_t win, const std::vector<Ref>& refs) {
  if (refs.empty() || refs.size() > kMaxDragRefs)
    return std::unexpected(
        errDetail(Code::E_INVALID_ARG, {}, "refs 는 1~{} 개", kMaxDragRefs));
  std::vector<std::string> paths;
  paths.reserve(refs.size());
  for (const auto& r : refs) {
    auto sp = safeRef(app, r);
    if (!sp) return std::unexpected(sp.error());
    paths.push_back(sp->String());
  }
  if (!app.native) return std::unexpected(errDetail(Code::E_BUSY, {}, "창이 없다"));
  if (auto r = app.native->DragFiles(win, paths); !r)
    return std::unexpected(errDetail(Code::E_BUSY, {}, "{}", r.error()));
  return {};
}

void setReleasedViewsHook(std::function<int64_t()> fn) {
  std::lock_guard lk(hookMu);
  releasedViewsHook = std::move(fn);
}

int64_t releasedViews() {
  std::function<int64_t()> fn;
  {
    std::lock_guard lk(hookMu);
    fn = releasedViewsHook;
  }
  return fn ? fn() : 0;
}

// ---- native window events ------------------------------------------------------------

namespace {

template <class... F>
struct Visitor : F... {
  using F::operator()...;
};

}  // namespace

void nativeWindowEvent(App& app, uint64_t win, const NativeWindowEvent& report) {
  std::visit(
      Visitor{
          [&](const WindowClosedReport&) { windowClosed(app, win); },
          [&](const CloseRequestReport&) {
            if (auto r = closeWindow(app, win); !r)
              fmt::print(stderr, "[vostrel] 창 닫기: {}\n", r.error().text());
          },
          [&](const WinStateEvent& e) { emitTo(app, win, ev::WinState::name, e); },
          [&](const AppearanceEvent& e) {
            if (Appearance::valid(e.appearance.str()))
              emitTo(app, win, ev::AppearanceChanged::name, e);
          },
          [&](const DragEndedEvent& e) { emitTo(app, win, ev::DragEnded::name, e); },
          [&](const DropReport& e) { emitDropFrom(app, win, e); },
          [&](const AppMenuEvent& e) {
            if (e.action != "newWindow") return;
            // The page of a known window opens the window itself (it knows
            // where it is); with no window, one opens at home.
            if (win != 0 && winOps(app, win)) {
              emitTo(app, win, ev::AppMenu::name, e);
            } else if (auto r = openWindow(app, 0, "vl:home"); !r) {
              fmt::print(stderr, "[vostrel] 새 창: {}\n", r.error().text());
            }
          },
      },
      report);
}

// ---- test key table ----------------------------------------------------------------------

std::optional<uint32_t> testKeyCode(std::string_view code) {
  // Values are X keysyms of the key without modifiers.
  static const std::map<std::string_view, uint32_t> named = {
      {"Enter", 0xff0d},        {"NumpadEnter", 0xff8d}, {"Escape", 0xff1b},
      {"Backspace", 0xff08},    {"Tab", 0xff09},         {"Space", 0x20},
      {"ArrowLeft", 0xff51},    {"ArrowUp", 0xff52},     {"ArrowRight", 0xff53},
      {"ArrowDown", 0xff54},    {"Home", 0xff50},        {"End", 0xff57},
      {"PageUp", 0xff55},       {"PageDown", 0xff56},    {"Delete", 0xffff},
      {"Insert", 0xff63},       {"Minus", 0x2d},         {"Equal", 0x3d},
      {"BracketLeft", 0x5b},    {"BracketRight", 0x5d},  {"Backslash", 0x5c},
      {"Semicolon", 0x3b},      {"Quote", 0x27},         {"Comma", 0x2c},
      {"Period", 0x2e},         {"Slash", 0x2f},         {"Backquote", 0x60},
      {"ContextMenu", 0xff67},  {"ShiftLeft", 0xffe1},   {"ShiftRight", 0xffe2},
      {"ControlLeft", 0xffe3},  {"ControlRight", 0xffe4}, {"AltLeft", 0xffe9},
      {"AltRight", 0xffea},     {"MetaLeft", 0xffeb},    {"MetaRight", 0xffec},
      {"CapsLock", 0xffe5},
  };
  if (auto it = named.find(code); it != named.end()) return it->second;
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<uint32_t>(code[3] - 'A' + 'a');
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9')
    return static_cast<uint32_t>(code[5]);
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int n = 0;
    for (char c : code.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24) return static_cast<uint32_t>(0xffbe + n - 1);
  }
  return std::nullopt;
}

uint32_t modFlagsOf(const std::vector<std::string>& mods) {
  uint32_t f = 0;
  for (const auto& m : mods) {
    if (m == "shift") f |= kModShift;
    if (m == "ctrl") f |= kModCtrl;
    if (m == "alt") f |= kModAlt;
    if (m == "cmd") f |= kModCmd;
  }
  return f;
}

// ---- commands --------------------------------------------------------------------------------

namespace {

constexpr auto kCallInTimeout = std::chrono::seconds(30);
constexpr std::size_t kMaxTitle = 1024;

Err noWindow() { return errDetail(Code::E_UNSUPPORTED, {}, "창이 없다"); }

template <class E>
std::vector<std::string> modNames(const std::vector<E>& mods) {
  std::vector<std::string> out;
  out.reserve(mods.size());
  for (const auto& m : mods) out.push_back(m.str());
  return out;
}

// The keys of the test key table give the characters the page sees as
// well: a letter or digit types itself, shifted letters upper-case.
std::string charsFor(std::string_view code, uint32_t keysym, uint32_t flags) {
  if (keysym >= 0x20 && keysym < 0x7f) {
    char c = static_cast<char>(keysym);
    if ((flags & kModShift) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::string(1, c);
  }
  (void)code;
  return {};
}

// A snapshot name becomes a file in the output folder: one plain name, so
// that the page cannot choose where the file goes.
std::optional<Err> checkSnapshotName(const std::string& name) {
  if (auto e = validateName(name)) return *e;
  if (name.front() == '.') return errDetail(Code::E_NAME_INVALID, {}, "숨은 이름은 쓰지 않는다");
  return std::nullopt;
}

std::string snapshotFileName(const std::string& name) {
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) return name;
  return name + ".png";
}

static Registrar reg([] {
  registerCmd<cmd::WinOpen>([](App& app, const Call& call, WinOpenArgs& a) -> Reply<cmd::WinOpen> {
    auto id = openWindow(app, call.Win, a.loc);
    if (!id) return std::unexpected(id.error());
    return WinOpenResult{*id};
  });
  registerCmd<cmd::WinClose>([](App& app, const Call& call, Empty&) -> Reply<cmd::WinClose> {
    if (auto r = closeWindow(app, call.Win); !r) return std::unexpected(r.error());
    return Empty{};
  });
  registerCmd<cmd::WinDrag>([](App& app, const Call& call, Empty&) -> Reply<cmd::WinDrag> {
    auto ops = winOps(app, call.Win);
    if (!ops) return std::unexpected(noWindow());
    ops->Drag();
    return Empty{};
  });
  registerCmd<cmd::WinMinimize>([](App& app, const Call& call, Empty&) -> Reply<cmd::WinMinimize> {
    auto ops = winOps(app, call.Win);
    if (!ops) return std::unexpected(noWindow());
    ops->Minimize();
    return Empty{};
  });
  registerCmd<cmd::WinToggleMaximize>(
      [](App& app, const Call& call, Empty&) -> Reply<cmd::WinToggleMaximize> {
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        return WinToggleMaximizeResult{ops->ToggleMaximize()};
      });
  registerCmd<cmd::WinSetTitle>(
      [](App& app, const Call& call, WinSetTitleArgs& a) -> Reply<cmd::WinSetTitle> {
        if (a.title.size() > kMaxTitle)
          return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "제목이 너무 길다"));
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        ops->SetTitle(a.title);
        return Empty{};
      });
  registerCmd<cmd::AppQuitConfirm>(
      [](App& app, const Call& call, AppQuitConfirmArgs& a) -> Reply<cmd::AppQuitConfirm> {
        if (a.close) {
          closeConfirm(app, call.Win, a.proceed);
        } else {
          quitConfirm(app, a.proceed);
        }
        return Empty{};
      });
  registerCmd<cmd::DragOut>([](App& app, const Call& call, DragOutArgs& a) -> Reply<cmd::DragOut> {
    if (auto r = dragOut(app, call.Win, a.refs); !r) return std::unexpected(r.error());
    return Empty{};
  });
  registerCmd<cmd::PermIntroClaim>(
      [](App& app, const Call& call, Empty&) -> Reply<cmd::PermIntroClaim> {
        auto c = introClaim(app, call.Win);
        return PermIntroClaimResult{c.first, c.pending};
      });
  registerCmd<cmd::PermIntroDone>([](App& app, const Call&, Empty&) -> Reply<cmd::PermIntroDone> {
    introDone(app);
    return Empty{};
  });

  // ---- tier "test" ----
  registerCmd<cmd::TestWindows>([](App& app, const Call&, Empty&) -> Reply<cmd::TestWindows> {
    std::vector<WinRecord> recs;
    {
      std::lock_guard lk(app.mu);
      for (const auto& [id, rec] : app.wins)
        if (rec->ops) recs.push_back(*rec);
    }
    TestWindowsResult out;
    for (const auto& r : recs) {
      WindowFrame f = r.ops->Frame();
      out.windows.push_back(TestWindow{r.id, f.x, f.y, f.w, f.h, r.ops->IsLoaded(), r.closing});
    }
    out.released = releasedViews();
    return out;
  });
  registerCmd<cmd::TestCallIn>(
      [](App& app, const Call&, TestCallInArgs& a) -> Reply<cmd::TestCallIn> {
        auto ops = a.winId == 0 ? nullptr : winOps(app, a.winId);
        if (!ops) return std::unexpected(errDetail(Code::E_NOT_FOUND, {}, "창 {} 이 없다", a.winId));
        auto r = ops->CallJS(a.body, kCallInTimeout);
        if (!r) return std::unexpected(errDetail(Code::E_IO, {}, "{}", r.error()));
        return TestCallInResult{*r};
      });
  registerCmd<cmd::TestResetIntro>([](App& app, const Call&, Empty&) -> Reply<cmd::TestResetIntro> {
    std::lock_guard lk(app.mu);
    app.introState = 0;
    app.introOwner = 0;
    return Empty{};
  });
  registerCmd<cmd::TestDrop>([](App& app, const Call& call, TestDropArgs& a) -> Reply<cmd::TestDrop> {
    emitDropFrom(app, a.winId ? a.winId : call.Win, a.drop);
    return Empty{};
  });
  registerCmd<cmd::TestSnapshot>(
      [](App& app, const Call& call, TestSnapshotArgs& a) -> Reply<cmd::TestSnapshot> {
        if (auto e = checkSnapshotName(a.name)) return std::unexpected(*e);
        if (app.OutDir.empty())
          return std::unexpected(errDetail(Code::E_UNSUPPORTED, {}, "출력 디렉터리(--out)가 없다"));
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        std::string file = joinPath(app.OutDir, snapshotFileName(a.name));
        auto r = ops->Snapshot(file, app.Scale);
        if (!r) return std::unexpected(errDetail(Code::E_IO, file, "{}", r.error()));
        return TestSnapshotResult{file};
      });
  registerCmd<cmd::TestKey>([](App& app, const Call& call, TestKeyArgs& a) -> Reply<cmd::TestKey> {
    auto code = testKeyCode(a.code);
    if (!code)
      return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "알 수 없는 code {}", quote(a.code)));
    auto ops = winOps(app, call.Win);
    if (!ops) return std::unexpected(noWindow());
    TestKey k;
    k.keyCode = *code;
    k.modFlags = modFlagsOf(modNames(a.mods));
    k.chars = a.key.empty() ? charsFor(a.code, *code, k.modFlags) : a.key;
    k.charsNoMods = charsFor(a.code, *code, 0);
    if (auto e = ops->Key(k)) return std::unexpected(errDetail(Code::E_IO, {}, "{}", *e));
    return Empty{};
  });
  registerCmd<cmd::TestMouse>(
      [](App& app, const Call& call, TestMouseArgs& a) -> Reply<cmd::TestMouse> {
        if (a.button < 0 || a.button > 2)
          return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "button 은 0~2 다: {}", a.button));
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        TestMouse m;
        static const std::map<std::string, MouseKind, std::less<>> kinds = {
            {"down", MouseKind::down}, {"up", MouseKind::up},
            {"move", MouseKind::move}, {"drag", MouseKind::drag}};
        m.type = kinds.at(a.type.str());
        m.button = static_cast<int>(a.button);
        m.x = a.x;
        m.y = a.y;
        m.clickCount = static_cast<int>(a.clickCount);
        if (m.clickCount <= 0 && (m.type == MouseKind::down || m.type == MouseKind::up))
          m.clickCount = 1;
        m.modFlags = modFlagsOf(modNames(a.mods));
        if (auto e = ops->Mouse(m)) return std::unexpected(errDetail(Code::E_IO, {}, "{}", *e));
        return Empty{};
      });
  registerCmd<cmd::TestWindowFrame>(
      [](App& app, const Call& call, Empty&) -> Reply<cmd::TestWindowFrame> {
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        WindowFrame f = ops->Frame();
        return TestWindowFrameResult{f.x, f.y, f.w, f.h};
      });
  registerCmd<cmd::TestSetAppearance>(
      [](App& app, const Call& call, TestSetAppearanceArgs& a) -> Reply<cmd::TestSetAppearance> {
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        ops->SetAppearance(a.appearance.str());
        return Empty{};
      });
  registerCmd<cmd::TestSetSize>(
      [](App& app, const Call& call, TestSetSizeArgs& a) -> Reply<cmd::TestSetSize> {
        // The same bounds as the command line's --size.
        if (a.w < 200 || a.w > 10000 || a.h < 200 || a.h > 10000)
          return std::unexpected(
              errDetail(Code::E_INVALID_ARG, {}, "크기는 200~10000: {}x{}", a.w, a.h));
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        ops->SetSize(static_cast<int>(a.w), static_cast<int>(a.h));
        return Empty{};
      });
});

}  // namespace

}  // namespace vl
