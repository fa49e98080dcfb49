#pragma once
// The job manager: the one queue of long file operations (copy, move, move
// to Trash, permanent delete) and the one worker thread that runs them,
// strictly one at a time in submission order. It numbers the jobs, sends
// their progress, asks the page the conflict questions of a running job and
// waits for the answers, cancels, announces each outcome, and tells the
// quick write commands whether a path is busy in a job.
//
// The manager knows nothing about files: the work of a job is a function
// that the submitting unit supplies; it runs on the worker and returns a
// jobReport.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/err.hpp"
#include "core/events.hpp"

namespace vl {

// Failures listed in a report; the rest are only counted.
inline constexpr std::size_t maxListedFailures = 200;
// Least time between two unforced progress events of one job.
inline constexpr std::chrono::milliseconds progressPeriod{100};

// What a job's work hands back.
struct jobReport {
  std::vector<JobResult> results;  // one per source, in request order
  std::vector<PathErr> failures;   // at most maxListedFailures
  int64_t moreFailures = 0;
  std::vector<std::string> changed;  // first-seen order, each once
  std::set<std::string> changedSet;
  std::vector<std::string> created;

  // A failure inside a source's tree; its message is filled when empty.
  void fail(std::string path, Err e);
  // A folder whose contents changed; an empty path is ignored.
  void changedDir(const std::string& dir);
  // One result per source with this status.
  static jobReport allResults(const std::vector<std::string>& srcPaths, std::string_view status);
};

class job;
using jobWork = std::function<jobReport(job&)>;

// What a submitting unit fills in.
struct jobPlan {
  JobKind kind;
  std::string from;                   // shown folder of the first source
  std::optional<std::string> to;      // destination folder (copy and move)
  std::vector<std::string> roots;     // real paths the job works on
  std::vector<std::string> srcPaths;  // shown paths of the sources
  jobWork exec;
  uint64_t owner = 0;                 // window that submitted it
};

class jobManager;

// Fired once; waited on with or without a bound.
class oneShot {
 public:
  void fire();
  bool fired();
  // True when fired before the deadline.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

class job {
 public:
  job(jobManager& m, std::string id, jobPlan plan);

  const std::string& id() const { return id_; }
  JobKind kind() const { return plan_.kind; }
  uint64_t owner() const { return plan_.owner; }
  const std::vector<std::string>& roots() const { return plan_.roots; }
  const std::vector<std::string>& srcPaths() const { return plan_.srcPaths; }

  // Called by the work on the worker (setPart also from a copy watcher).
  void setState(JobState s);
  void setTotals(int64_t items, int64_t bytes);
  void setCurrent(std::string name);
  void addDone(int64_t items, int64_t bytes);
  void setPart(int64_t bytes);
  void emitProgress(bool force);
  // Asks the owner's page which action to take; the answer, or E_CANCELLED
  // when the job is cancelled meanwhile.
  std::expected<ConflictAction, Err> ask(ConflictType type, std::string name, int64_t remaining,
                                         Entry src, Entry dst);
  bool cancelled() const { return stop_.stop_requested(); }
  // The cancellation token, for blocking waits of the work.
  std::stop_token stopToken() const { return stop_.get_token(); }

  // The page's answer to the pending question ("job.resolve").
  std::optional<Err> resolve(std::string_view conflictId, const ConflictAction& action,
                             bool applyToAll);

  // The state of a job that has not finished; none once it has.
  std::optional<JobState> state();
  oneShot& done() { return done_; }

 private:
  friend class jobManager;
  void cancel() { stop_.request_stop(); }
  JobProgressEvent progressLocked(std::chrono::steady_clock::time_point now);

  jobManager& m_;
  const std::string id_;
  jobPlan plan_;  // exec is guarded by mu_ and released at the end
  std::stop_source stop_;
  oneShot done_;

  std::mutex mu_;
  std::condition_variable_any cv_;  // an answer arrived
  JobState state_{"queued"};
  bool finished_ = false;
  int64_t doneItems_ = 0, totalItems_ = 0;
  int64_t doneBytes_ = 0, totalBytes_ = 0, partBytes_ = 0;
  std::string current_;
  std::optional<std::chrono::steady_clock::time_point> runStart_;
  std::chrono::steady_clock::time_point lastEmit_{};
  int64_t conflictSeq_ = 0;
  struct pendingConflict {
    std::string id;
    ConflictType typ;
    std::vector<ConflictAction> allowed;
  };
  std::optional<pendingConflict> pending_;
  std::optional<ConflictAction> reply_;  // the capacity-one reply queue
  std::map<std::string, ConflictAction> applyAll_;
};

// Is x, or one of its lexical parents, the same object (device and inode)
// as root? Links are never followed.
bool withinTree(std::string_view x, std::string_view root);

// The actions allowed for a conflict type, in the order the page shows them.
std::vector<ConflictAction> allowedActions(const ConflictType& type);

class jobManager : public JobRunner {
 public:
  static constexpr const char* serviceName = "jobManager";

  explicit jobManager(App& app);
  ~jobManager() override;
  jobManager(const jobManager&) = delete;
  jobManager& operator=(const jobManager&) = delete;

  std::expected<std::string, Err> submit(jobPlan plan);
  std::shared_ptr<job> lookup(std::string_view id);
  std::optional<Err> cancelJob(std::string_view id);
  // "job.resolve": the answer to a job's pending question.
  std::optional<Err> resolveJob(std::string_view id, std::string_view conflictId,
                                const ConflictAction& action, bool applyToAll);
  bool overlaps(std::string_view target, bool withAncestor);

  int Busy() override;
  int BusyOwned(uint64_t owner) override;
  bool CancelAllAndWait(std::chrono::milliseconds timeout) override;
  bool CancelOwnedAndWait(uint64_t owner, std::chrono::milliseconds timeout) override;

  // Waits for the worker without a bound and joins it (the App's last
  // clean-up step for the manager; the destructor does the same).
  void shutdown();

 private:
  friend class job;
  void workerLoop(std::shared_ptr<oneShot> workerDone);
  void run(const std::shared_ptr<job>& j);
  void finish(const std::shared_ptr<job>& j, jobReport report);
  void finishCancelled(const std::shared_ptr<job>& j);

  App& a_;
  std::mutex mu_;
  uint64_t seq_ = 0;
  std::vector<std::shared_ptr<job>> queue_;
  std::shared_ptr<job> running_;
  std::map<std::string, std::shared_ptr<job>, std::less<>> all_;
  std::shared_ptr<oneShot> workerDone_;  // present exactly while a worker exists
  std::thread worker_;                   // the current or the last worker
  bool closed_ = false;
};

}  // namespace vl
