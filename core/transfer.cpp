/*
 * Runs a copy or move as a queued job. opsTransferBy checks the request, resolves each source to
 * an xferItem carrying the entry's identity and whether it crosses volumes, picks the mode, and
 * submits a job whose exec runs a shared xfer. exec checks the destination again, rescans every
 * source against its recorded identity, sets progress totals, tests free space for crossing bytes,
 * then hands each still-pending item to top. top walks it with node, lets finishMove remove moved
 * sources from the ledger, and writes the outcome into rep_; abort_ halts every item after it.
 */
#include "core/transfer.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <set>
#include <utility>

#include "core/listing.hpp"
#include "core/remove.hpp"
#include "core/text.hpp"
#include "core/transfer_job.hpp"

namespace vl {

namespace xferwork {

// ---- the job's work ------------------------------------------------------------------------

jobReport xfer::exec(job& j) {
  j_ = &j;
  // Results are indexed like items_, so rep_.results[i] always belongs to items_[i]; only results
  // still at "notStarted" are touched later by endAll or the run loop.
  rep_ = jobReport::allResults(j.srcPaths(), "notStarted");
  // Declared after the report: it sweeps first whatever way the work ends.
  w_ = newTempSet(a_, f_.get());
  struct sweepAtEnd {
    std::unique_ptr<tempSet>& w;
    ~sweepAtEnd() { w.reset(); }
  } sweep{w_};

  // Only results still at `from` change; settled ones keep their status, so a cancel after two
  // failures leaves those two failed.
  auto endAll = [&](std::string_view from, ResultStatus to, const std::optional<Err>& e) {
    for (auto& r : rep_.results)
      if (r.status == from) {
        r.status = to;
        if (e) r.error = *e;
      }
  };
  j.setState("scanning");
  {
    // The shown path is resolved afresh; a real path differing from the one fixed by the command,
    // say because a folder on the way became a link, fails every item with E_STALE before any
    // scan.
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

  // crossBytes sums only items flagged `cross`, the part checked against free space below.
  int64_t items = 0, bytes = 0, crossBytes = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto& it = items_[i];
    auto& res = rep_.results[i];
    // Items after this one are still "notStarted", so endAll marks them cancelled; earlier
    // failures stay failed.
    if (j.cancelled()) {
      endAll("notStarted", "cancelled", std::nullopt);
      return std::move(rep_);
    }
    auto fail = [&](Err e) {
      res.status = "failed";
      res.error = std::move(e.filled());
    };
    // The command's checks are repeated because the job may start much later; an entry whose
    // identity changed meanwhile is stale and left alone.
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
    tally t = countScan(it.src);
    it.items = t.items;
    it.bytes = t.bytes;
    // Whether the destination already had this name at scan time; top counts these for later
    // items. When the name cannot be joined it stays false.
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
  // Totals are set only once every source is counted, so progress never shows a partial sum.
  j.setTotals(items, bytes);

  // Only what crosses volumes is measured against the free space: on the
  // destination's own volume a move is a rename and a copy may be a clone.
  if (crossBytes > 0) {
    // Unknown free space lets the job go on. For 3 GiB crossing with 2 GiB free, every pending
    // item fails with E_NO_SPACE.
    if (auto free = freeSpace(); free && *free < crossBytes) {
      endAll("notStarted", "failed",
             errDetail(Code::E_NO_SPACE, destDir_.Shown(), "필요 {}바이트, 여유 {}바이트",
                       crossBytes, *free));
      return std::move(rep_);
    }
  }

  j.setState("running");
  // Once top sets abort_, the loop stops and the remaining results stay "notStarted"; items that
  // failed the scan are passed over.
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

tally xfer::countScan(const SafePath& src) {
  f_->onScan(j_->id(), src.Name());
  return countTree(src.String(), j_->stopToken(), hooks(true));
}

countHooks xfer::hooks(bool scan) {
  // The mount hook lets the fault set treat a name as a mount point; the seen hook is added only
  // while scanning, so addTree's counts report no names.
  countHooks h{.mount = [f = f_](std::string_view n) { return f->fakeMount(n); }};
  if (scan) h.seen = [f = f_, id = j_->id()](std::string_view n) { f->onScan(id, n); };
  return h;
}

std::optional<int64_t> xfer::freeSpace() {
  // A fault set's figure comes before the real volume.
  if (auto f = f_->freeBytes()) return *f;
  struct statvfs sv {};
  if (::statvfs(destDir_.String().c_str(), &sv) != 0) return std::nullopt;
  // Blocks free to unprivileged users times the fragment size, in bytes.
  return int64_t(sv.f_bavail) * int64_t(sv.f_frsize);
}

std::optional<Err> xfer::destStill(const SafePath& dir) {
  auto d = safeDir(a_, dir.Shown());
  if (!d) return d.error();
  if (d->String() != dir.String())
    return errDetail(Code::E_STALE, dir.Shown(), "{}", kDestChanged);
  return std::nullopt;
}

int xfer::look(const SafePath& p, StatInfo& out) const {
  // For an item directly in a held folder, lstat by its base name beneath that descriptor, so what
  // the path above names now does not matter.
  if (const heldFolder* h = heldOf(p))
    return lstatInfoAt(h->fd(), std::string(baseOf(p.String())).c_str(), out);
  return lstatInfo(p.String(), out);
}

void xfer::top(std::size_t i, xferItem& it) {
  auto& res = rep_.results[i];
  // The hook runs before the cancel check, so a cancel that arrives during the hook still stops
  // the item.
  f_->beforeItem(j_->id(), it.src.Name(), j_->stopToken());
  if (j_->cancelled()) {
    res.status = "cancelled";
    return;
  }
  auto fail = [&](Err e) {
    res.status = "failed";
    res.error = std::move(e.filled());
  };
  // A destination gone or changed fails this item and sets abort_, which ends exec's loop.
  if (auto e = destStill(destDir_)) {
    fail(*e);
    abort_ = std::move(*e);
    return;
  }
  StatInfo info{};
  if (int no = lstatInfo(it.src.String(), info); no != 0) return fail(toErr(no, it.src.Shown()));
  if (entryID(info) != it.id) return fail(errCode(Code::E_STALE, it.src.Shown()));

  int64_t remaining = 0;
  // Later items whose name was taken at scan. For items 0..3 with dstExisted {yes, no, yes, yes},
  // item 1 gets 2.
  for (std::size_t k = i + 1; k < items_.size(); ++k) remaining += items_[k].dstExisted ? 1 : 0;
  moveLedger led;
  nodeOutcome o = node(it.src, info, destDir_, led, 0, remaining);
  // A cancelled move removes no source: what was copied stays beside it.
  if (move_ && o.status != "cancelled") {
    // A removal error replaces only an "ok" outcome; every such error has already been put in the
    // report by finishMove.
    if (auto e = finishMove(led); e && o.status == "ok") {
      o.status = "failed";
      o.err = std::move(*e);
    }
  }
  res.status = o.status;
  if (o.err) res.error = o.err->filled();
  // A failure always carries an error in the report, E_IO when the walk gave none.
  if (o.status == "failed" && !res.error) res.error = errCode(Code::E_IO, it.src.Shown()).filled();
  // A zero dst means nothing was placed under the destination.
  bool placed = !o.dst.IsZero();
  if (placed) {
    res.dst = o.dst.Shown();
    res.partial = o.partial;
  }
  // A partial placement still changes the destination's listing, but only a full one counts as
  // created.
  if (placed && (o.status == "ok" || o.partial)) {
    rep_.changedDir(destDir_.Shown());
    if (o.status == "ok") rep_.created.push_back(o.dst.Shown());
  }
  if (move_ && (o.status == "ok" || o.partial)) rep_.changedDir(it.src.Dir().Shown());
  if (o.status == "failed" && !abort_) {
    struct stat st {};
    // After a failure, a destination that no longer stats sets abort_ so later items are not
    // tried.
    if (::stat(destDir_.String().c_str(), &st) != 0) abort_ = toErr(errno, destDir_.Shown());
  }
}

std::optional<Err> xfer::finishMove(const moveLedger& led) {
  // Every failure goes into the report; only the first is returned to top.
  std::optional<Err> first;
  // The ledger lists a folder's items together: the folders on both sides
  // are opened once for them, not reached by path for each item (which a
  // deep tree's paths would not allow either).
  std::optional<heldFolder> from, to;
  // The held folder is reopened only when the item is not directly in it, so consecutive items of
  // one folder share one descriptor; failing to open gives null.
  auto hold = [](std::optional<heldFolder>& h, const SafePath& item) -> const heldFolder* {
    if (!h || !h->holds(item.String())) {
      h.reset();
      if (auto o = heldFolder::open(item.Dir())) h = std::move(*o);
    }
    return h ? &*h : nullptr;
  };
  for (const auto& p : led) {
    const heldFolder* a = hold(from, p.src);
    fsResult<> r;
    if (p.dir) {
      // Folder entries are removed only when empty.
      r = rmdirEmpty(p.src, a);
      // A folder that still holds what was skipped or failed stays.
      if (!r && (r.error().no == ENOTEMPTY || r.error().no == EEXIST || r.error().no == ENOENT))
        continue;
    } else {
      // The file's recorded identity and its placed copy go with it, beneath both held folders.
      r = unlinkMovedSource(p.src, p.id, p.dst, a, hold(to, p.dst));
    }
    if (r) continue;
    Err e = errOf(r.error(), p.src, nullptr);
    rep_.fail(p.src.Shown(), e);
    if (!first) first = std::move(e);
  }
  return first;
}

Err xfer::errOf(const fsErr& e, const SafePath& item, const StatInfo* info) {
  // Cancellation is reported as E_CANCELLED whatever errno came with it.
  if (isCancel(e)) return errCode(Code::E_CANCELLED, item.Shown());
  Err out = toErr(e, item.Shown());
  // An EPERM on an item flagged immutable becomes E_LOCKED; the item is looked at only when no
  // info was given, and a failed look keeps E_PERMISSION.
  if (out.code == Code::E_PERMISSION && e.no == EPERM) {
    StatInfo own{};
    if (!info && look(item, own) == 0) info = &own;
    if (info && isImmutable(*info))
      out = errDetail(Code::E_LOCKED, item.Shown(), "{}", errnoText(EPERM));
  }
  return out;
}


}  // namespace xferwork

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
  // The destination's device number decides which sources cross volumes.
  if (::stat(dest->String().c_str(), &ds) != 0) return std::unexpected(toErr(errno, destDir));
  auto faults = faultsOf(app);
  // The fault set can mark every source as crossing, which turns auto mode into a copy.
  bool forceCross = faults->crossVolume();

  std::vector<xferwork::xferItem> items;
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
    // Two refs that resolve to one entry id are refused as a duplicate source.
    if (!seen.insert(id).second)
      return std::unexpected(errDetail(Code::E_INVALID_ARG, ref.path, "같은 원본이 두 번 있다"));
    bool cross = forceCross || devOf(info) != ds.st_dev;
    anyCross = anyCross || cross;
    isDir.push_back(S_ISDIR(info.stx_mode));
    items.push_back(xferwork::xferItem{.src = std::move(*sp), .id = std::move(id), .cross = cross});
  }
  // Auto moves only when no source crosses: three sources with one on another volume make the
  // whole request a copy.
  bool move = mode == "move" || (mode == "auto" && !anyCross);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& src = items[i].src;
    // Protection is checked only for a move, since a copy leaves the source.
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
    // Roots hold each source path and, when its name joins, the path it would take in the
    // destination.
    plan.roots.push_back(it.src.String());
    if (auto d = dest->Join(it.src.Name())) plan.roots.push_back(d->String());
  }
  // The lambda holds the xfer by shared pointer, keeping it alive until the job runs.
  auto x = std::make_shared<xferwork::xfer>(app, faults, move, *dest, ds.st_dev, std::move(items));
  plan.exec = [x](job& j) { return x->exec(j); };
  auto id = app.need<jobManager>().submit(std::move(plan));
  if (!id) return std::unexpected(id.error());
  return OpsTransferResult{.jobId = *id, .mode = move ? "move" : "copy"};
}

}  // namespace vl
