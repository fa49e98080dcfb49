/*
 * Moves items to the trash and deletes them permanently, each as a job submitted to the
 * jobManager. Trashing validates the refs at once, then the job rechecks each item's path and
 * identity before handing it to the native Trash call. Permanent deletion takes two calls:
 * opsDeletePrepare scans every item into a deleteTally and stores the tallies under a token with
 * an expiry, and opsDeleteCommitBy consumes that token, rechecks and rescans each item, and
 * submits a job that rechecks once more before removeTree removes it bottom up from held
 * descriptors. Folders on another device are never scanned into or removed, and whatever a failed
 * removal leaves behind is listed in the job report.
 */
#include "core/remove.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "core/app.hpp"
#include "core/entry.hpp"
#include "core/faults.hpp"
#include "core/jobs.hpp"
#include "core/native.hpp"
#include "core/tempnames.hpp"
#include "core/walker.hpp"

namespace vl {

namespace {

// Detail given with E_UNSUPPORTED whenever a folder sits on a different device from the item, or a
// test fault marks it as a mount.
constexpr std::string_view kMountDetail = "마운트 지점을 지나는 삭제는 하지 않는다";

// Any error number becomes E_PERMISSION with that number's text, so an ENOENT from an access check
// is reported the same way.
Err accessErr(int no, std::string path) {
  return errDetail(Code::E_PERMISSION, std::move(path), "{}", errnoText(no));
}

// Closes a descriptor on every way out.
struct fdGuard {
  int fd = -1;
  ~fdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

// Counts one item of a tree being scanned and refuses what must not go.
// `canWrite` checks write and search access to a folder before it is read.
template <class CanWrite>
std::optional<Err> tallyOne(const StatInfo& info, const std::string& display,
                            std::string_view name, bool top, dev_t dev, faultSet& faults,
                            deleteTally& t, CanWrite canWrite) {
  // Immutable items are refused before the type is looked at, so a locked link or file also fails
  // the whole scan.
  if (isImmutable(info)) return errCode(Code::E_LOCKED, display);
  if (S_ISLNK(info.stx_mode)) {
    ++t.counts.links;
    return std::nullopt;
  }
  // Only regular files add bytes; devices, sockets and the like count as files of no size.
  if (!S_ISDIR(info.stx_mode)) {
    ++t.counts.files;
    if (S_ISREG(info.stx_mode)) t.bytes += int64_t(info.stx_size);
    return std::nullopt;
  }
  ++t.counts.dirs;
  // The top item is compared with its own device, so it never fails this test, and fakeMount is
  // only consulted for nested entries.
  if (devOf(info) != dev || (!top && faults.fakeMount(name)))
    return errDetail(Code::E_UNSUPPORTED, display, "{}", kMountDetail);
  // Only folders get the access check, since emptying them needs write and search permission on
  // them.
  if (int no = canWrite(); no != 0) return accessErr(no, display);
  return std::nullopt;
}

// Walks below a folder item, passing each entry through tallyOne and stopping at the first
// refusal, while gathering the relative names of regular files for the sample.
class scanVisitor : public WalkVisitor {
 public:
  scanVisitor(const SafePath& item, dev_t dev, faultSet& faults, deleteTally& t,
              std::vector<std::string>& nested)
      : item_(item), dev_(dev), faults_(faults), t_(t), nested_(nested) {}

  WalkStep visit(WalkEntry& e) override {
    // Errors name the shown form: the item's shown path joined with the entry's relative path.
    std::string display = joinPath(item_.Shown(), e.rel);
    const StatInfo* info = e.info();
    if (!info) return fail(toErr(e.infoErr(), display));
    auto err = tallyOne(*info, display, e.name, false, dev_, faults_, t_, [&] {
      std::string name(e.name);
      // The check is made relative to the parent descriptor the walk holds, not through a full
      // path that could be redirected.
      return ::faccessat(e.parentFd, name.c_str(), W_OK | X_OK, 0) == 0 ? 0 : errno;
    });
    if (err) return fail(std::move(*err));
    // Names are the item's name joined with the relative path, e.g. item "photos" and rel
    // "a/b.jpg" give "photos/a/b.jpg"; collecting ends at deleteSampleSize.
    if (S_ISREG(info->stx_mode) && nested_.size() < deleteSampleSize)
      nested_.push_back(joinPath(item_.Name(), e.rel));
    return WalkStep::descend;
  }
  WalkStep failed(const WalkFolder& f, WalkStage, int no) override {
    // An empty rel means the item folder itself could not be opened or read.
    return fail(accessErr(no, f.rel.empty() ? item_.Shown() : joinPath(item_.Shown(), f.rel)));
  }

  // The refusal that stopped the walk; empty when the whole tree passed.
  std::optional<Err> err;

 private:
  WalkStep fail(Err e) {
    err = std::move(e);
    return WalkStep::stop;
  }
  const SafePath& item_;
  dev_t dev_;
  faultSet& faults_;
  deleteTally& t_;
  std::vector<std::string>& nested_;
};

// Removes a folder's contents bottom up beneath the descriptors the walk
// holds. Nothing is followed: a link is an entry like a file and goes
// itself; a folder on another volume is not entered.
class removeVisitor : public WalkVisitor {
 public:
  explicit removeVisitor(dev_t dev) : dev_(dev) {}

  // Non-folders are unlinked as soon as they are seen; folders are only checked for their device
  // here and removed in leave.
  WalkStep visit(WalkEntry& e) override {
    std::string name(e.name);
    if (e.isDir()) {
      const StatInfo* info = e.info();
      if (!info) return note(e.infoErr());
      if (devOf(*info) != dev_) {
        // A folder on another volume is skipped and left in place; this failure carries no error
        // number, so firstNo stays 0.
        if (!first) first = errDetail(Code::E_UNSUPPORTED, {}, "{}", kMountDetail);
        return WalkStep::skip;
      }
      return WalkStep::descend;
    }
    if (::unlinkat(e.parentFd, name.c_str(), 0) != 0) return note(errno);
    return WalkStep::descend;
  }
  // With postOrder, leave comes after a folder's contents, so the folder is already empty unless a
  // child failed, in which case this unlink fails too and only the first failure is kept.
  WalkStep leave(const WalkFolder& f, int, int parentFd) override {
    // Depth 0 is the descriptor removeTree opened as "."; it cannot be unlinked through the walk.
    if (f.depth == 0) return WalkStep::descend;  // the caller removes the top
    std::string name(f.name);
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) return note(errno);
    return WalkStep::descend;
  }
  WalkStep failed(const WalkFolder&, WalkStage, int no) override { return note(no); }

  // The first failure: the error number, or a ready Err.
  std::optional<Err> first;
  // Error number of the first failure, 0 when it was the mount refusal; removeTree turns EPERM
  // here into E_LOCKED.
  int firstNo = 0;

  // Returns skip rather than stop, so removal goes on with everything else after a failure.
  WalkStep note(int no) {
    if (!first) {
      first = toErr(no, {});
      firstNo = no;
    }
    return WalkStep::skip;
  }

 private:
  dev_t dev_;
};

// Records every item left below a tree whose removal failed.
void listLeft(const std::string& real, const std::string& shown, dev_t dev, jobReport& report,
              const Err& err) {
  StatInfo info{};
  if (lstatInfo(real, info) != 0) return;
  if (S_ISDIR(info.stx_mode) && devOf(info) == dev) {
    if (auto fd = openFolderNoLinks(real)) {
      std::vector<std::string> names;
      // On success closedir closes the descriptor; otherwise it is still owned here and closed
      // directly.
      if (DIR* d = ::fdopendir(*fd)) {
        while (auto* de = ::readdir(d)) {
          std::string_view n = de->d_name;
          if (n != "." && n != "..") names.emplace_back(n);
        }
        ::closedir(d);
      } else {
        ::close(*fd);
      }
      // A folder that cannot be opened or is empty falls through to report itself.
      if (!names.empty()) {
        for (const auto& n : names)
          listLeft(joinPath(real, n), joinPath(shown, n), dev, report, err);
        return;
      }
    }
  }
  report.fail(shown, err);
}

// The status string converts to ResultStatus; an error is stored only when given, in its filled()
// form.
void setResult(JobResult& r, std::string_view status, std::optional<Err> err = std::nullopt) {
  r.status = status;
  if (err) r.error = std::move(err->filled());
}

// lstat of the item; it must still be the item with this identity.
std::expected<StatInfo, Err> sameItem(const SafePath& item, std::string_view id) {
  // A missing item fails with its error number; one whose "dev:ino" id differs has been replaced
  // and fails as E_STALE.
  StatInfo info{};
  if (int no = lstatInfo(item.String(), info); no != 0)
    return std::unexpected(toErr(no, item.Shown()));
  if (entryID(info) != id) return std::unexpected(errCode(Code::E_STALE, item.Shown()));
  return info;
}

// A job over the items with the per-item steps the kind needs.
jobPlan removalJob(JobKind kind, uint64_t owner, const std::vector<SafePath>& items) {
  // front() needs at least one item, which validateSources guarantees; the job's origin is the
  // first item's parent, and roots hold real paths while srcPaths hold shown ones.
  jobPlan plan{.kind = std::move(kind), .from = items.front().Dir().Shown(), .owner = owner};
  for (const auto& it : items) {
    plan.srcPaths.push_back(it.Shown());
    plan.roots.push_back(it.String());
  }
  return plan;
}

// The item hook, then whether the job has been cancelled (also while the
// hook held it).
bool reachItem(job& j, faultSet& faults, const SafePath& item) {
  // Checked before the hook so a cancelled job does not run it, and again after because the hook
  // may block until cancellation.
  if (j.cancelled()) return false;
  faults.beforeItem(j.id(), item.Name(), j.stopToken());
  j.setCurrent(std::string(item.Name()));
  return !j.cancelled();
}

// Runs inside the job: a fresh scan must equal the tally recorded at preparation, so any content
// added, removed or resized fails the item; the samples gathered here are discarded.
std::optional<Err> deleteStillSame(const SafePath& item, const delItem& d, faultSet& faults) {
  if (auto info = sameItem(item, d.id); !info) return info.error();
  std::vector<std::string> sample, nested;
  auto t = deleteScan(item, faults, sample, nested);
  if (!t) return t.error();
  if (!(*t == d.tally))
    return errDetail(Code::E_STALE, item.Shown(), "개수·크기가 확인 때와 다르다");
  return std::nullopt;
}

// Progress units for one item, e.g. 3 files, 2 folders (the item counted) and 1 link give 6.
int64_t itemsOf(const deleteTally& t) {
  return t.counts.files + t.counts.dirs + t.counts.links;
}

}  // namespace

// ---- validation -------------------------------------------------------------------------

std::expected<std::vector<refItem>, Err> validateSources(const App& app,
                                                         const std::vector<Ref>& refs) {
  // The count is checked before anything touches the disk.
  if (refs.empty() || refs.size() > maxSources)
    return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "sources 는 1~{} 개", maxSources));
  std::vector<refItem> out;
  out.reserve(refs.size());
  std::set<std::string> seen;
  for (const auto& ref : refs) {
    auto sp = safeSource(app, ref);
    if (!sp) return std::unexpected(sp.error());
    // Duplicates are found by id, so two refs with one id are refused even under different paths.
    if (!seen.insert(ref.id).second)
      return std::unexpected(errDetail(Code::E_INVALID_ARG, ref.path, "같은 원본이 두 번 있다"));
    out.push_back(refItem{std::move(*sp), ref.id});
  }
  return out;
}

std::optional<Err> revalidateItem(const App& app, const SafePath& item, bool protect) {
  // The shown path is resolved again; a different real path now means a parent was repointed, and
  // protect adds the protected-place check.
  auto now = safeItem(app, item.Shown());
  if (!now) return now.error();
  if (now->String() != item.String())
    return errDetail(Code::E_STALE, item.Shown(), "부모 경로가 다른 곳을 가리키게 바뀌었다");
  if (protect && isProtected(app, item)) return errCode(Code::E_PROTECTED, item.Shown());
  return std::nullopt;
}

// ---- trash ----------------------------------------------------------------------------------

std::optional<Err> trashItem(App& app, faultSet& faults, const SafePath& item) {
  StatInfo info{};
  if (int no = lstatInfo(item.String(), info); no != 0) return toErr(no, item.Shown());
  if (isImmutable(info)) return errCode(Code::E_LOCKED, item.Shown());
  // The fault is tried before the native service is looked for, so tests can force a trash failure
  // without a desktop service.
  if (faults.trashFails(item.Name()))
    return errDetail(Code::E_TRASH_UNAVAILABLE, item.Shown(), "결함 주입");
  if (!app.native)
    return errDetail(Code::E_TRASH_UNAVAILABLE, item.Shown(), "데스크톱 서비스가 없다");
  if (auto r = app.native->Trash(item.String()); !r)
    return errDetail(Code::E_TRASH_UNAVAILABLE, item.Shown(), "{}", r.error());
  return std::nullopt;
}

std::expected<std::string, Err> opsTrashBy(App& app, uint64_t owner, const std::vector<Ref>& refs) {
  auto items = validateSources(app, refs);
  if (!items) return std::unexpected(items.error());
  auto& jobs = app.need<jobManager>();
  auto faults = faultsOf(app);
  std::vector<SafePath> paths;
  for (const auto& it : *items) paths.push_back(it.src);
  jobPlan plan = removalJob("trash", owner, paths);
  // app is captured by reference and must outlive the job; faults and the validated items are
  // captured by value.
  plan.exec = [&app, faults, items = std::move(*items)](job& j) {
    // Every result starts as notStarted, so items never reached keep that status.
    jobReport r = jobReport::allResults(j.srcPaths(), "notStarted");
    j.setTotals(int64_t(items.size()), 0);
    j.setState("running");
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& it = items[i];
      auto& res = r.results[i];
      if (!reachItem(j, *faults, it.src)) {
        setResult(res, "cancelled");
        continue;
      }
      // Checks run in order, path, then identity, then the trash call, and the first failure is
      // the item's error.
      std::optional<Err> err = revalidateItem(app, it.src, true);
      if (!err) {
        if (auto same = sameItem(it.src, it.id); !same) err = same.error();
      }
      if (!err) err = trashItem(app, *faults, it.src);
      if (err) {
        setResult(res, "failed", std::move(err));
      } else {
        setResult(res, "ok");
        // Only items trashed successfully mark their parent folder as changed.
        r.changedDir(it.src.Dir().Shown());
      }
      // Failed items count as done too; only cancelled ones are not counted.
      j.addDone(1, 0);
    }
    return r;
  };
  return jobs.submit(std::move(plan));
}

// ---- permanent delete ------------------------------------------------------------------------

std::expected<deleteTally, Err> deleteScan(const SafePath& item, faultSet& faults,
                                           std::vector<std::string>& sample,
                                           std::vector<std::string>& nested) {
  std::string parent = item.Dir().String();
  // Removing the item needs write and search access on its parent.
  if (::access(parent.c_str(), W_OK | X_OK) != 0)
    return std::unexpected(accessErr(errno, item.Dir().Shown()));
  // sample is shared across the items of one preparation and takes top names only while below
  // deleteSampleSize.
  if (sample.size() < deleteSampleSize) sample.emplace_back(item.Name());

  StatInfo info{};
  if (int no = lstatInfo(item.String(), info); no != 0)
    return std::unexpected(toErr(no, item.Shown()));
  deleteTally t;
  dev_t dev = devOf(info);
  auto err = tallyOne(info, item.Shown(), item.Name(), true, dev, faults, t, [&] {
    return ::access(item.String().c_str(), W_OK | X_OK) == 0 ? 0 : errno;
  });
  if (err) return std::unexpected(std::move(*err));
  // A non-folder is finished after counting itself.
  if (!S_ISDIR(info.stx_mode)) return t;

  // The walk starts from the parent opened without following links, entering the item by name.
  auto parentFd = openFolderNoLinks(parent);
  if (!parentFd) return std::unexpected(toErr(parentFd.error(), item.Dir().Shown()));
  fdGuard guard{*parentFd};
  scanVisitor v(item, dev, faults, t, nested);
  walkTreeAt(*parentFd, item.Name(), v, {}, WalkOptions{.oneDevice = true});
  if (v.err) return std::unexpected(std::move(*v.err));
  return t;
}

std::string deleteTokens::put(delToken tok, std::chrono::system_clock::time_point now) {
  std::string text = newTempToken();
  std::lock_guard lk(mu_);
  // Expired tokens are purged on each put, by the caller's clock; take itself does not check
  // expiry.
  std::erase_if(toks_, [&](const auto& kv) { return kv.second.expires < now; });
  toks_.emplace(text, std::move(tok));
  return text;
}

std::optional<delToken> deleteTokens::take(const std::string& token) {
  std::lock_guard lk(mu_);
  auto it = toks_.find(token);
  if (it == toks_.end()) return std::nullopt;
  delToken t = std::move(it->second);
  // Erased on take, so a token works once even when the commit then refuses.
  toks_.erase(it);
  return t;
}

std::expected<OpsDeletePrepareResult, Err> opsDeletePrepare(App& app, const std::vector<Ref>& refs) {
  auto items = validateSources(app, refs);
  if (!items) return std::unexpected(items.error());
  auto& jobs = app.need<jobManager>();
  auto faults = faultsOf(app);
  // Any item already under a running job refuses the whole preparation.
  for (const auto& it : *items)
    if (jobs.overlaps(it.src.String(), true))
      return std::unexpected(errCode(Code::E_BUSY, it.src.Shown()));

  OpsDeletePrepareResult out;
  delToken tok;
  std::vector<std::string> nested;
  for (auto& it : *items) {
    if (auto same = sameItem(it.src, it.id); !same) return std::unexpected(same.error());
    auto t = deleteScan(it.src, *faults, out.sample, nested);
    if (!t) return std::unexpected(t.error());
    out.counts.files += t->counts.files;
    out.counts.dirs += t->counts.dirs;
    out.counts.links += t->counts.links;
    out.bytes += t->bytes;
    tok.items.push_back(delItem{std::move(it.src), std::move(it.id), *t});
  }
  // Top names fill the sample first, in item order, then nested files fill the remaining slots;
  // with a size of 5 and two items, 2 top names and 3 nested names.
  for (const auto& n : nested) {
    if (out.sample.size() >= deleteSampleSize) break;
    out.sample.push_back(n);
  }
  // Time comes from the fault clock so tests can move it; expiresMs is milliseconds since the
  // epoch.
  auto now = faults->now();
  tok.expires = now + deleteTokenLife;
  out.expiresMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(tok.expires.time_since_epoch()).count();
  out.token = app.need<deleteTokens>().put(std::move(tok), now);
  return out;
}

std::expected<std::string, Err> opsDeleteCommitBy(App& app, uint64_t owner,
                                                  const std::string& token) {
  // The token is taken before its expiry is checked, so an expired token is consumed as well.
  auto tok = app.need<deleteTokens>().take(token);
  if (!tok) return std::unexpected(errDetail(Code::E_TOKEN, {}, "토큰이 없거나 이미 썼다"));
  auto faults = faultsOf(app);
  if (faults->now() > tok->expires)
    return std::unexpected(errDetail(Code::E_TOKEN, {}, "토큰이 만료됐다"));
  auto& jobs = app.need<jobManager>();

  // An item gone or replaced since the preparation is left alone; any
  // other change refuses the whole deletion.
  std::vector<std::optional<JobResult>> fixed(tok->items.size());
  std::vector<SafePath> paths;
  for (std::size_t i = 0; i < tok->items.size(); ++i) {
    const auto& d = tok->items[i];
    // A path that now resolves elsewhere, a protected place or a busy item refuses every item.
    if (auto e = revalidateItem(app, d.src, true)) return std::unexpected(*e);
    if (jobs.overlaps(d.src.String(), true))
      return std::unexpected(errCode(Code::E_BUSY, d.src.Shown()));
    // Skipped items stay in paths so job results line up index by index with tok->items.
    paths.push_back(d.src);
    if (auto same = sameItem(d.src, d.id); !same) {
      fixed[i] = JobResult{.src = d.src.Shown(), .status = "skipped", .error = same.error()};
      continue;
    }
    std::vector<std::string> sample, nested;
    auto t = deleteScan(d.src, *faults, sample, nested);
    if (!t) return std::unexpected(t.error());
    // A changed tally refuses the whole deletion, unlike a gone or replaced item.
    if (!(*t == d.tally))
      return std::unexpected(
          errDetail(Code::E_STALE, d.src.Shown(), "개수·크기가 준비 때와 다르다"));
  }

  jobPlan plan = removalJob("delete", owner, paths);
  plan.exec = [&app, faults, items = std::move(tok->items), fixed = std::move(fixed)](job& j) {
    jobReport r = jobReport::allResults(j.srcPaths(), "notStarted");
    int64_t total = 0;
    // Total progress is the sum of itemsOf over all items, skipped ones included, though they
    // never add to done.
    for (const auto& d : items) total += itemsOf(d.tally);
    j.setTotals(total, 0);
    j.setState("running");
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& d = items[i];
      auto& res = r.results[i];
      if (fixed[i]) {
        res = *fixed[i];
        continue;
      }
      if (!reachItem(j, *faults, d.src)) {
        setResult(res, "cancelled");
        continue;
      }
      std::optional<Err> err = revalidateItem(app, d.src, true);
      // Checked again inside the job because time passes between the commit and the job reaching
      // this item.
      if (!err) err = deleteStillSame(d.src, d, *faults);
      if (err) {
        setResult(res, "failed", std::move(err));
        continue;
      }
      // removeTree adds the leftover paths to r itself; its result alone decides ok or failed.
      if (auto e = removeTree(d.src, d.id, r))
        setResult(res, "failed", std::move(e));
      else
        setResult(res, "ok");
      // The parent is marked changed and the planned count added even on failure, since part of
      // the tree may be gone.
      r.changedDir(d.src.Dir().Shown());
      j.addDone(itemsOf(d.tally), 0);
    }
    return r;
  };
  return jobs.submit(std::move(plan));
}

std::optional<Err> removeTree(const SafePath& item, std::string_view id, jobReport& report) {
  // Everything works from the parent's descriptor, and the identity is checked there before
  // anything is removed.
  auto parentFd = openFolderNoLinks(item.Dir().String());
  if (!parentFd) return toErr(parentFd.error(), item.Dir().Shown());
  fdGuard parent{*parentFd};
  std::string name(item.Name());
  StatInfo info{};
  if (int no = lstatInfoAt(parent.fd, name.c_str(), info); no != 0)
    return toErr(no, item.Shown());
  if (entryID(info) != id) return errCode(Code::E_STALE, item.Shown());

  removeVisitor v(devOf(info));
  if (!S_ISDIR(info.stx_mode)) {
    if (::unlinkat(parent.fd, name.c_str(), 0) != 0) v.note(errno);
  } else {
    // The folder is opened once and checked to be the one counted; the walk
    // then starts from that very descriptor, so nothing put in its place by
    // name since is entered.
    int fd = ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      v.note(errno);
    } else {
      fdGuard top{fd};
      StatInfo opened{};
      if (int no = lstatInfoAt(top.fd, ".", opened); no != 0) {
        v.note(no);
      } else if (entryID(opened) != id) {
        return errCode(Code::E_STALE, item.Shown());
      } else {
        walkTreeAt(top.fd, ".", v, {}, WalkOptions{.oneDevice = true, .postOrder = true});
      }
    }
    // The top folder is removed by name after the walk; it fails if anything was left, but only
    // the first failure is kept.
    if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) != 0) v.note(errno);
  }
  if (!v.first) return std::nullopt;

  // The first failure is reported under the item's shown path, EPERM becoming E_LOCKED, and every
  // leftover is listed with that same error.
  Err err = *v.first;
  err.path = item.Shown();
  if (v.firstNo == EPERM) err = errDetail(Code::E_LOCKED, item.Shown(), "{}", errnoText(EPERM));
  listLeft(item.String(), item.Shown(), devOf(info), report, err);
  return err;
}

}  // namespace vl
