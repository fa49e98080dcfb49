/*
 * Counts a selection's logical sizes, files and folders. measureService::start checks the paths
 * and starts runMeasure on an activity run. runMeasure walks the roots on a thread of its own,
 * calling measureTree for each root; measureTree feeds every stat to a measureTotals through a
 * measureVisitor. Meanwhile the run's thread wakes each period to send a snapshot to the owner
 * window, and it sends the final totals once the walk ends unless the run was stopped. The totals
 * are the only state the two threads share, guarded by their mutex, and their hard-link set spans
 * every root of one measurement.
 */
#include "core/measure.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <optional>
#include <thread>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/perm.hpp"
#include "core/walker.hpp"

namespace vl {

// ---- totals -------------------------------------------------------------------------

void measureTotals::count(const StatInfo& info) {
  std::lock_guard lk(mu_);
  // A folder only adds to dirs: its own size never enters bytes, and it goes through no hard-link
  // check.
  if (S_ISDIR(info.stx_mode)) {
    ++t_.dirs;
    return;
  }
  // Only items with several names need remembering: the set stays small in
  // the usual tree, where nearly every file has one link.
  if (info.stx_nlink > 1 && !linked_.insert(DevIno{devOf(info), info.stx_ino}).second) return;
  ++t_.files;
  // stx_size is the logical length, not the blocks used, so a sparse file counts at its full size.
  t_.bytes += static_cast<int64_t>(info.stx_size);
}

void measureTotals::addError() {
  std::lock_guard lk(mu_);
  ++t_.errors;
}

// Returns a copy taken under the lock, so the sender gets four numbers from one moment while the
// walker keeps counting.
MeasureSnapshot measureTotals::snapshot() {
  std::lock_guard lk(mu_);
  return t_;
}

// ---- the walker -------------------------------------------------------------------------

namespace {

class measureVisitor final : public WalkVisitor {
 public:
  measureVisitor(App& app, const SafePath& root, measureTotals& totals, const FolderHook& hook)
      : app_(app), paths_(root), totals_(totals), hook_(hook) {}

  // When paths_.enter gives null, the folder is skipped and no error is counted; otherwise the
  // hook sees the folder before the test-mode denial check, so a denied folder still reaches it.
  WalkStep enter(const WalkFolder& f) override {
    const SafePath* dir = paths_.enter(f);
    if (!dir) return WalkStep::skip;
    if (hook_) hook_(*dir);
    // In test mode, a folder that the fake permissions deny adds one error, and its contents are
    // not walked.
    if (app_.TestMode && fakeTCCDenied(app_, dir->String())) {
      totals_.addError();
      return WalkStep::skip;
    }
    return WalkStep::descend;
  }

  // A failed read of a folder, at any stage, adds one error and answers skip for that folder.
  WalkStep failed(const WalkFolder&, WalkStage, int) override {
    totals_.addError();
    return WalkStep::skip;
  }

  WalkStep visit(WalkEntry& e) override {
    const StatInfo* info = e.info();
    if (!info) return WalkStep::skip;  // vanished: not an error
    totals_.count(*info);
    // Only folders are descended into; any other entry, once counted, ends here.
    return S_ISDIR(info->stx_mode) ? WalkStep::descend : WalkStep::skip;
  }

 private:
  App& app_;
  walkPaths paths_;
  measureTotals& totals_;
  const FolderHook& hook_;
};

}  // namespace

void measureTree(App& app, const SafePath& root, measureTotals& totals, std::stop_token stop,
                 const MeasureLimits& limits, const FolderHook& hook) {
  StatInfo rootInfo;
  // A root that is empty or cannot be lstat'd adds one error and nothing else.
  if (root.IsZero() || lstatInfo(root.String(), rootInfo) != 0) {
    totals.addError();
    return;
  }
  // A root that is not a folder is counted as one item without a walk; because lstat does not
  // follow links, a link root lands here.
  if (!S_ISDIR(rootInfo.stx_mode)) {
    totals.count(rootInfo);
    return;
  }
  measureVisitor v(app, root, totals, hook);
  WalkOptions opts;
  opts.chunk = limits.chunk;
  // oneDevice keeps each root's walk on that root's volume.
  opts.oneDevice = true;
  walkTree(root.String(), v, std::move(stop), opts);
}

// ---- the service ------------------------------------------------------------------------

measureService::measureService(App& app, MeasureLimits limits, FolderHook hook)
    : a_(app), limits_(limits), hook_(std::move(hook)) {}

std::expected<FsMeasureResult, Err> measureService::start(uint64_t owner,
                                                          const std::vector<std::string>& paths) {
  // The list must hold from 1 to measureMaxPaths paths; an empty or longer list is refused before
  // any path is checked.
  if (paths.empty() || paths.size() > measureMaxPaths)
    return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "paths 는 1~{}개", measureMaxPaths));
  std::vector<SafePath> roots;
  roots.reserve(paths.size());
  for (const std::string& p : paths) {
    // The first path that fails a check ends the whole request, so no measurement starts for a
    // partly valid list.
    auto sp = safeItem(a_, p);
    if (!sp) return std::unexpected(std::move(sp.error()));
    struct stat st {};
    // The errno of a failed lstat becomes an Err that names the path as the caller gave it.
    if (::lstat(sp->String().c_str(), &st) != 0) return std::unexpected(toErr(errno, p));
    if (S_ISLNK(st.st_mode)) {
      // A link that leads out of the jail is refused; a dangling one is
      // measured as the link it is.
      auto f = safeFollow(a_, p);
      // Only E_OUTSIDE refuses the link. Any other failure to follow it, such as a missing target,
      // falls through, and the link itself becomes the root.
      if (!f && f.error().code == Code::E_OUTSIDE) return std::unexpected(std::move(f.error()));
    }
    roots.push_back(std::move(*sp));
  }

  // The task holds a shared pointer to the service, so the service stays alive while the run
  // works; the roots are moved into the task.
  auto run = runs_.start(owner, paths.front(),
                         [self = shared_from_this(), roots = std::move(roots)](
                             const std::shared_ptr<activityRun>& run) { self->runMeasure(run, roots); });
  // A refusal from the run registry is passed on unchanged. Otherwise the reply carries only the
  // run's id, and the totals arrive later as events.
  if (!run) return std::unexpected(std::move(run.error()));
  return FsMeasureResult{(*run)->id};
}

void measureService::runMeasure(const std::shared_ptr<activityRun>& run,
                                const std::vector<SafePath>& roots) {
  using Clock = std::chrono::steady_clock;
  std::stop_token stop = run->stop.get_token();
  measureTotals totals;
  std::mutex wmu;
  std::condition_variable_any wcv;
  bool walked = false;
  // The walker thread uses totals, stop, wmu, wcv and walked by reference, so it must be joined
  // before this frame ends; the explicit join below does that.
  std::jthread walker([&] {
    // When protectedReads is absent, each root is walked without being noted.
    auto reads = a_.getService<protectedReads>();
    for (const SafePath& root : roots) {
      if (stop.stop_requested()) break;
      if (reads)
        reads->noteDirRead("fs.measure",
                           {std::string_view(root.Shown()), std::string_view(root.String())});
      measureTree(a_, root, totals, stop, limits_, hook_);
    }
    {
      std::lock_guard lk(wmu);
      // walked is set under wmu before the notify, so the waiting loop cannot miss the wake-up
      // between its check and its wait.
      walked = true;
    }
    wcv.notify_all();
  });

  auto tick = Clock::now() + limits_.period;
  for (;;) {
    {
      std::unique_lock lk(wmu);
      // This returns true only once walked is true; it also returns at tick or on a stop. With a
      // 250 ms period and a 600 ms walk, progress goes out at about 250 ms and 500 ms, and the
      // loop then ends on walked.
      if (wcv.wait_until(lk, stop, tick, [&] { return walked; })) break;
    }
    // A stop ends the loop with no further progress event; the walker watches the same token.
    if (stop.stop_requested()) break;
    MeasureSnapshot s = totals.snapshot();
    emitTo(a_, run->owner, ev::MeasureProgress::name,
           MeasureProgressEvent{run->id, s.bytes, s.files, s.dirs});
    // The next tick counts from after the send, so a slow send pushes later ticks back instead of
    // firing several in a row.
    tick = Clock::now() + limits_.period;
  }
  // Joining before the final snapshot makes that snapshot include every item the walker counted.
  walker.join();
  // The page treats its own cancel as the end: nothing more is sent.
  if (stop.stop_requested()) return;
  MeasureSnapshot s = totals.snapshot();
  // Only this final event carries the error count.
  emitTo(a_, run->owner, ev::MeasureDone::name,
         MeasureDoneEvent{run->id, s.bytes, s.files, s.dirs, s.errors});
}

void measureService::cancel(std::string_view measureId) { runs_.cancel(measureId); }

void measureService::cancelAll() { runs_.cancelAll(); }

std::size_t measureService::running() { return runs_.running(); }

std::expected<FsMeasureResult, Err> measureStartBy(App& app, uint64_t win,
                                                   const std::vector<std::string>& paths) {
  return app.need<measureService>().start(win, paths);
}

// ---- registration -----------------------------------------------------------------------

namespace {
Registrar reg([] {
  registerCmd<cmd::FsMeasure>(
      [](App& app, const Call& call, FsMeasureArgs& a) -> Reply<cmd::FsMeasure> {
        // The calling window owns the run and receives its events.
        return measureStartBy(app, call.Win, a.paths);
      });
  registerCmd<cmd::FsMeasureCancel>(
      [](App& app, const Call&, FsMeasureCancelArgs& a) -> Reply<cmd::FsMeasureCancel> {
        // An empty id is refused here; a non-empty id that no run has goes to cancel, which
        // ignores it.
        if (a.measureId.empty())
          return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "measureId 가 비었다"));
        app.need<measureService>().cancel(a.measureId);
        return Empty{};
      });
  // At start-up the service is made, handed to the App, and given a closer that cancels every run,
  // so shutdown waits for the walkers.
  setStartHook(HookSlot::measuring, [](App& app) -> std::optional<std::string> {
    auto svc = std::make_shared<measureService>(app);
    app.setService(svc);
    app.addCloser([svc] { svc->cancelAll(); });
    return std::nullopt;
  });
});
}  // namespace

}  // namespace vl
