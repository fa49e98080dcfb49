#include "core/transfer.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>

#include "core/app.hpp"
#include "core/entry.hpp"
#include "core/faults.hpp"
#include "core/fsprim.hpp"
#include "core/jobs.hpp"
#include "core/listing.hpp"
#include "core/naming.hpp"
#include "core/pathsafe.hpp"
#include "core/remove.hpp"
#include "core/tempnames.hpp"
#include "core/text.hpp"
#include "core/walker.hpp"

namespace vl {

namespace {

constexpr std::string_view kDestChanged = "대상 폴더가 바뀌었다";
constexpr std::string_view kMountDetail = "마운트 지점은 넘지 않는다";
constexpr std::string_view kSpecialDetail = "소켓·FIFO·장치는 복사하지 않는다";
// Files from this size on report their bytes while they are copied.
constexpr int64_t watchFrom = int64_t(1) << 20;
constexpr std::chrono::milliseconds watchPeriod{50};
// Temporary names tried before a placement gives up.
constexpr int tempAttempts = 100;

// ---- small helpers ------------------------------------------------------------------

bool sameObject(const StatInfo& a, const StatInfo& b) {
  return devOf(a) == devOf(b) && a.stx_ino == b.stx_ino;
}

fsErr fromSys(const SysErr& e) { return fsErr{e.no, e.op, {}, {}, std::nullopt, e.injected}; }
fsErr fromErr(Err e) { return fsErr{0, {}, {}, {}, std::move(e), false}; }
// The exclusive step found the name taken.
bool isExists(const fsErr& e) { return e.no == EEXIST; }
bool isCancel(const fsErr& e) { return e.err && e.err->code == Code::E_CANCELLED; }
fsErr cancelErr() { return fromErr(errCode(Code::E_CANCELLED)); }

// The names in a folder (opened without following any link), sorted by
// their bytes; the error number when it cannot be read.
std::expected<std::vector<std::string>, int> listNames(const std::string& real) {
  auto dir = openListedFolder(real);
  if (!dir) return std::unexpected(dir.error());
  DIR* d = dir->get();
  std::vector<std::string> names;
  errno = 0;
  while (dirent* de = ::readdir(d)) {
    std::string_view n = de->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  if (errno != 0) return std::unexpected(errno);
  std::sort(names.begin(), names.end());
  return names;
}

struct tally {
  int64_t items = 0, bytes = 0;
};

// What a subtree contributes to progress, without cancellation or mount
// tests: used for what is skipped or was moved whole.
tally countTree(const std::string& path) {
  StatInfo info{};
  if (lstatInfo(path, info) != 0) return {1, 0};
  if (S_ISREG(info.stx_mode)) return {1, int64_t(info.stx_size)};
  tally t{1, 0};
  if (!S_ISDIR(info.stx_mode)) return t;
  auto names = listNames(path);
  if (!names) return t;
  for (const auto& n : *names) {
    tally c = countTree(joinPath(path, n));
    t.items += c.items;
    t.bytes += c.bytes;
  }
  return t;
}

// ---- the transfer ------------------------------------------------------------------------

struct xferItem {
  SafePath src;
  std::string id;
  int64_t items = 0, bytes = 0;
  bool dstExisted = false;
  bool cross = false;
};

struct movedPair {
  SafePath src;
  std::string id;
  SafePath dst;
  bool dir = false;
};
using moveLedger = std::vector<movedPair>;

struct nodeOutcome {
  ResultStatus status{"ok"};
  SafePath dst;
  std::optional<Err> err;
  bool partial = false;
  bool self = false;
};

// One item placed, or the signal that its fixed name was taken between the
// check and the exclusive step (nothing placed; the caller decides again).
struct made {
  nodeOutcome out;
  bool taken = false;
};

// How a placement picks its final name.
struct picker {
  enum kind_t { fixed, unique, replace } kind = fixed;
  SafePath dst;          // fixed, replace
  SafePath dir;          // unique
  std::string base;      // unique
  bool isDir = false;    // unique
  nameStyle style = stylePlain;
  std::string dstID;     // replace: the item the page agreed to replace
  bool trashed = false;  // replace: it has been dealt with
};

// The exclusive step on one candidate.
using tryOp = std::function<std::optional<fsErr>(const SafePath&)>;

class xfer {
 public:
  xfer(App& app, std::shared_ptr<faultSet> f, bool move, SafePath destDir, dev_t destDev,
       std::vector<xferItem> items)
      : a_(app), f_(std::move(f)), move_(move), destDir_(std::move(destDir)), destDev_(destDev),
        items_(std::move(items)) {}

  jobReport exec(job& j);

 private:
  // ---- top level
  tally countScan(const SafePath& src, const StatInfo& info);
  void countDir(const std::string& path, const StatInfo& info, tally& t);
  bool crossesMount(const StatInfo& parent, const StatInfo& child, std::string_view name) {
    return devOf(child) != devOf(parent) || f_->fakeMount(name);
  }
  std::optional<int64_t> freeSpace();
  std::optional<Err> destStill(const SafePath& dir);
  void top(std::size_t i, xferItem& it);
  std::optional<Err> finishMove(const moveLedger& led);
  Err errOf(const fsErr& e, const SafePath& item, const StatInfo* info);
  nodeOutcome selfFail(const SafePath& item, const fsErr& e, const StatInfo* info);
  nodeOutcome failedSelf(Err e) { return nodeOutcome{"failed", {}, std::move(e), false, true}; }
  void addTree(const SafePath& p) {
    tally t = countTree(p.String());
    j_->addDone(t.items, t.bytes);
  }

  // ---- the walk
  nodeOutcome node(const SafePath& src, const StatInfo& info, const SafePath& dir,
                   moveLedger& led, int depth, int64_t remaining);
  nodeOutcome children(const SafePath& src, const StatInfo& info, const SafePath& dir,
                       moveLedger& led, int depth);
  made make(const SafePath& src, const StatInfo& info, const SafePath& dir, picker& pk,
            moveLedger& led, int depth);
  std::optional<fsErr> moveRename(const SafePath& src, const SafePath& cand);
  made makeLeaf(const SafePath& src, const StatInfo& info, const SafePath& dir, picker& pk,
                moveLedger& led);
  made makeDir(const SafePath& src, const StatInfo& info, picker& pk, moveLedger& led, int depth);
  std::expected<SafePath, fsErr> copyToTemp(const SafePath& src, const StatInfo& info,
                                            const SafePath& dir);
  std::optional<fsErr> copyLeaf(const SafePath& src, const SafePath& tmp, const StatInfo& info);
  std::expected<SafePath, fsErr> placeTemp(const SafePath& tmp, picker& pk);
  std::expected<SafePath, fsErr> place(picker& pk, const tryOp& op);

  // ---- conflicts
  nodeOutcome sameItem(const SafePath& src, const StatInfo& info, const SafePath& dir,
                       moveLedger& led, int depth);
  bool dirName(const SafePath& src, const StatInfo& info) {
    return S_ISDIR(info.stx_mode) && !isPackageDir(a_, src.String());
  }
  nodeOutcome conflict(const SafePath& src, const StatInfo& info, const SafePath& dst,
                       const StatInfo& dstInfo, moveLedger& led, const SafePath& dir, int depth,
                       int64_t remaining);
  nodeOutcome makeDirViaTemp(const SafePath& src, const StatInfo& info, const SafePath& dir,
                             picker& pk, moveLedger& led, int depth);

  App& a_;
  std::shared_ptr<faultSet> f_;
  bool move_;
  SafePath destDir_;
  dev_t destDev_;
  std::vector<xferItem> items_;
  job* j_ = nullptr;
  std::unique_ptr<tempSet> w_;
  jobReport rep_;
  std::optional<Err> abort_;
  // While above 0 every item is copied, even where a rename could move it:
  // the contents of a folder built under a temporary name are thrown away
  // whole when the build fails, so they must never be the sources themselves.
  int copyOnly_ = 0;
};

// ---- the job's work ------------------------------------------------------------------------

jobReport xfer::exec(job& j) {
  j_ = &j;
  rep_ = jobReport::allResults(j.srcPaths(), "notStarted");
  // Declared after the report: it sweeps first whatever way the work ends.
  w_ = newTempSet(a_, f_.get());
  struct sweepAtEnd {
    std::unique_ptr<tempSet>& w;
    ~sweepAtEnd() { w.reset(); }
  } sweep{w_};

  auto endAll = [&](std::string_view from, ResultStatus to, const std::optional<Err>& e) {
    for (auto& r : rep_.results)
      if (r.status == from) {
        r.status = to;
        if (e) r.error = *e;
      }
  };
  j.setState("scanning");
  {
    auto d = safeDir(a_, destDir_.Shown());
    std::optional<Err> e;
    if (!d)
      e = d.error();
    else if (d->String() != destDir_.String())
      e = errDetail(Code::E_STALE, destDir_.Shown(), "{}", kDestChanged);
    if (e) {
      endAll("notStarted", "failed", e->filled());
      return std::move(rep_);
    }
  }

  int64_t items = 0, bytes = 0, crossBytes = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto& it = items_[i];
    auto& res = rep_.results[i];
    if (j.cancelled()) {
      endAll("notStarted", "cancelled", std::nullopt);
      return std::move(rep_);
    }
    auto fail = [&](Err e) {
      res.status = "failed";
      res.error = std::move(e.filled());
    };
    if (auto e = revalidateItem(a_, it.src, move_)) {
      fail(std::move(*e));
      continue;
    }
    StatInfo info{};
    if (int no = lstatInfo(it.src.String(), info); no != 0) {
      fail(toErr(no, it.src.Shown()));
      continue;
    }
    if (entryID(info) != it.id) {
      fail(errCode(Code::E_STALE, it.src.Shown()));
      continue;
    }
    if (S_ISDIR(info.stx_mode) && isSameOrAncestor(it.src, destDir_)) {
      fail(errCode(Code::E_INTO_SELF, it.src.Shown()));
      continue;
    }
    tally t = countScan(it.src, info);
    it.items = t.items;
    it.bytes = t.bytes;
    if (auto dst = destDir_.joinListed(it.src.Name())) {
      StatInfo di{};
      it.dstExisted = lstatInfo(dst->String(), di) == 0;
    }
    items += t.items;
    bytes += t.bytes;
    if (it.cross) crossBytes += t.bytes;
  }
  if (j.cancelled()) {
    endAll("notStarted", "cancelled", std::nullopt);
    return std::move(rep_);
  }
  j.setTotals(items, bytes);

  // Only what crosses volumes is measured against the free space: on the
  // destination's own volume a move is a rename and a copy may be a clone.
  if (crossBytes > 0) {
    if (auto free = freeSpace(); free && *free < crossBytes) {
      endAll("notStarted", "failed",
             errDetail(Code::E_NO_SPACE, destDir_.Shown(), "필요 {}바이트, 여유 {}바이트",
                       crossBytes, *free));
      return std::move(rep_);
    }
  }

  j.setState("running");
  for (std::size_t i = 0; i < items_.size() && !abort_; ++i) {
    auto& res = rep_.results[i];
    if (res.status != "notStarted") continue;
    if (j.cancelled()) {
      res.status = "cancelled";
      continue;
    }
    top(i, items_[i]);
  }
  return std::move(rep_);
}

tally xfer::countScan(const SafePath& src, const StatInfo& info) {
  f_->onScan(j_->id(), src.Name());
  tally t{1, S_ISREG(info.stx_mode) ? int64_t(info.stx_size) : 0};
  if (S_ISDIR(info.stx_mode)) countDir(src.String(), info, t);
  return t;
}

void xfer::countDir(const std::string& path, const StatInfo& info, tally& t) {
  auto names = listNames(path);
  if (!names) return;
  for (const auto& n : *names) {
    if (j_->cancelled()) return;
    f_->onScan(j_->id(), n);
    std::string child = joinPath(path, n);
    StatInfo ci{};
    if (lstatInfo(child, ci) != 0) continue;
    ++t.items;
    if (S_ISREG(ci.stx_mode)) t.bytes += int64_t(ci.stx_size);
    if (S_ISDIR(ci.stx_mode) && !crossesMount(info, ci, n)) countDir(child, ci, t);
  }
}

std::optional<int64_t> xfer::freeSpace() {
  if (auto f = f_->freeBytes()) return *f;
  struct statvfs sv {};
  if (::statvfs(destDir_.String().c_str(), &sv) != 0) return std::nullopt;
  return int64_t(sv.f_bavail) * int64_t(sv.f_frsize);
}

std::optional<Err> xfer::destStill(const SafePath& dir) {
  auto d = safeDir(a_, dir.Shown());
  if (!d) return d.error();
  if (d->String() != dir.String())
    return errDetail(Code::E_STALE, dir.Shown(), "{}", kDestChanged);
  return std::nullopt;
}

void xfer::top(std::size_t i, xferItem& it) {
  auto& res = rep_.results[i];
  f_->beforeItem(j_->id(), it.src.Name(), j_->stopToken());
  if (j_->cancelled()) {
    res.status = "cancelled";
    return;
  }
  auto fail = [&](Err e) {
    res.status = "failed";
    res.error = std::move(e.filled());
  };
  if (auto e = destStill(destDir_)) {
    fail(*e);
    abort_ = std::move(*e);
    return;
  }
  StatInfo info{};
  if (int no = lstatInfo(it.src.String(), info); no != 0) return fail(toErr(no, it.src.Shown()));
  if (entryID(info) != it.id) return fail(errCode(Code::E_STALE, it.src.Shown()));

  int64_t remaining = 0;
  for (std::size_t k = i + 1; k < items_.size(); ++k) remaining += items_[k].dstExisted ? 1 : 0;
  moveLedger led;
  nodeOutcome o = node(it.src, info, destDir_, led, 0, remaining);
  // A cancelled move removes no source: what was copied stays beside it.
  if (move_ && o.status != "cancelled") {
    if (auto e = finishMove(led); e && o.status == "ok") {
      o.status = "failed";
      o.err = std::move(*e);
    }
  }
  res.status = o.status;
  if (o.err) res.error = o.err->filled();
  if (o.status == "failed" && !res.error) res.error = errCode(Code::E_IO, it.src.Shown()).filled();
  bool placed = !o.dst.IsZero();
  if (placed) {
    res.dst = o.dst.Shown();
    res.partial = o.partial;
  }
  if (placed && (o.status == "ok" || o.partial)) {
    rep_.changedDir(destDir_.Shown());
    if (o.status == "ok") rep_.created.push_back(o.dst.Shown());
  }
  if (move_ && (o.status == "ok" || o.partial)) rep_.changedDir(it.src.Dir().Shown());
  if (o.status == "failed" && !abort_) {
    struct stat st {};
    if (::stat(destDir_.String().c_str(), &st) != 0) abort_ = toErr(errno, destDir_.Shown());
  }
}

std::optional<Err> xfer::finishMove(const moveLedger& led) {
  std::optional<Err> first;
  for (const auto& p : led) {
    fsResult<> r;
    if (p.dir) {
      r = rmdirEmpty(p.src);
      // A folder that still holds what was skipped or failed stays.
      if (!r && (r.error().no == ENOTEMPTY || r.error().no == EEXIST || r.error().no == ENOENT))
        continue;
    } else {
      r = unlinkMovedSource(p.src, p.id, p.dst);
    }
    if (r) continue;
    Err e = errOf(r.error(), p.src, nullptr);
    rep_.fail(p.src.Shown(), e);
    if (!first) first = std::move(e);
  }
  return first;
}

Err xfer::errOf(const fsErr& e, const SafePath& item, const StatInfo* info) {
  if (isCancel(e)) return errCode(Code::E_CANCELLED, item.Shown());
  Err out = toErr(e, item.Shown());
  if (out.code == Code::E_PERMISSION && e.no == EPERM) {
    StatInfo own{};
    if (!info && lstatInfo(item.String(), own) == 0) info = &own;
    if (info && isImmutable(*info))
      out = errDetail(Code::E_LOCKED, item.Shown(), "{}", errnoText(EPERM));
  }
  return out;
}

nodeOutcome xfer::selfFail(const SafePath& item, const fsErr& e, const StatInfo* info) {
  if (isCancel(e) || (e.no == ECANCELED && j_->cancelled())) return nodeOutcome{"cancelled"};
  Err x = errOf(e, item, info);
  // A full destination stops the whole job, not only this item.
  if (x.code == Code::E_NO_SPACE && !abort_) abort_ = x;
  return failedSelf(std::move(x));
}

// ---- the walk ----------------------------------------------------------------------------

nodeOutcome xfer::node(const SafePath& src, const StatInfo& info, const SafePath& dir,
                       moveLedger& led, int depth, int64_t remaining) {
  if (j_->cancelled()) return nodeOutcome{"cancelled"};
  if (depth > 0) {
    f_->beforeItem(j_->id(), src.Name(), j_->stopToken());
    if (j_->cancelled()) return nodeOutcome{"cancelled"};
  }
  j_->setCurrent(std::string(src.Name()));
  if (depth > 0) {
    if (auto e = destStill(dir)) {
      addTree(src);
      return failedSelf(std::move(*e));
    }
  }
  // The name came out of a folder listing (or a checked request): it is
  // taken over as it is, whatever bytes it holds.
  auto dst = dir.joinListed(src.Name());
  if (!dst) return failedSelf(errCode(Code::E_NAME_INVALID, joinPath(dir.Shown(), src.Name())));
  StatInfo di{};
  if (lstatInfo(dst->String(), di) != 0) {
    picker pk{.kind = picker::fixed, .dst = *dst};
    made m = make(src, info, dir, pk, led, depth);
    if (!m.taken) return m.out;
    // Someone took the name meanwhile: decide again on what is there now.
    if (int no = lstatInfo(dst->String(), di); no != 0)
      return selfFail(src, fsErr{no, "lstat", dst->String(), {}, std::nullopt, false}, &info);
  }
  if (sameObject(di, info)) return sameItem(src, info, dir, led, depth);
  return conflict(src, info, *dst, di, led, dir, depth, remaining);
}

nodeOutcome xfer::children(const SafePath& src, const StatInfo& info, const SafePath& dir,
                           moveLedger& led, int depth) {
  nodeOutcome out;
  auto names = listNames(src.String());
  if (!names) {
    Err e = toDirReadErr(names.error(), src.Shown(), a_.TestMode);
    rep_.fail(src.Shown(), e);
    out.status = "failed";
    out.err = std::move(e);
    return out;
  }
  auto mark = [&](const Err& e) {
    if (out.status == "ok") {
      out.status = "failed";
      out.err = e;
    }
  };
  std::vector<bool> there(names->size());
  int64_t later = 0;
  for (std::size_t k = 0; k < names->size(); ++k) {
    StatInfo di{};
    auto d = dir.joinListed((*names)[k]);
    there[k] = d && lstatInfo(d->String(), di) == 0;
    later += there[k] ? 1 : 0;
  }
  for (std::size_t k = 0; k < names->size(); ++k) {
    const std::string& name = (*names)[k];
    if (j_->cancelled()) {
      out.status = "cancelled";
      break;
    }
    if (abort_) {
      mark(*abort_);
      break;
    }
    if (there[k]) --later;
    // Another job's (or an interrupted job's) half-made item: never copied.
    if (name.starts_with(tempMarker)) continue;
    auto child = src.joinListed(name);
    if (!child) {
      Err e = errCode(Code::E_NAME_INVALID, src.Shown() + "/" + name);
      rep_.fail(e.path, e);
      mark(e);
      continue;
    }
    StatInfo ci{};
    if (int no = lstatInfo(child->String(), ci); no != 0) {
      Err e = toErr(no, child->Shown());
      rep_.fail(child->Shown(), e);
      mark(e);
      continue;
    }
    if (S_ISDIR(ci.stx_mode) && crossesMount(info, ci, name)) {
      Err e = errDetail(Code::E_UNSUPPORTED, child->Shown(), "{}", kMountDetail);
      rep_.fail(child->Shown(), e);
      mark(e);
      j_->addDone(1, 0);
      continue;
    }
    nodeOutcome o = node(*child, ci, dir, led, depth, later);
    if (o.status == "failed") {
      Err e = o.err ? *o.err : errCode(Code::E_IO, child->Shown());
      if (o.self && o.err) rep_.fail(child->Shown(), e);
      mark(e);
    } else if (o.status == "cancelled") {
      out.status = "cancelled";
      break;
    }
  }
  return out;
}

made xfer::make(const SafePath& src, const StatInfo& info, const SafePath& dir, picker& pk,
                moveLedger& led, int depth) {
  if (move_ && copyOnly_ == 0 && !f_->crossVolume() && devOf(info) == destDev_) {
    auto r = place(pk, [&](const SafePath& c) { return moveRename(src, c); });
    if (r) {
      addTree(*r);
      return {nodeOutcome{"ok", *r}};
    }
    if (isExists(r.error()) && pk.kind == picker::fixed) return {{}, true};
    if (r.error().no != EXDEV) {
      j_->addDone(1, 0);
      return {selfFail(src, r.error(), &info)};
    }
    // The rename crossed a device after all: copy.
  }
  EntryKind kind = kindOf(info);
  if (kind == "dir") {
    if (pk.kind == picker::replace) return {makeDirViaTemp(src, info, dir, pk, led, depth)};
    return makeDir(src, info, pk, led, depth);
  }
  if (kind == "file" || kind == "link") return makeLeaf(src, info, dir, pk, led);
  j_->addDone(1, 0);
  return {failedSelf(errDetail(Code::E_UNSUPPORTED, src.Shown(), "{}", kSpecialDetail))};
}

std::optional<fsErr> xfer::moveRename(const SafePath& src, const SafePath& cand) {
  if (auto e = f_->writeFault("rename", {src.Name(), cand.Name()})) return fromSys(*e);
  if (f_->renameEXDEV()) return fsErr{EXDEV, "rename", cand.String(), {}, std::nullopt, true};
  if (auto r = renameExcl(src, cand); !r) return r.error();
  return std::nullopt;
}

made xfer::makeLeaf(const SafePath& src, const StatInfo& info, const SafePath& dir, picker& pk,
                    moveLedger& led) {
  int64_t size = S_ISREG(info.stx_mode) ? int64_t(info.stx_size) : 0;
  auto tmp = copyToTemp(src, info, dir);
  if (!tmp) {
    j_->addDone(1, size);
    return {selfFail(src, tmp.error(), &info)};
  }
  auto fin = placeTemp(*tmp, pk);
  if (!fin) {
    w_->drop(*tmp);
    if (isExists(fin.error()) && pk.kind == picker::fixed) {
      j_->setPart(0);
      return {{}, true};
    }
    j_->addDone(1, size);
    return {selfFail(src, fin.error(), &info)};
  }
  j_->addDone(1, size);
  if (move_) led.push_back(movedPair{src, entryID(info), *fin, false});
  return {nodeOutcome{"ok", *fin}};
}

made xfer::makeDir(const SafePath& src, const StatInfo& info, picker& pk, moveLedger& led,
                   int depth) {
  // Owner access until the contents are in; the source's mode comes after.
  mode_t perm = (info.stx_mode & 0777) | 0700;
  auto r = place(pk, [&](const SafePath& c) -> std::optional<fsErr> {
    if (auto e = f_->writeFault("mkdir", {src.Name(), c.Name()})) return fromSys(*e);
    if (auto m = createDir(c, perm); !m) return m.error();
    return std::nullopt;
  });
  if (!r) {
    if (isExists(r.error()) && pk.kind == picker::fixed) return {{}, true};
    j_->addDone(1, 0);
    return {selfFail(src, r.error(), &info)};
  }
  j_->addDone(1, 0);
  StatInfo ni{};
  if (int no = lstatInfo(r->String(), ni); no != 0)
    return {selfFail(src, fsErr{no, "lstat", r->String(), {}, std::nullopt, false}, &info)};
  nodeOutcome c = children(src, info, *r, led, depth + 1);
  if (c.status != "cancelled") (void)copyDirMeta(src, *r, entryID(ni));
  if (move_) led.push_back(movedPair{src, entryID(info), *r, true});
  bool partial = c.status == "failed" || c.status == "cancelled";
  return {nodeOutcome{c.status, *r, c.err, partial, false}};
}

std::expected<SafePath, fsErr> xfer::copyToTemp(const SafePath& src, const StatInfo& info,
                                                const SafePath& dir) {
  for (int attempt = 0; attempt < tempAttempts; ++attempt) {
    auto t = w_->next(dir);
    if (!t) return std::unexpected(fromErr(t.error()));
    auto e = copyLeaf(src, *t, info);
    if (!e) {
      if (auto a = w_->add(*t); !a) return std::unexpected(fromErr(a.error()));
      return *t;
    }
    if (isExists(*e)) continue;
    StatInfo left{};
    if (lstatInfo(t->String(), left) == 0) (void)removeOwnTemp(*t, entryID(left), w_->token());
    return std::unexpected(*e);
  }
  return std::unexpected(
      fromErr(errDetail(Code::E_EXISTS, dir.Shown(), "임시 이름을 고르지 못했다")));
}

std::optional<fsErr> xfer::copyLeaf(const SafePath& src, const SafePath& tmp,
                                    const StatInfo& info) {
  if (auto e = f_->writeFault("copy", {src.Name()})) return fromSys(*e);
  if (j_->cancelled()) return cancelErr();
  auto ctl = newCopyCtl(f_->cancelAtBytes());
  std::jthread watcher;
  if (S_ISREG(info.stx_mode) && int64_t(info.stx_size) >= watchFrom) {
    watcher = std::jthread([this, ctl](std::stop_token st) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lk(mu);
      while (!st.stop_requested()) {
        if (j_->cancelled()) {
          ctl->stop();
          return;
        }
        j_->setPart(ctl->copied());
        cv.wait_for(lk, st, watchPeriod, [] { return false; });
      }
    });
  }
  auto r = copyLeafExcl(src, tmp, !f_->noClone(), ctl.get(), w_->token());
  if (watcher.joinable()) {
    watcher.request_stop();
    watcher.join();
  }
  if (ctl->hitCancelAt()) {
    (void)a_.need<jobManager>().cancelJob(j_->id());
    return cancelErr();
  }
  if (!r) {
    if (r.error().no == ECANCELED || j_->cancelled()) return cancelErr();
    return r.error();
  }
  return std::nullopt;
}

std::expected<SafePath, fsErr> xfer::placeTemp(const SafePath& tmp, picker& pk) {
  StatInfo info{};
  if (int no = lstatInfo(tmp.String(), info); no != 0)
    return std::unexpected(fsErr{no, "lstat", tmp.String(), {}, std::nullopt, false});
  std::string id = entryID(info);
  uint32_t flags = itemFlagsOf(info) & lockFlags;
  // A locked item refuses the rename: it is placed unlocked and locked again.
  if (flags)
    if (auto r = setItemFlags(tmp, id, 0); !r) return std::unexpected(r.error());
  auto fin = place(pk, [&](const SafePath& c) -> std::optional<fsErr> {
    if (auto e = f_->writeFault("rename", {c.Name()})) return fromSys(*e);
    if (auto m = renameExcl(tmp, c); !m) return m.error();
    return std::nullopt;
  });
  if (!fin) return fin;
  w_->forget(tmp);
  if (flags) (void)setItemFlags(*fin, id, flags);
  return fin;
}

std::expected<SafePath, fsErr> xfer::place(picker& pk, const tryOp& op) {
  switch (pk.kind) {
    case picker::fixed:
      if (auto e = op(pk.dst)) return std::unexpected(*e);
      return pk.dst;
    case picker::unique: {
      std::optional<fsErr> last;
      auto r = uniqueName(pk.dir, pk.base, pk.isDir, pk.style,
                          NameTry([&](const SafePath& c) -> std::optional<Err> {
                            last = op(c);
                            if (!last) return std::nullopt;
                            if (last->no == EEXIST) return errCode(Code::E_EXISTS, c.Shown());
                            return toErr(*last, c.Shown());
                          }));
      if (r) return *r;
      // The try's own failure keeps its error number (for the lock test).
      if (last && last->no != EEXIST) return std::unexpected(*last);
      return std::unexpected(fromErr(r.error()));
    }
    case picker::replace:
      if (!pk.trashed) {
        StatInfo info{};
        if (int no = lstatInfo(pk.dst.String(), info); no == 0) {
          // Only the item the page was asked about goes, never one put there since.
          if (entryID(info) != pk.dstID)
            return std::unexpected(fromErr(errCode(Code::E_STALE, pk.dst.Shown())));
          if (auto e = trashItem(a_, *f_, pk.dst)) return std::unexpected(fromErr(*e));
        } else if (no != ENOENT) {
          return std::unexpected(fsErr{no, "lstat", pk.dst.String(), {}, std::nullopt, false});
        }
        pk.trashed = true;
      }
      if (auto e = op(pk.dst)) return std::unexpected(*e);
      return pk.dst;
  }
  return std::unexpected(fromErr(errCode(Code::E_IO)));
}

// ---- conflicts ---------------------------------------------------------------------------

nodeOutcome xfer::sameItem(const SafePath& src, const StatInfo& info, const SafePath& dir,
                           moveLedger& led, int depth) {
  if (move_) {
    addTree(src);
    return nodeOutcome{"skipped"};
  }
  picker pk{.kind = picker::unique,
            .dir = dir,
            .base = std::string(src.Name()),
            .isDir = dirName(src, info),
            .style = styleCopy};
  return make(src, info, dir, pk, led, depth).out;
}

ConflictType classifyConflict(const Entry& s, const Entry& d) {
  if (s.kind == "dir" && d.kind == "dir") return (s.pkg || d.pkg) ? "pkg-pkg" : "dir-dir";
  if ((s.kind == "file" && d.kind == "file") || (s.kind == "link" && d.kind == "link"))
    return "file-file";
  return "mismatch";
}

nodeOutcome xfer::conflict(const SafePath& src, const StatInfo& info, const SafePath& dst,
                           const StatInfo& dstInfo, moveLedger& led, const SafePath& dir,
                           int depth, int64_t remaining) {
  (void)dstInfo;
  auto se = statEntry(a_, src);
  if (!se) return selfFail(src, fsErr{se.error(), "lstat", src.String(), {}, std::nullopt, false}, &info);
  auto de = statEntry(a_, dst);
  if (!de) return selfFail(src, fsErr{de.error(), "lstat", dst.String(), {}, std::nullopt, false}, &info);
  ConflictType type = classifyConflict(*se, *de);
  std::string dstID = de->id;
  auto ans = j_->ask(type, std::string(src.Name()), remaining, std::move(*se), std::move(*de));
  if (!ans) return nodeOutcome{"cancelled"};
  const ConflictAction& a = *ans;
  if (a != "skip") {
    if (auto e = destStill(dir)) {
      if (depth == 0) abort_ = *e;
      addTree(src);
      return failedSelf(std::move(*e));
    }
  }
  if (a == "skip") {
    addTree(src);
    return nodeOutcome{"skipped"};
  }
  if (a == "merge") {
    j_->addDone(1, 0);
    nodeOutcome c = children(src, info, dst, led, depth + 1);
    if (move_ && c.status != "cancelled") led.push_back(movedPair{src, entryID(info), dst, true});
    bool partial = c.status == "failed" || c.status == "cancelled";
    return nodeOutcome{c.status, dst, c.err, partial, false};
  }
  if (a == "keepBoth") {
    picker pk{.kind = picker::unique,
              .dir = dir,
              .base = std::string(src.Name()),
              .isDir = dirName(src, info),
              .style = stylePlain};
    return make(src, info, dir, pk, led, depth).out;
  }
  if (a == "replace") {
    picker pk{.kind = picker::replace, .dst = dst, .dstID = dstID};
    return make(src, info, dir, pk, led, depth).out;
  }
  return nodeOutcome{"failed", {}, errDetail(Code::E_IO, src.Shown(), "알 수 없는 선택 {}", quote(a.str())), false, true};
}

// The path below oldRoot, joined onto newRoot part by part.
std::optional<SafePath> rebase(const SafePath& p, const SafePath& oldRoot,
                               const SafePath& newRoot) {
  const std::string prefix = oldRoot.String() + "/";
  if (!p.String().starts_with(prefix)) return std::nullopt;
  std::string_view rest = std::string_view(p.String()).substr(prefix.size());
  SafePath out = newRoot;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    auto next = out.joinListed(part);
    if (!next) return std::nullopt;
    out = std::move(*next);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  return out;
}

nodeOutcome xfer::makeDirViaTemp(const SafePath& src, const StatInfo& info, const SafePath& dir,
                                 picker& pk, moveLedger& led, int depth) {
  SafePath tmp;
  std::optional<fsErr> last;
  for (int attempt = 0; attempt < tempAttempts; ++attempt) {
    auto t = w_->next(dir);
    if (!t) return failedSelf(t.error());
    last.reset();
    if (auto e = f_->writeFault("mkdir", {src.Name(), t->Name()}))
      last = fromSys(*e);
    else if (auto m = createDir(*t, 0700); !m)
      last = m.error();
    if (!last) {
      tmp = *t;
      break;
    }
    if (last->no != EEXIST) break;
  }
  if (tmp.IsZero()) {
    j_->addDone(1, 0);
    return selfFail(src, *last, &info);
  }
  if (auto a = w_->add(tmp); !a) return selfFail(src, fromErr(a.error()), &info);
  StatInfo ti{};
  if (int no = lstatInfo(tmp.String(), ti); no != 0) {
    w_->drop(tmp);
    return selfFail(src, fsErr{no, "lstat", tmp.String(), {}, std::nullopt, false}, &info);
  }
  j_->addDone(1, 0);
  moveLedger priv;
  ++copyOnly_;
  nodeOutcome c = children(src, info, tmp, priv, depth + 1);
  --copyOnly_;
  if (c.status != "ok") {
    // The half-built copy goes; the existing item was never touched.
    w_->drop(tmp);
    return nodeOutcome{c.status, {}, c.err, false, false};
  }
  (void)copyDirMeta(src, tmp, entryID(ti));
  auto fin = placeTemp(tmp, pk);
  if (!fin) {
    w_->drop(tmp);
    return selfFail(src, fin.error(), &info);
  }
  if (move_) {
    for (auto& p : priv) {
      auto moved = rebase(p.dst, tmp, *fin);
      if (!moved) continue;  // its source stays
      led.push_back(movedPair{p.src, p.id, *moved, p.dir});
    }
    led.push_back(movedPair{src, entryID(info), *fin, true});
  }
  return nodeOutcome{"ok", *fin};
}

}  // namespace

// ---- the command ---------------------------------------------------------------------------

std::expected<OpsTransferResult, Err> opsTransferBy(App& app, uint64_t owner,
                                                    const TransferMode& mode,
                                                    const std::vector<Ref>& sources,
                                                    const std::string& destDir) {
  if (sources.empty() || sources.size() > maxSources)
    return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "sources 는 1~{} 개", maxSources));
  auto dest = safeDir(app, destDir);
  if (!dest) return std::unexpected(dest.error());
  struct stat ds {};
  if (::stat(dest->String().c_str(), &ds) != 0) return std::unexpected(toErr(errno, destDir));
  auto faults = faultsOf(app);
  bool forceCross = faults->crossVolume();

  std::vector<xferItem> items;
  items.reserve(sources.size());
  std::set<std::string> seen;
  std::vector<bool> isDir;
  bool anyCross = false;
  for (const auto& ref : sources) {
    auto sp = safeRef(app, ref);
    if (!sp) return std::unexpected(sp.error());
    StatInfo info{};
    if (int no = lstatInfo(sp->String(), info); no != 0) return std::unexpected(toErr(no, ref.path));
    std::string id = entryID(info);
    if (!seen.insert(id).second)
      return std::unexpected(errDetail(Code::E_INVALID_ARG, ref.path, "같은 원본이 두 번 있다"));
    bool cross = forceCross || devOf(info) != ds.st_dev;
    anyCross = anyCross || cross;
    isDir.push_back(S_ISDIR(info.stx_mode));
    items.push_back(xferItem{.src = std::move(*sp), .id = std::move(id), .cross = cross});
  }
  bool move = mode == "move" || (mode == "auto" && !anyCross);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& src = items[i].src;
    if (move && isProtected(app, src)) return std::unexpected(errCode(Code::E_PROTECTED, src.Shown()));
    // Into itself the walk would never end: refused for a copy too.
    if (isDir[i] && isSameOrAncestor(src, *dest))
      return std::unexpected(errCode(Code::E_INTO_SELF, src.Shown()));
  }

  jobPlan plan{.kind = move ? "move" : "copy",
               .from = items.front().src.Dir().Shown(),
               .to = dest->Shown(),
               .owner = owner};
  for (const auto& it : items) {
    plan.srcPaths.push_back(it.src.Shown());
    plan.roots.push_back(it.src.String());
    if (auto d = dest->Join(it.src.Name())) plan.roots.push_back(d->String());
  }
  auto x = std::make_shared<xfer>(app, faults, move, *dest, ds.st_dev, std::move(items));
  plan.exec = [x](job& j) { return x->exec(j); };
  auto id = app.need<jobManager>().submit(std::move(plan));
  if (!id) return std::unexpected(id.error());
  return OpsTransferResult{.jobId = *id, .mode = move ? "move" : "copy"};
}

}  // namespace vl
