#include "core/windows.hpp"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <map>
#include <system_error>
#include <thread>

#include "core/bridge.hpp"
#include "core/native.hpp"
#include "core/pathsafe.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

namespace vl {

namespace {

constexpr auto kCancelWait = std::chrono::seconds(10);
constexpr std::size_t kMaxDragRefs = 100000;

}  // namespace

// The unit's state (see the header for its states and transitions) and the
// workers its protocols start, which it awaits before it goes.
class windowService : public EventSink {
 public:
  explicit windowService(App& app) : app_(app) {}
  ~windowService() override { drain(); }

  void emitAll(const std::string& ev) override {
    for (uint64_t id : ids()) deliver(id, ev);
  }
  void emitTo(uint64_t win, const std::string& ev) override {
    if (win == 0) {
      emitAll(ev);
    } else {
      deliver(win, ev);
    }
  }
  void emitOthers(uint64_t win, const std::string& ev) override {
    for (uint64_t id : ids())
      if (id != win) deliver(id, ev);
  }

  std::vector<uint64_t> ids() {
    std::lock_guard lk(mu);
    std::vector<uint64_t> out;
    out.reserve(wins.size());
    for (const auto& [id, rec] : wins) out.push_back(id);
    return out;
  }

  // With mu held: the primary window becomes the smallest open id.
  void pickPrimary() {
    primary = wins.empty() ? 0 : wins.begin()->first;
    primaryOps = primary ? wins.begin()->second.ops : nullptr;
  }

  // Runs fn on a worker of its own; without a thread to spare, here.
  void spawn(std::function<void()> fn) {
    std::list<Worker> finished;
    std::unique_lock lk(workMu);
    for (auto it = workers.begin(); it != workers.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), workers, it);
      it = next;
    }
    ++active;
    auto it = workers.emplace(workers.end());
    try {
      // The thread's last step with the unit takes workMu, which is held
      // until its handle is stored.
      it->t = std::jthread([this, it, fn] {
        fn();
        std::lock_guard done(workMu);
        it->done = true;
        if (--active == 0) idle.notify_all();
      });
    } catch (const std::system_error&) {
      workers.erase(it);
      lk.unlock();
      fn();
      lk.lock();
      if (--active == 0) idle.notify_all();
    }
    lk.unlock();
    finished.clear();  // joins threads that have already returned
  }

  // Waits for every worker, also those started meanwhile, until the
  // deadline; true when none is left.
  bool drainUntil(std::chrono::steady_clock::time_point deadline) {
    std::list<Worker> all;
    {
      std::unique_lock lk(workMu);
      if (!idle.wait_until(lk, deadline, [&] { return active == 0; })) return false;
      all.swap(workers);
    }
    all.clear();  // each is past its last use of the unit
    return true;
  }
  void drain() { drainUntil(std::chrono::steady_clock::time_point::max()); }

  void deliver(uint64_t id, const std::string& ev) {
    if (app_.EmitWin) app_.EmitWin(id, ev);
  }

  App& app_;

  std::mutex mu;  // guards the registry and the protocol state below
  std::map<uint64_t, WinRecord> wins;
  uint64_t winSeq = 0;  // highest id handed out
  uint64_t primary = 0;
  std::shared_ptr<WindowOps> primaryOps;
  bool quitPending = false;
  uint64_t quitAsked = 0;  // the window showing the quit question
  bool ending = false;
  std::stop_source runStop;
  std::vector<std::string> log;  // close requests recorded in UI-test runs
  int introState = 0;            // 0 unclaimed, 1 claimed by introOwner, 2 done
  uint64_t introOwner = 0;
  uint64_t helperOwner = 0;

 private:
  struct Worker {
    std::jthread t;
    bool done = false;  // guarded by workMu
  };
  std::mutex workMu;  // guards the workers; never held while one runs
  std::condition_variable idle;
  int active = 0;  // workers whose function has not returned
  std::list<Worker> workers;
};

std::shared_ptr<windowService> makeWindowService(App& app) {
  return std::make_shared<windowService>(app);
}

std::shared_ptr<EventSink> windowEvents(const std::shared_ptr<windowService>& w) { return w; }

namespace {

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

}  // namespace

// ---- registry ------------------------------------------------------------------

void addWindow(App& app, uint64_t id, std::shared_ptr<WindowOps> ops,
               const std::string& startLoc) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  WinRecord rec;
  rec.id = id;
  rec.startLoc = startLoc;
  rec.ops = ops;
  w.wins[id] = std::move(rec);
  if (w.winSeq < id) w.winSeq = id;
  if (w.primary == 0) w.primary = id;
  if (w.primary == id) w.primaryOps = std::move(ops);
}

uint64_t registerWindow(App& app, const std::string& startLoc, std::shared_ptr<WindowOps> ops) {
  uint64_t id;
  {
    auto& w = app.windows();
    std::lock_guard lk(w.mu);
    id = w.winSeq + 1;
  }
  addWindow(app, id, std::move(ops), startLoc);
  return id;
}

std::vector<uint64_t> windowIDs(App& app) { return app.windows().ids(); }

bool windowOpen(App& app, uint64_t id) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  return w.wins.count(id) != 0;
}

std::optional<WinRecord> winRecOf(App& app, uint64_t id) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  auto it = w.wins.find(id);
  if (it == w.wins.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<WindowOps> winOps(App& app, uint64_t id) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  if (id == 0) return w.primaryOps;
  auto it = w.wins.find(id);
  return it == w.wins.end() ? nullptr : it->second.ops;
}

std::string windowStartLoc(App& app, uint64_t id) {
  auto rec = winRecOf(app, id);
  return rec && !rec->startLoc.empty() ? rec->startLoc : "vl:home";
}

uint64_t primaryWindow(App& app) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  return w.primary;
}

std::stop_token windowStop(App& app, uint64_t id) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  if (auto it = w.wins.find(id); id != 0 && it != w.wins.end()) return it->second.stop.get_token();
  return w.runStop.get_token();
}

uint64_t frontWindow(App& app) {
  std::vector<std::pair<uint64_t, std::shared_ptr<WindowOps>>> open;
  uint64_t primary;
  {
    auto& w = app.windows();
    std::lock_guard lk(w.mu);
    for (const auto& [id, rec] : w.wins)
      if (rec.ops) open.emplace_back(id, rec.ops);
    primary = w.primary;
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
  auto& w = app.windows();
  uint64_t id;
  {
    std::lock_guard lk(w.mu);
    // A window opened now would outlive the run that is ending.
    if (w.ending) return std::unexpected(errDetail(Code::E_CANCELLED, {}, "끝내는 중이다"));
    if (w.wins.size() >= maxWindows)
      return std::unexpected(
          errDetail(Code::E_BUSY, {}, "창은 {}개까지 열 수 있다", maxWindows));
    id = ++w.winSeq;
    WinRecord rec;
    rec.id = id;
    rec.startLoc = loc;
    w.wins[id] = std::move(rec);
  }
  auto ops = factory->Open(id, sourceId);
  std::lock_guard lk(w.mu);
  if (!ops || !*ops) {
    w.wins.erase(id);
    std::string why = ops ? std::string("창을 만들지 못했다") : ops.error();
    return std::unexpected(errDetail(Code::E_IO, {}, "새 창: {}", why));
  }
  if (auto it = w.wins.find(id); it != w.wins.end()) it->second.ops = *ops;
  if (w.primary == 0) {
    w.primary = id;
    w.primaryOps = *ops;
  }
  return id;
}

std::expected<void, Err> closeWindow(App& app, uint64_t id) {
  auto ops = winOps(app, id);
  if (!ops) return std::unexpected(errDetail(Code::E_UNSUPPORTED, {}, "창이 없다"));
  auto& w = app.windows();
  bool last, primary;
  {
    std::lock_guard lk(w.mu);
    last = w.wins.size() < 2 || id == 0;
    primary = id == 0 || id == w.primary;
    if (app.RecordClose && (last || primary)) {
      w.log.push_back("win.close");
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
    std::lock_guard lk(w.mu);
    auto it = w.wins.find(id);
    if (it == w.wins.end()) return {};  // closed meanwhile
    it->second.closing = true;
  }
  sendQuitRequest(app, id, busy, true);
  return {};
}

bool closeConfirm(App& app, uint64_t id, bool proceed) {
  auto& w = app.windows();
  std::shared_ptr<WindowOps> ops;
  {
    std::lock_guard lk(w.mu);
    auto it = w.wins.find(id);
    if (it == w.wins.end() || !it->second.closing) return false;
    it->second.closing = false;
    ops = it->second.ops;
  }
  if (!proceed) return true;
  w.spawn([&app, id, ops] {
    if (!jobsOf(app).CancelOwnedAndWait(id, kCancelWait))
      std::fputs("[vostrel] 창 닫기: 10초 안에 작업 정리가 끝나지 않았다\n", stderr);
    if (ops) ops->Close();
  });
  return true;
}

void windowClosed(App& app, uint64_t id) {
  auto& w = app.windows();
  bool hideHelper = false;
  bool reask = false;
  std::stop_source stop;
  {
    std::lock_guard lk(w.mu);
    auto it = w.wins.find(id);
    if (it == w.wins.end()) return;
    stop = it->second.stop;
    w.wins.erase(it);
    if (w.primary == id) w.pickPrimary();
    if (w.helperOwner == id) {
      w.helperOwner = 0;
      hideHelper = true;
    }
    if (w.introState == 1 && w.introOwner == id) {
      w.introState = 0;
      w.introOwner = 0;
    }
    // The quit question was on this window's page: nobody can answer it any
    // more, and the termination would stay pending for good.
    if (w.quitPending && w.quitAsked == id) reask = true;
  }
  // What still runs for the window is of no use to anybody now.
  stop.request_stop();
  if (hideHelper && app.native) {
    if (auto r = app.native->PermHelper(false, ""); !r)
      fmt::print(stderr, "[vostrel] 권한 도우미: {}\n", r.error());
  }
  w.spawn([&app, &w, id, reask] {
    if (reask) {
      int busy = jobsOf(app).Busy();
      if (busy == 0) {
        quitConfirm(app, true);
      } else {
        uint64_t front = frontWindow(app);
        {
          std::lock_guard lk(w.mu);
          if (!w.quitPending) return;  // answered meanwhile
          w.quitAsked = front;
          if (auto it = w.wins.find(front); it != w.wins.end()) it->second.closing = false;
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
  auto& w = app.windows();
  {
    std::lock_guard lk(w.mu);
    w.quitPending = true;
    w.quitAsked = front;
    if (auto it = w.wins.find(front); it != w.wins.end()) it->second.closing = false;
  }
  sendQuitRequest(app, front, busy, false);
  return false;
}

void quitConfirm(App& app, bool proceed) {
  auto& w = app.windows();
  {
    std::lock_guard lk(w.mu);
    if (!w.quitPending) return;
    w.quitPending = false;
  }
  if (!proceed) {
    if (auto win = app.appWin()) win->ReplyTerminate(false);
    return;
  }
  w.spawn([&app] {
    if (!jobsOf(app).CancelAllAndWait(kCancelWait))
      std::fputs("[vostrel] 종료: 10초 안에 작업 정리가 끝나지 않았다\n", stderr);
    if (auto win = app.appWin()) win->ReplyTerminate(true);
  });
}

bool quitPending(App& app) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  return w.quitPending;
}

std::vector<std::string> windowLog(App& app) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  return w.log;
}

void drainWindowWorkers(App& app) { app.windows().drain(); }

// ---- the end of a run -------------------------------------------------------------

std::string serveRequest(App& app, uint64_t win, std::string_view message,
                         const std::stop_token& worker) {
  StopLink stop(worker, windowStop(app, win));
  return DispatchFrom(app, win, message, stop.token());
}

bool finishRun(App& app, WorkerPool* requests, std::chrono::steady_clock::time_point deadline) {
  auto& w = app.windows();
  std::vector<std::stop_source> stops;
  {
    std::lock_guard lk(w.mu);
    w.ending = true;
    for (auto& [id, rec] : w.wins) stops.push_back(rec.stop);
    stops.push_back(w.runStop);
  }
  for (auto& s : stops) s.request_stop();
  // Each step only while time is left: a step that overran leaves its work
  // running, and the rest could not make the App safe to destroy anyway.
  bool ok = app.closeWithin(deadline);
  ok = ok && w.drainUntil(deadline);
  ok = ok && (!requests || requests->stopAndWait(deadline));
  return ok;
}

void endNow(App& app, int code) {
  // Every change of the settings is saved when it is made; one that is
  // being written right now is given a moment to finish.
  if (auto store = app.getService<settingsStore>()) {
    struct Wait {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    try {
      std::thread([store, wait] {
        (void)store->stored();  // waits for the store's lock
        std::lock_guard lk(wait->mu);
        wait->done = true;
        wait->cv.notify_all();
      }).detach();
      std::unique_lock lk(wait->mu);
      wait->cv.wait_for(lk, std::chrono::seconds(3), [&] { return wait->done; });
    } catch (const std::system_error&) {
    }
  }
  std::fflush(nullptr);
  ::_exit(code);
}

int endRun(App& app, WorkerPool* requests, int code, std::chrono::milliseconds limit) {
  if (finishRun(app, requests, std::chrono::steady_clock::now() + limit)) return code;
  fmt::print(stderr, "[vostrel] 종료: {}ms 안에 끝나지 않은 작업이 있어 바로 끝낸다\n",
             limit.count());
  endNow(app, code);
}

// ---- introduction claim ---------------------------------------------------------

IntroClaim introClaim(App& app, uint64_t win) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  switch (w.introState) {
    case 0:
      w.introState = 1;
      w.introOwner = win;
      return {true, false};
    case 1:
      return {false, true};
    default:
      return {false, false};
  }
}

void introDone(App& app) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  w.introState = 2;
  w.introOwner = 0;
}

void resetIntro(App& app) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  w.introState = 0;
  w.introOwner = 0;
}

uint64_t helperOwner(App& app) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  return w.helperOwner;
}

void setHelperOwner(App& app, uint64_t win) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  w.helperOwner = win;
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
    for (uint64_t id : windowIDs(app))
      if (auto rec = winRecOf(app, id); rec && rec->ops) recs.push_back(std::move(*rec));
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
    resetIntro(app);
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
