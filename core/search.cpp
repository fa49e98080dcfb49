/*
 * Runs a filename search as a background activity. A walker thread walks the tree with
 * searchVisitor, which matches each visible entry's folded name (or a folder's label) against the
 * query and adds matching Entries to a locked searchSink. Meanwhile the activity's own thread
 * drains the sink in batches, at most one per period, and sends them to the owning window. When
 * the walk ends or is stopped, it sends a final done event with the total count. One searchService
 * per App is made by a start hook, and a closer cancels its runs at shutdown.
 */
#include "core/search.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/listing.hpp"
#include "core/native.hpp"
#include "core/perm.hpp"
#include "core/text.hpp"
#include "core/walker.hpp"

namespace vl {

// ---- the sink ---------------------------------------------------------------------

void searchSink::add(Entry e) {
  // count_ grows with every add and is never lowered by takeBatch or drop, so it is the total
  // found, including entries never sent.
  std::lock_guard lk(mu_);
  pending_.push_back(std::move(e));
  ++count_;
}

// Entries come out in the order added, up to n at a time.
std::vector<Entry> searchSink::takeBatch(std::size_t n) {
  std::lock_guard lk(mu_);
  std::size_t k = std::min(n, pending_.size());
  std::vector<Entry> out;
  out.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    out.push_back(std::move(pending_.front()));
    pending_.pop_front();
  }
  return out;
}

std::size_t searchSink::left() {
  std::lock_guard lk(mu_);
  return pending_.size();
}

// Discards whatever was never sent; count() is unchanged.
void searchSink::drop() {
  std::lock_guard lk(mu_);
  pending_.clear();
}

std::size_t searchSink::count() {
  std::lock_guard lk(mu_);
  return count_;
}

// ---- the walker -------------------------------------------------------------------

namespace {

// Only permission refusals count as skipped folders; other errors skip silently.
bool refused(int e) { return e == EPERM || e == EACCES; }

class searchVisitor final : public WalkVisitor {
 public:
  searchVisitor(App& app, const SafePath& root, std::string_view foldedQuery, bool showHidden,
                searchSink& sink, const SearchLimits& limits, const FolderHook& hook)
      : app_(app), paths_(root), query_(foldedQuery), showHidden_(showHidden), sink_(sink),
        limits_(limits), hook_(hook), reads_(app.getService<protectedReads>()) {
    // The home folder's Library is compared by identity, so that it is left
    // out under any spelling of its path.
    if (!app.Home.empty()) {
      // If the Library folder does not exist when the search starts, nothing is excluded.
      struct stat lib {};
      if (::stat(joinPath(app.Home, "Library").c_str(), &lib) == 0)
        library_ = std::pair{lib.st_dev, lib.st_ino};
    }
  }

  // Read by walkSearch after walkTree returns; written only from the walk's callbacks.
  WalkOutcome out;

  WalkStep enter(const WalkFolder& f) override {
    // A null result means the folder's path could not be formed, so the folder is not walked.
    const SafePath* dir = paths_.enter(f);
    if (!dir) return WalkStep::skip;
    // The hook sees every folder that is entered, before any of its entries.
    if (hook_) hook_(*dir);
    if (reads_)
      reads_->noteDirRead("search", {std::string_view(dir->Shown()), std::string_view(dir->String())});
    // Test mode's simulated privacy layer refuses like the system would.
    if (app_.TestMode && fakeTCCDenied(app_, dir->String())) {
      // Counted with permission refusals, so the done event reports it as a skipped folder.
      ++out.skippedDirs;
      return WalkStep::skip;
    }
    return WalkStep::descend;
  }

  // Returning skip leaves the failed folder out and lets the walk go on.
  WalkStep failed(const WalkFolder&, WalkStage, int err) override {
    if (refused(err)) ++out.skippedDirs;
    return WalkStep::skip;
  }

  WalkStep visit(WalkEntry& e) override {
    const std::string_view name = e.name;
    // Linux has no hidden flag: a leading "." is the whole rule, so hidden
    // names are dropped before anything is asked of the file system.
    if (!showHidden_ && !name.empty() && name[0] == '.') return WalkStep::skip;
    if (!listableName(name)) return WalkStep::skip;

    // Only what may be reported or entered is examined: the entry's kind
    // comes from the folder read, a statx is made for folders (their
    // identity and label decide entering and matching) and for matches
    // (their Entry).
    const StatInfo* info = nullptr;
    // A file of known kind that does not match is dropped without any stat; unknown kinds need the
    // stat, and folders need it to find their identity and label.
    if (e.type() == DT_UNKNOWN || e.type() == DT_DIR) {
      info = e.info();
      if (!info) return WalkStep::skip;  // vanished
    }
    // Only a folder the directory read reports as DT_DIR is labelled or entered.
    const bool isDir = e.type() == DT_DIR;
    std::string label;
    if (isDir) label = labelFor(app_, name, info);
    const bool match = foldedContains(name, query_) ||
                       (!label.empty() && foldedContains(label, query_));
    const SafePath& dir = paths_.dirOf(e);
    std::optional<SafePath> child;
    if (match) {
      // The check runs before adding, so with a cap of 1000 the 1000th match is kept, and the walk
      // stops with truncated only when a 1001st match turns up.
      if (sink_.count() >= limits_.cap) {
        out.truncated = true;
        return WalkStep::stop;
      }
      if (!info) info = e.info();
      if (!info) return WalkStep::skip;
      // The child path is kept, so the package check below does not build it twice.
      child = dir.joinListed(name);
      if (!child) return WalkStep::skip;
      sink_.add(entryFromInfo(app_, *child, *info));
    }
    // Other volumes are left to the walk, which does not cross into them.
    if (!isDir) return WalkStep::skip;
    // Library is compared by device and inode, so it is not entered whatever path leads to it,
    // though it can still be reported as a match.
    if (library_ && devOf(*info) == library_->first && info->stx_ino == library_->second)
      return WalkStep::skip;
    // Only folders with an extension are asked whether they are packages; a package can still
    // match but is never entered.
    if (!extOf(name).empty() && app_.native) {
      if (!child) child = dir.joinListed(name);
      if (!child || app_.native->IsPackage(child->String())) return WalkStep::skip;
    }
    return WalkStep::descend;
  }

 private:
  App& app_;
  walkPaths paths_;
  const std::string_view query_;
  const bool showHidden_;
  searchSink& sink_;
  const SearchLimits& limits_;
  const FolderHook& hook_;
  const std::shared_ptr<protectedReads> reads_;
  std::optional<std::pair<dev_t, ino_t>> library_;
};

}  // namespace

WalkOutcome walkSearch(App& app, const SafePath& root, std::string_view foldedQuery,
                       bool showHidden, std::stop_token stop, searchSink& sink,
                       const SearchLimits& limits, const FolderHook& hook) {
  struct stat rootSt {};
  // A missing or unreadable root returns a fixed outcome without walking at all.
  if (root.IsZero() || ::stat(root.String().c_str(), &rootSt) != 0) return WalkOutcome{1, false};
  searchVisitor v(app, root, foldedQuery, showHidden, sink, limits, hook);
  WalkOptions opts;
  opts.chunk = limits.chunk;
  // Reading order: a folder's own matches are reported as it is read, then
  // its sub-folders are walked in that order.
  opts.order = WalkOrder::reading;
  // Keeps the walk on the root's volume, which is why visit makes no mount-point check.
  opts.oneDevice = true;
  walkTree(root.String(), v, std::move(stop), opts);
  return v.out;
}

// ---- the service ------------------------------------------------------------------

searchService::searchService(App& app, SearchLimits limits, FolderHook hook)
    : a_(app), limits_(limits), hook_(std::move(hook)) {}

std::expected<SearchStartResult, Err> searchService::start(uint64_t owner,
                                                           const SearchStartArgs& args) {
  auto root = safeDir(a_, args.root);
  if (!root) return std::unexpected(std::move(root.error()));
  std::string_view q = trimSpace(args.query);
  // The query is trimmed first, then must be 1 to searchQueryMax bytes of valid UTF-8 with no NUL.
  if (q.empty() || q.size() > searchQueryMax || !isValidUtf8(q) ||
      q.find('\0') != std::string_view::npos)
    return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "query 는 1~{}바이트", searchQueryMax));
  // Folding happens once here, so the visitor compares each name against an already folded query.
  std::string folded = foldName(q);

  auto run = runs_.start(
      owner, args.root,
      [self = shared_from_this(), root = std::move(*root), folded = std::move(folded),
       hidden = args.showHidden](const std::shared_ptr<activityRun>& run) {
        self->runSearch(run, root, folded, hidden);
      });
  if (!run) return std::unexpected(std::move(run.error()));
  return SearchStartResult{(*run)->id};
}

void searchService::runSearch(const std::shared_ptr<activityRun>& run, const SafePath& root,
                              const std::string& foldedQuery, bool showHidden) {
  using Clock = std::chrono::steady_clock;
  // The same stop token reaches the walker and the throttle's waits, so a cancel ends both.
  std::stop_token stop = run->stop.get_token();
  searchSink sink;
  std::mutex wmu;
  std::condition_variable_any wcv;
  bool walked = false;
  WalkOutcome outcome;
  // The walker captures locals by reference, so the join below must run before this function
  // returns.
  std::jthread walker([&] {
    WalkOutcome o = walkSearch(a_, root, foldedQuery, showHidden, stop, sink, limits_, hook_);
    {
      std::lock_guard lk(wmu);
      outcome = o;
      walked = true;
    }
    wcv.notify_all();
  });

  // The throttle: at most one batch per period. A walk that ends between
  // ticks is answered at once, unless a batch went out less than a period
  // ago.
  const auto period = limits_.period;
  auto tick = Clock::now() + period;
  std::optional<Clock::time_point> lastSend;
  for (;;) {
    bool done;
    {
      std::unique_lock lk(wmu);
      // Wakes on the tick, on the walk's end, or on a stop, whichever comes first.
      if (!walked) wcv.wait_until(lk, stop, tick, [&] { return walked; });
      done = walked;
    }
    if (stop.stop_requested()) break;
    // This waits out the rest of the period before a final send. For example, with a 100 ms
    // period, a walk ending 30 ms after a send waits 70 ms more.
    if (done && lastSend && Clock::now() < *lastSend + period) {
      std::unique_lock lk(wmu);
      // The predicate is never true, so the wait lasts until the deadline or a stop.
      wcv.wait_until(lk, stop, *lastSend + period, [] { return false; });
      if (stop.stop_requested()) break;
    }
    // After the walk ends, what is left goes out one batch per period: with a batch of 200 and 500
    // left, 200, 200 and 100 are sent.
    auto batch = sink.takeBatch(limits_.batch);
    if (!batch.empty()) {
      if (stop.stop_requested()) break;
      emitTo(a_, run->owner, ev::SearchBatch::name, SearchBatchEvent{run->id, std::move(batch)});
      lastSend = Clock::now();
    }
    // Exits only once the walk has ended and the sink is empty; while the walk runs, an empty
    // batch just sets the next tick.
    if (done && sink.left() == 0) break;
    tick = Clock::now() + period;
  }
  // After a stop the walker may still be inside walkTree; joining waits for it to see the token
  // and return.
  walker.join();
  sink.drop();

  SearchDoneEvent doneEv;
  doneEv.searchId = run->id;
  // The total includes entries that a stop kept from being sent.
  doneEv.count = static_cast<int64_t>(sink.count());
  doneEv.cancelled = stop.stop_requested();
  // A cancelled search never reports truncated, even if the cap was reached first.
  doneEv.truncated = outcome.truncated && !doneEv.cancelled;
  doneEv.skippedDirs = outcome.skippedDirs;
  emitTo(a_, run->owner, ev::SearchDone::name, doneEv);
}

void searchService::cancel(std::string_view searchId) { runs_.cancel(searchId); }

void searchService::cancelAll() { runs_.cancelAll(); }

std::size_t searchService::running() { return runs_.running(); }

std::expected<SearchStartResult, Err> searchStartBy(App& app, uint64_t win,
                                                    const SearchStartArgs& args) {
  return app.need<searchService>().start(win, args);
}

// ---- registration -----------------------------------------------------------------

namespace {
Registrar reg([] {
  registerCmd<cmd::SearchStart>(
      [](App& app, const Call& call, SearchStartArgs& a) -> Reply<cmd::SearchStart> {
        return searchStartBy(app, call.Win, a);
      });
  registerCmd<cmd::SearchCancel>(
      [](App& app, const Call&, SearchCancelArgs& a) -> Reply<cmd::SearchCancel> {
        // An empty id is refused here; an id that is unknown goes to cancel unchecked.
        if (a.searchId.empty())
          return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "searchId 가 비었다"));
        app.need<searchService>().cancel(a.searchId);
        return Empty{};
      });
  // Each App gets its own service, and its closer stops any running searches. Returning no text
  // means the hook succeeded.
  setStartHook(HookSlot::search, [](App& app) -> std::optional<std::string> {
    auto svc = std::make_shared<searchService>(app);
    app.setService(svc);
    app.addCloser([svc] { svc->cancelAll(); });
    return std::nullopt;
  });
});
}  // namespace

}  // namespace vl
