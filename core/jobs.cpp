/*
 * Runs long file operations one at a time on a single worker thread and reports on them. submit
 * queues a job and starts a worker when none exists; the worker takes jobs in queue order, calls
 * the plan's exec, and hands its report to finish, which counts the results, marks the job
 * finished, sends "job.done" to the owner and a change notice to the other windows, then fires the
 * job's done signal. While it works, a job sends throttled progress events and, through ask and
 * resolve, blocks on the page's answer to a conflict question. The manager's mutex guards the
 * queue, the running job, the job table and the worker handle; each job's own mutex guards its
 * counters, its state, its pending question and its exec.
 */
#include "core/jobs.hpp"

#include <execinfo.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/bridge.hpp"
#include "core/pins.hpp"
#include "core/text.hpp"

namespace vl {

namespace {

using clock = std::chrono::steady_clock;

// Shared by cancelJob and resolveJob for an id absent from the job table; finished jobs stay in
// that table, so only ids never issued miss.
Err jobNotFound(std::string_view id) {
  return errDetail(Code::E_NOT_FOUND, {}, "작업 {} 가 없다", quote(id));
}

// Writes at most 64 frames of the current stack straight to stderr (descriptor 2); used only after
// a job's work has thrown.
void printStack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, 2);
}

// The checks run in this order, so one cancelled result makes the whole job "cancelled". Examples:
// ok 3, failed 1 gives "partial"; ok 0, failed 2 gives "failed"; only skipped results give "done".
DoneState doneStateOf(const JobCounts& c) {
  if (c.cancelled > 0) return "cancelled";
  if (c.failed == 0 && c.notStarted == 0) return "done";
  return c.ok > 0 ? "partial" : "failed";
}

// The lexical parent: the path without its last component.
std::string_view lexicalParent(std::string_view p) {
  // Examples: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

}  // namespace

// ---- reports ---------------------------------------------------------------------

void jobReport::fail(std::string path, Err e) {
  // Once 200 failures are listed, later ones only raise the count.
  if (failures.size() >= maxListedFailures) {
    ++moreFailures;
    return;
  }
  failures.push_back(PathErr{std::move(path), std::move(e.filled())});
}

void jobReport::changedDir(const std::string& dir) {
  // The set drops repeats; the vector keeps the first-seen order.
  if (dir.empty() || !changedSet.insert(dir).second) return;
  changed.push_back(dir);
}

jobReport jobReport::allResults(const std::vector<std::string>& srcPaths,
                                std::string_view status) {
  jobReport r;
  r.results.reserve(srcPaths.size());
  for (const auto& s : srcPaths) r.results.push_back(JobResult{.src = s, .status = status});
  return r;
}

// ---- one-shot signal ---------------------------------------------------------------

void oneShot::fire() {
  {
    // fired_ is set under the lock before the notify, so a waiter that checks the predicate cannot
    // miss the signal.
    std::lock_guard lk(mu_);
    fired_ = true;
  }
  cv_.notify_all();
}

bool oneShot::fired() {
  std::lock_guard lk(mu_);
  return fired_;
}

bool oneShot::waitUntil(clock::time_point deadline) {
  std::unique_lock lk(mu_);
  // The predicate is checked before waiting, so a signal fired earlier returns true at once.
  return cv_.wait_until(lk, deadline, [this] { return fired_; });
}

// ---- free helpers ------------------------------------------------------------------

bool withinTree(std::string_view x, std::string_view root) {
  // Walks from x up through its lexical parents, comparing each existing one with root by device
  // and inode. Example: x "/home/u/a/b" and root "/home/u" check "/home/u/a/b", "/home/u/a", then
  // "/home/u" and match. Components that do not exist are just passed over.
  struct stat rs {};
  if (::lstat(std::string(root).c_str(), &rs) != 0) return false;
  std::string_view cur = x;
  for (;;) {
    struct stat st {};
    if (::lstat(std::string(cur).c_str(), &st) == 0 && st.st_dev == rs.st_dev &&
        st.st_ino == rs.st_ino)
      return true;
    if (cur == "/" || cur == "." || cur.empty()) return false;
    cur = lexicalParent(cur);
  }
}

// Every type other than "dir-dir" and "mismatch" gets the replace list.
std::vector<ConflictAction> allowedActions(const ConflictType& type) {
  if (type == "dir-dir") return {"merge", "skip", "keepBoth"};
  if (type == "mismatch") return {"skip", "keepBoth"};
  return {"replace", "skip", "keepBoth"};  // file-file, pkg-pkg
}

// ---- job -----------------------------------------------------------------------------

job::job(jobManager& m, std::string id, jobPlan plan)
    : m_(m), id_(std::move(id)), plan_(std::move(plan)) {}

std::optional<JobState> job::state() {
  std::lock_guard lk(mu_);
  if (finished_) return std::nullopt;
  return state_;
}

void job::setState(JobState s) {
  {
    std::lock_guard lk(mu_);
    // The start is taken only on the first "running", so returning from "waiting" does not restart
    // the rate measurement.
    if (s == "running" && !runStart_) runStart_ = clock::now();
    state_ = std::move(s);
  }
  emitProgress(true);
}

void job::setTotals(int64_t items, int64_t bytes) {
  std::lock_guard lk(mu_);
  totalItems_ = items;
  totalBytes_ = bytes;
}

void job::setCurrent(std::string name) {
  std::lock_guard lk(mu_);
  current_ = std::move(name);
}

void job::addDone(int64_t items, int64_t bytes) {
  {
    std::lock_guard lk(mu_);
    doneItems_ += items;
    doneBytes_ += bytes;
    // The partial bytes of the item just finished are now part of doneBytes_, so they are dropped
    // to avoid counting them twice.
    partBytes_ = 0;
  }
  emitProgress(false);
}

void job::setPart(int64_t bytes) {
  {
    std::lock_guard lk(mu_);
    partBytes_ = bytes;
  }
  emitProgress(false);
}

// Expects mu_ held. Example: total 1000, done 400, 2000 ms since the start: 200 bytes per second,
// ETA (600 + 199) / 200 = 3 seconds, rounded up. With no totals set, done is clamped to 0.
JobProgressEvent job::progressLocked(clock::time_point now) {
  int64_t done = std::min(totalBytes_, doneBytes_ + partBytes_);
  int64_t perSec = 0, eta = 0;
  if (runStart_) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *runStart_).count();
    if (ms > 0) perSec = done * 1000 / ms;
    if (perSec > 0 && done < totalBytes_) eta = (totalBytes_ - done + perSec - 1) / perSec;
  }
  return JobProgressEvent{.jobId = id_,
                          .kind = plan_.kind,
                          .state = state_,
                          .from = plan_.from,
                          .to = plan_.to,
                          .doneItems = std::min(doneItems_, totalItems_),
                          .totalItems = totalItems_,
                          .doneBytes = done,
                          .totalBytes = totalBytes_,
                          .current = current_,
                          .bytesPerSec = perSec,
                          .etaSec = eta};
}

void job::emitProgress(bool force) {
  JobProgressEvent ev;
  {
    std::lock_guard lk(mu_);
    auto now = clock::now();
    // Unforced events closer than progressPeriod to the last event of any kind are dropped; forced
    // ones always go and reset the clock.
    if (!force && now - lastEmit_ < progressPeriod) return;
    lastEmit_ = now;
    ev = progressLocked(now);
  }
  // The event is sent after the lock is released.
  emitTo(m_.a_, plan_.owner, ev::JobProgress::name, ev);
}

std::expected<ConflictAction, Err> job::ask(ConflictType type, std::string name,
                                            int64_t remaining, Entry src, Entry dst) {
  // A cancelled job has nothing left to ask about.
  if (cancelled()) return std::unexpected(errCode(Code::E_CANCELLED));
  std::vector<ConflictAction> allowed = allowedActions(type);
  JobConflictEvent ev;
  JobState before;
  {
    std::lock_guard lk(mu_);
    // An answer given with "apply to all" for this type is returned without asking the page.
    if (auto it = applyAll_.find(type.str()); it != applyAll_.end() &&
                                              std::find(allowed.begin(), allowed.end(),
                                                        it->second) != allowed.end())
      return it->second;
    // Question ids run "c1", "c2", … per job. The old reply is cleared and the state is saved, to
    // be restored once the question is answered.
    ev.conflictId = "c" + std::to_string(++conflictSeq_);
    pending_ = pendingConflict{ev.conflictId, type, allowed};
    reply_.reset();
    before = state_;
    state_ = "waiting";
  }
  ev.jobId = id_;
  ev.type = std::move(type);
  ev.name = std::move(name);
  ev.src = std::move(src);
  ev.dst = std::move(dst);
  ev.allowed = std::move(allowed);
  ev.remaining = std::max<int64_t>(remaining, 0);
  emitTo(m_.a_, plan_.owner, ev::JobConflict::name, ev);
  emitProgress(true);

  std::optional<ConflictAction> answer;
  {
    std::unique_lock lk(mu_);
    // Wakes on a reply or on a stop request; on cancellation reply_ stays empty and the call
    // returns E_CANCELLED.
    cv_.wait(lk, stop_.get_token(), [this] { return reply_.has_value(); });
    // Clears the question only if it is still this one; resolve has already cleared it when it
    // answered.
    if (pending_ && pending_->id == ev.conflictId) pending_.reset();
    state_ = before;
    answer = std::exchange(reply_, std::nullopt);
  }
  if (!answer) return std::unexpected(errCode(Code::E_CANCELLED));
  emitProgress(true);
  return *answer;
}

std::optional<Err> job::resolve(std::string_view conflictId, const ConflictAction& action,
                                bool applyToAll) {
  {
    std::lock_guard lk(mu_);
    // An answer to a question no longer pending (already answered, or dropped by cancellation) is
    // refused as stale.
    if (!pending_ || pending_->id != conflictId)
      return errDetail(Code::E_STALE, {}, "기다리는 충돌 {} 가 없다", quote(conflictId));
    const auto& allowed = pending_->allowed;
    if (std::find(allowed.begin(), allowed.end(), action) == allowed.end())
      return errDetail(Code::E_INVALID_ARG, {}, "{} 충돌에 {} 는 허용되지 않는다",
                       pending_->typ.str(), action.str());
    if (applyToAll) applyAll_[pending_->typ.str()] = action;
    pending_.reset();
    reply_ = action;
  }
  // The waiting ask wakes only after the lock is released.
  cv_.notify_all();
  return std::nullopt;
}

// ---- manager ---------------------------------------------------------------------------

jobManager::jobManager(App& app) : a_(app) {}

jobManager::~jobManager() { shutdown(); }

std::expected<std::string, Err> jobManager::submit(jobPlan plan) {
  std::shared_ptr<job> j;
  bool announce = false;
  std::thread previous;
  {
    std::lock_guard lk(mu_);
    // closed_ is set by CancelAllAndWait and shutdown and never cleared, so no job is accepted
    // after either.
    if (closed_) return std::unexpected(errDetail(Code::E_CANCELLED, {}, "앱이 끝나는 중이다"));
    // Ids are "j1", "j2", … and are never reused.
    std::string id = "j" + std::to_string(++seq_);
    j = std::make_shared<job>(*this, id, std::move(plan));
    all_.emplace(id, j);
    queue_.push_back(j);
    // A job that must wait behind another gets an immediate "queued" progress event.
    announce = running_ || queue_.size() > 1;
    if (!workerDone_) {
      // Started under the lock so that a concurrent shutdown always finds
      // the thread it has to join; it waits for the lock before it looks
      // at the queue.
      auto wd = std::make_shared<oneShot>();
      try {
        std::thread t([this, wd] { workerLoop(wd); });
        previous = std::exchange(worker_, std::move(t));
        workerDone_ = wd;
      } catch (const std::system_error& ex) {
        queue_.pop_back();
        return std::unexpected(errDetail(Code::E_IO, {}, "작업 스레드: {}", ex.what()));
      }
    }
  }
  // The last worker has already let go of the queue; it only has to return.
  if (previous.joinable()) previous.join();
  if (announce) j->emitProgress(true);
  return j->id();
}

std::shared_ptr<job> jobManager::lookup(std::string_view id) {
  std::lock_guard lk(mu_);
  auto it = all_.find(id);
  return it == all_.end() ? nullptr : it->second;
}

// A queued job is taken out and finished as cancelled here; a running one only gets its stop
// requested and is ended by its work. A finished job is still found and gives no error.
std::optional<Err> jobManager::cancelJob(std::string_view id) {
  std::shared_ptr<job> j;
  bool dequeued = false;
  {
    std::lock_guard lk(mu_);
    auto it = all_.find(id);
    if (it == all_.end()) return jobNotFound(id);
    j = it->second;
    if (auto q = std::find(queue_.begin(), queue_.end(), j); q != queue_.end()) {
      queue_.erase(q);
      dequeued = true;
    }
  }
  j->cancel();
  if (dequeued) finishCancelled(j);
  return std::nullopt;
}

std::optional<Err> jobManager::resolveJob(std::string_view id, std::string_view conflictId,
                                          const ConflictAction& action, bool applyToAll) {
  auto j = lookup(id);
  if (!j) return jobNotFound(id);
  return j->resolve(conflictId, action, applyToAll);
}

// The job list is copied under the lock and the file system checks run outside it. With
// withAncestor, a target that contains a job root also counts.
bool jobManager::overlaps(std::string_view target, bool withAncestor) {
  std::vector<std::shared_ptr<job>> jobs;
  {
    std::lock_guard lk(mu_);
    jobs = queue_;
    if (running_) jobs.push_back(running_);
  }
  for (const auto& j : jobs)
    for (const auto& root : j->roots()) {
      if (withinTree(target, root)) return true;
      if (withAncestor && withinTree(root, target)) return true;
    }
  return false;
}

int jobManager::Busy() {
  std::lock_guard lk(mu_);
  return static_cast<int>(queue_.size()) + (running_ ? 1 : 0);
}

int jobManager::BusyOwned(uint64_t owner) {
  std::lock_guard lk(mu_);
  int n = static_cast<int>(
      std::count_if(queue_.begin(), queue_.end(), [&](auto& j) { return j->owner() == owner; }));
  return n + (running_ && running_->owner() == owner ? 1 : 0);
}

// Queued jobs stay in the queue; the worker finishes each as cancelled through run's first check.
// With no worker there is nothing to wait for.
bool jobManager::CancelAllAndWait(std::chrono::milliseconds timeout) {
  auto deadline = clock::now() + timeout;
  std::shared_ptr<oneShot> wd;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    for (auto& j : queue_) j->cancel();
    if (running_) running_->cancel();
    wd = workerDone_;
  }
  if (!wd) return true;
  return wd->waitUntil(deadline);
}

// Owner 0 matches no window and returns at once. Removed queued jobs are finished as cancelled on
// the calling thread; only the running job is waited for.
bool jobManager::CancelOwnedAndWait(uint64_t owner, std::chrono::milliseconds timeout) {
  if (owner == 0) return true;
  std::vector<std::shared_ptr<job>> removed;
  std::shared_ptr<job> run;
  {
    std::lock_guard lk(mu_);
    // stable_partition keeps other owners' jobs in their order.
    auto keep = std::stable_partition(queue_.begin(), queue_.end(),
                                      [&](auto& j) { return j->owner() != owner; });
    removed.assign(keep, queue_.end());
    queue_.erase(keep, queue_.end());
    if (running_ && running_->owner() == owner) run = running_;
  }
  for (auto& j : removed) {
    j->cancel();
    finishCancelled(j);
  }
  auto deadline = clock::now() + timeout;
  if (run) {
    run->cancel();
    if (!run->done().waitUntil(deadline)) return false;
  }
  return true;
}

void jobManager::shutdown() {
  std::thread t;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    for (auto& j : queue_) j->cancel();
    if (running_) running_->cancel();
    // Moving the handle out makes a second call find nothing to join.
    t = std::move(worker_);
  }
  if (t.joinable()) t.join();
}

// The empty check and the clearing of workerDone_ happen under the same lock that submit holds, so
// submit either sees this worker still taking jobs or starts a new one.
void jobManager::workerLoop(std::shared_ptr<oneShot> workerDone) {
  for (;;) {
    std::shared_ptr<job> j;
    {
      std::lock_guard lk(mu_);
      if (queue_.empty()) {
        running_.reset();
        workerDone_.reset();
        break;
      }
      j = queue_.front();
      queue_.erase(queue_.begin());
      running_ = j;
    }
    run(j);
    std::lock_guard lk(mu_);
    // finish has usually cleared running_ already; this covers the cancelled-while-queued path
    // too.
    running_.reset();
  }
  workerDone->fire();
}

void jobManager::run(const std::shared_ptr<job>& j) {
  // Cancelled while it waited (cancel everything leaves the queue in place).
  if (j->cancelled()) return finishCancelled(j);
  jobWork work;
  {
    // exec is copied under the job's lock because finish sets it to null.
    std::lock_guard lk(j->mu_);
    work = j->plan_.exec;
  }
  jobReport report;
  try {
    report = work(*j);
  } catch (const std::exception& ex) {
    // A fault of the code, not a failure of the file system: the job ends
    // "failed" and the application goes on.
    fmt::print(stderr, "[vostrel] 작업 {} 패닉: {}\n", j->id(), ex.what());
    printStack();
    // A thrown exception marks every source "failed" with an E_IO panic error.
    report = jobReport::allResults(j->srcPaths(), "failed");
    for (auto& r : report.results)
      r.error = errDetail(Code::E_IO, r.src, "panic: {}", ex.what());
  } catch (...) {
    fmt::print(stderr, "[vostrel] 작업 {} 패닉: {}\n", j->id(), "unknown");
    printStack();
    report = jobReport::allResults(j->srcPaths(), "failed");
    for (auto& r : report.results) r.error = errDetail(Code::E_IO, r.src, "panic: unknown");
  }
  finish(j, std::move(report));
}

void jobManager::finishCancelled(const std::shared_ptr<job>& j) {
  finish(j, jobReport::allResults(j->srcPaths(), "cancelled"));
}

void jobManager::finish(const std::shared_ptr<job>& j, jobReport report) {
  JobCounts counts;
  for (const auto& r : report.results) {
    const auto& s = r.status;
    if (s == "ok") ++counts.ok;
    else if (s == "skipped") ++counts.skipped;
    else if (s == "failed") ++counts.failed;
    else if (s == "cancelled") ++counts.cancelled;
    else ++counts.notStarted;
  }
  {
    std::lock_guard lk(j->mu_);
    // Only the first finish of a job sends events; a later call returns here.
    if (j->finished_) return;
    j->finished_ = true;
    j->pending_.reset();
    j->plan_.exec = nullptr;  // whatever the work holds goes now
  }
  {
    // A finished job no longer runs: from its "job.done" on, its paths are
    // free and it is not counted among the unfinished jobs.
    std::lock_guard lk(mu_);
    if (running_ == j) running_.reset();
  }
  if (j->kind() == "move") {
    std::vector<PinMove> moves;
    for (const auto& r : report.results)
      if (r.status == "ok" && !r.dst.empty()) moves.emplace_back(r.src, r.dst);
    if (!moves.empty()) followPins(a_, moves);
  }
  JobDoneEvent done{.jobId = j->id(),
                    .kind = j->kind(),
                    .state = doneStateOf(counts),
                    .counts = counts,
                    .results = std::move(report.results),
                    .failures = std::move(report.failures),
                    .moreFailures = report.moreFailures,
                    .changedDirs = report.changed,
                    .created = std::move(report.created),
                    .undoable = false};
  // The owner gets the full outcome; other windows get only the changed folders.
  emitTo(a_, j->owner(), ev::JobDone::name, done);
  emitOthers(a_, j->owner(), ev::FsChanged::name,
             FsChangedEvent{.dirs = std::move(report.changed), .kind = j->kind().str()});
  // Fired last, so a waiter in CancelOwnedAndWait resumes only after both events are sent.
  j->done().fire();
}

}  // namespace vl
