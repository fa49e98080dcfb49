/*
 * Keeps the registry of open windows and the protocols that close a window or end the run while
 * jobs are still busy, and turns native drops, drags and window events into page events.
 * windowService holds all shared state under `mu`: records keyed by id, the primary window, the
 * pending quit question and the window showing it, and the intro and helper owners. It also owns
 * the workers those protocols start, and `drain` awaits them before it goes. A close goes
 * closeWindow, then a QuitRequest to the page, then closeConfirm, then a worker that cancels the
 * window's jobs and closes it. A quit goes shouldTerminate, then quitConfirm, then a worker that
 * cancels every job and replies to the host. finishRun stops every window and the run within one
 * deadline; endRun exits the process at once when that deadline passes.
 */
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

// How long a confirmed close or quit waits for cancelled jobs; the window closes, or the host gets
// its reply, after this wait even if jobs are still running.
constexpr auto kCancelWait = std::chrono::seconds(10);
// A drag of zero refs or of more than this many is refused as an invalid argument.
constexpr std::size_t kMaxDragRefs = 100000;

}  // namespace

// The unit's state (see the header for its states and transitions) and the
// workers its protocols start, which it awaits before it goes.
class windowService : public EventSink {
 public:
  explicit windowService(App& app) : app_(app) {}
  // Waits with no deadline, because each worker captures `this` and the App by reference.
  ~windowService() override { drain(); }

  void emitAll(const std::string& ev) override {
    // ids() copies the ids under mu and delivery runs without it, so a window closed in between
    // can still be sent the event.
    for (uint64_t id : ids()) deliver(id, ev);
  }
  void emitTo(uint64_t win, const std::string& ev) override {
    // Window 0 means every window.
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
    // wins is a std::map ordered by id, so begin() is the smallest open id; e.g. closing primary 2
    // with {3, 5} left makes 3 primary. An empty registry gives 0 and null ops.
    primary = wins.empty() ? 0 : wins.begin()->first;
    primaryOps = primary ? wins.begin()->second.ops : nullptr;
  }

  // Runs fn on a worker of its own; without a thread to spare, here.
  void spawn(std::function<void()> fn) {
    // Finished workers are spliced out under workMu and joined only at the end, after the lock is
    // released.
    std::list<Worker> finished;
    std::unique_lock lk(workMu);
    for (auto it = workers.begin(); it != workers.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), workers, it);
      it = next;
    }
    // Counted before the thread exists, so drainUntil cannot see zero between the thread's
    // creation and its first step.
    ++active;
    // The list entry exists before the thread so the lambda can hold its iterator; std::list
    // iterators stay valid while other entries are spliced or erased.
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
      // No thread could be made: the entry is dropped and fn runs on the caller, with workMu
      // released while it runs, as the field's rule requires.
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
      // Returns false at the deadline and leaves the workers in place; otherwise takes the whole
      // list so it is joined outside the lock.
      if (!idle.wait_until(lk, deadline, [&] { return active == 0; })) return false;
      all.swap(workers);
    }
    all.clear();  // each is past its last use of the unit
    return true;
  }
  void drain() { drainUntil(std::chrono::steady_clock::time_point::max()); }

  void deliver(uint64_t id, const std::string& ev) {
    // Without an EmitWin hook, events are dropped.
    if (app_.EmitWin) app_.EmitWin(id, ev);
  }

  App& app_;

  std::mutex mu;  // guards the registry and the protocol state below
  std::map<uint64_t, WinRecord> wins;
  uint64_t winSeq = 0;  // highest id handed out
  uint64_t primary = 0;
  std::shared_ptr<WindowOps> primaryOps;
  // A termination the host asked for is waiting for the page's answer.
  bool quitPending = false;
  uint64_t quitAsked = 0;  // the window showing the quit question
  // Set by finishRun; from then on openWindow refuses.
  bool ending = false;
  // The stop source for requests with no open window: windowStop hands it out for id 0 or an
  // unknown id.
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

// Falls back to idleJobs() when the App has no job runner.
JobRunner& jobsOf(App& app) { return app.Jobs ? *app.Jobs : idleJobs(); }

// `close` true asks about closing one window, false about ending the run; `jobs` is the busy count
// the question shows.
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
  // Registers a window whose id was chosen outside; winSeq is raised past it, so after adding 7
  // with winSeq 3 the next openWindow gets 8. The first window registered becomes primary.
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

// Takes the id after the highest handed out and registers it through addWindow.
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
  // Id 0 means the primary window.
  if (id == 0) return w.primaryOps;
  auto it = w.wins.find(id);
  return it == w.wins.end() ? nullptr : it->second.ops;
}

std::string windowStartLoc(App& app, uint64_t id) {
  auto rec = winRecOf(app, id);
  // An unknown window, or one with no start location, starts at home.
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
  // Id 0 or a closed window gets the run's token, so its requests still end when finishRun stops
  // everything.
  if (auto it = w.wins.find(id); id != 0 && it != w.wins.end()) return it->second.stop.get_token();
  return w.runStop.get_token();
}

uint64_t frontWindow(App& app) {
  // Only windows with ops are asked; one reserved by openWindow whose native window is not made
  // yet is skipped. With none focused the primary answers.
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
  // The three virtual location tokens pass as they are; anything else must be a valid path and,
  // under a jail, resolve inside it.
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
    // The id and a record without ops are reserved under the lock, so the window limit counts this
    // window while factory->Open runs unlocked and a concurrent open gets another id.
    id = ++w.winSeq;
    WinRecord rec;
    rec.id = id;
    rec.startLoc = loc;
    w.wins[id] = std::move(rec);
  }
  auto ops = factory->Open(id, sourceId);
  std::lock_guard lk(w.mu);
  // A failed Open returns its error text, a null result a fixed message; the reserved record is
  // removed either way.
  if (!ops || !*ops) {
    w.wins.erase(id);
    std::string why = ops ? std::string("창을 만들지 못했다") : ops.error();
    return std::unexpected(errDetail(Code::E_IO, {}, "새 창: {}", why));
  }
  // The record may have been removed by windowClosed meanwhile; then the ops are not stored, but
  // the id is still returned.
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
    // Closing the only window, or id 0, counts as ending the app: with wins {4}, closing 4 goes to
    // Terminate.
    last = w.wins.size() < 2 || id == 0;
    primary = id == 0 || id == w.primary;
    // In runs that record closes, closing the last or the primary window is only logged and the
    // run goes on.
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
  // Jobs owned by this window; with none it closes at once, without a question.
  int busy = jobsOf(app).BusyOwned(id);
  if (busy == 0) {
    ops->Close();
    return {};
  }
  {
    std::lock_guard lk(w.mu);
    auto it = w.wins.find(id);
    // Looked up again because the window may have closed between the two locks; `closing` marks a
    // pending question that closeConfirm must find.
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
    // False when no close question is pending; clearing the flag first makes a second answer
    // return false.
    if (it == w.wins.end() || !it->second.closing) return false;
    it->second.closing = false;
    ops = it->second.ops;
  }
  // Declined: the window stays open, and true says the answer was taken.
  if (!proceed) return true;
  // Cancelling blocks up to kCancelWait, so it runs on a worker; the window closes afterwards even
  // if jobs are left.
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
    // The stop source is copied under the lock and triggered after it is released.
    stop = it->second.stop;
    w.wins.erase(it);
    // The primary role moves to the smallest remaining id.
    if (w.primary == id) w.pickPrimary();
    if (w.helperOwner == id) {
      w.helperOwner = 0;
      hideHelper = true;
    }
    // An intro claimed by this window but not finished becomes unclaimed, so another window can
    // claim it.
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
  // With the quit question lost, it is confirmed at once when no job is busy, else asked again on
  // the front window; either way the closed window's own jobs are then cancelled.
  w.spawn([&app, &w, id, reask] {
    if (reask) {
      int busy = jobsOf(app).Busy();
      if (busy == 0) {
        quitConfirm(app, true);
      } else {
        uint64_t front = frontWindow(app);
        {
          std::lock_guard lk(w.mu);
          // Checked again under the lock because frontWindow was asked outside it.
          if (!w.quitPending) return;  // answered meanwhile
          w.quitAsked = front;
          // The quit question replaces any close question pending on that window, so closeConfirm
          // for it now returns false.
          if (auto it = w.wins.find(front); it != w.wins.end()) it->second.closing = false;
        }
        if (front) sendQuitRequest(app, front, busy, false);
      }
    }
    jobsOf(app).CancelOwnedAndWait(id, kCancelWait);
  });
}

// The host's question: true when no job is busy; otherwise the quit is recorded as pending, asked
// on the front window, and answered later through quitConfirm and ReplyTerminate.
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
    // Only the first answer counts; later ones return here.
    if (!w.quitPending) return;
    w.quitPending = false;
  }
  if (!proceed) {
    // Declined: the host is told not to terminate.
    if (auto win = app.appWin()) win->ReplyTerminate(false);
    return;
  }
  // Cancels every job on a worker, waiting up to kCancelWait, then lets the host terminate whether
  // or not they finished.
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

void runWindowWork(App& app, std::function<void()> fn) { app.windows().spawn(std::move(fn)); }

void drainWindowWorkers(App& app) { app.windows().drain(); }

// ---- the end of a run -------------------------------------------------------------

std::string serveRequest(App& app, uint64_t win, std::string_view message,
                         const std::stop_token& worker) {
  // The dispatched request gets stop.token(), built from the worker's token and the window's (or
  // the run's) stop token.
  StopLink stop(worker, windowStop(app, win));
  return DispatchFrom(app, win, message, stop.token());
}

bool finishRun(App& app, WorkerPool* requests, std::chrono::steady_clock::time_point deadline) {
  auto& w = app.windows();
  std::vector<std::stop_source> stops;
  {
    std::lock_guard lk(w.mu);
    // `ending` is set before anything is stopped, so no window opens after this; stop sources are
    // collected under the lock and triggered after it is released.
    w.ending = true;
    for (auto& [id, rec] : w.wins) stops.push_back(rec.stop);
    stops.push_back(w.runStop);
  }
  for (auto& s : stops) s.request_stop();
  // Each step only while time is left: a step that overran leaves its work
  // running, and the rest could not make the App safe to destroy anyway.
  bool ok = app.closeWithin(deadline);
  // All steps share one deadline, and && skips later steps once one has overrun.
  ok = ok && w.drainUntil(deadline);
  ok = ok && (!requests || requests->stopAndWait(deadline));
  return ok;
}

void endNow(App& app, int code) {
  // Every change of the settings is saved when it is made; one that is
  // being written right now is given a moment to finish.
  if (auto store = app.getService<settingsStore>()) {
    // The detached thread may outlive this wait, so the shared Wait keeps its state alive after a
    // timeout.
    struct Wait {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    // If no thread can be made, the wait is skipped and the exit goes ahead.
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
  // _exit runs no destructors and flushes no stdio, so every stream is flushed first.
  std::fflush(nullptr);
  ::_exit(code);
}

int endRun(App& app, WorkerPool* requests, int code, std::chrono::milliseconds limit) {
  // Returns the code when everything finished within the limit; otherwise endNow exits the process
  // and never returns.
  if (finishRun(app, requests, std::chrono::steady_clock::now() + limit)) return code;
  fmt::print(stderr, "[vostrel] 종료: {}ms 안에 끝나지 않은 작업이 있어 바로 끝낸다\n",
             limit.count());
  endNow(app, code);
}

// ---- introduction claim ---------------------------------------------------------

IntroClaim introClaim(App& app, uint64_t win) {
  auto& w = app.windows();
  std::lock_guard lk(w.mu);
  // The first caller claims the intro and gets {true, false}; while a claim is held, every caller,
  // the holder included, gets {false, true}; once done, {false, false}.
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

// Back to unclaimed, so the intro can be claimed again.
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

// windowClosed hides the helper when this window closes.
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
    // The root "/" keeps its slash.
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    if (validatePath(p)) continue;
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  return out;
}

std::vector<Ref> dropRefs(App& app, const std::vector<std::string>& paths) {
  std::vector<Ref> refs;
  for (const auto& p : paths) {
    // Paths safeItem refuses, or that lstat cannot find, are skipped; lstat makes the ref's
    // device:inode identity that of a link itself, not its target.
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
  // Only the four known modifier names are passed on.
  for (const auto& m : drop.mods)
    if (m == "alt" || m == "cmd" || m == "ctrl" || m == "shift") ev.mods.emplace_back(m);
  // Same only when dropped onto the window it was dragged from; 0 on both sides does not count.
  ev.same = target == drop.fromWin && target != 0;
  emitTo(app, target, ev::DropExternal::name, ev);
}

std::expected<void, Err> dragOut(App& app, uint64_t win, const std::vector<Ref>& refs) {
  if (refs.empty() || refs.size() > kMaxDragRefs)
    return std::unexpected(
        errDetail(Code::E_INVALID_ARG, {}, "refs 는 1~{} 개", kMaxDragRefs));
  std::vector<std::string> paths;
  paths.reserve(refs.size());
  // Every ref must resolve through safeRef, or the whole drag fails with that ref's error.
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

// ---- native window events ------------------------------------------------------------

namespace {

// Merges the lambdas into one overload set for std::visit.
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
            // Appearance reports with an invalid value are dropped.
            if (Appearance::valid(e.appearance.str()))
              emitTo(app, win, ev::AppearanceChanged::name, e);
          },
          [&](const DragEndedEvent& e) { emitTo(app, win, ev::DragEnded::name, e); },
          [&](const DropReport& e) { emitDropFrom(app, win, e); },
          [&](const AppMenuEvent& e) {
            // Only the newWindow menu action is handled.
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

}  // namespace vl
