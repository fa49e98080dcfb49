// The walk of one source tree into its destination: each item placed under
// a temporary name and renamed into place, or moved whole by one rename.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unistd.h>
#include <utility>

#include "core/fd.hpp"
#include "core/listing.hpp"
#include "core/remove.hpp"
#include "core/transfer_job.hpp"
#include "core/walker.hpp"

namespace vl::xferwork {

std::expected<std::vector<listedName>, int> listNames(const heldFolder& dir) {
  if (!dir.listable()) return std::unexpected(EACCES);
  // A stream of its own: the held descriptor's offset stays where it is.
  int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return std::unexpected(e);
  }
  DirStream stream(d);
  std::vector<listedName> names;
  errno = 0;
  while (dirent* de = ::readdir(d)) {
    std::string_view n = de->d_name;
    if (n != "." && n != "..") names.push_back(listedName{std::string(n), de->d_type});
    errno = 0;
  }
  if (errno != 0) return std::unexpected(errno);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

class countVisitor final : public WalkVisitor {
 public:
  countVisitor(tally& t, const countHooks& h) : t_(t), h_(h) {}

  WalkStep visit(WalkEntry& e) override {
    if (e.name.starts_with(tempMarker)) return WalkStep::skip;
    if (h_.seen) h_.seen(e.name);
    const StatInfo* info = e.info();
    if (!info) return WalkStep::skip;  // gone since the folder was read
    ++t_.items;
    if (S_ISREG(info->stx_mode)) t_.bytes += int64_t(info->stx_size);
    if (!S_ISDIR(info->stx_mode) || (h_.mount && h_.mount(e.name))) return WalkStep::skip;
    return WalkStep::descend;
  }

 private:
  tally& t_;
  const countHooks& h_;
};

}  // namespace

tally countTree(const std::string& path, std::stop_token stop, const countHooks& hooks,
                int parentFd) {
  std::string name(baseOf(path));
  StatInfo info{};
  if ((parentFd >= 0 ? lstatInfoAt(parentFd, name.c_str(), info) : lstatInfo(path, info)) != 0)
    return {1, 0};
  tally t{1, S_ISREG(info.stx_mode) ? int64_t(info.stx_size) : 0};
  if (!S_ISDIR(info.stx_mode)) return t;
  countVisitor v(t, hooks);
  WalkOptions opts;
  opts.oneDevice = true;
  if (parentFd >= 0)
    walkTreeAt(parentFd, name, v, std::move(stop), opts);
  else
    walkTree(path, v, std::move(stop), opts);
  return t;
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
                       moveLedger& led, int depth, int64_t remaining, bool absent) {
  if (j_->cancelled()) return nodeOutcome{"cancelled"};
  if (depth > 0) {
    f_->beforeItem(j_->id(), src.Name(), j_->stopToken());
    if (j_->cancelled()) return nodeOutcome{"cancelled"};
  }
  j_->setCurrent(std::string(src.Name()));
  // The name came out of a folder listing (or a checked request): it is
  // taken over as it is, whatever bytes it holds.
  auto dst = dir.joinListed(src.Name());
  if (!dst) return failedSelf(errCode(Code::E_NAME_INVALID, joinPath(dir.Shown(), src.Name())));
  StatInfo di{};
  if (absent || look(*dst, di) != 0) {
    picker pk{.kind = picker::fixed, .dst = *dst};
    made m = make(src, info, dir, pk, led, depth);
    if (!m.taken) return m.out;
    // Someone took the name meanwhile: decide again on what is there now.
    if (int no = look(*dst, di); no != 0)
      return selfFail(src, fsErr{no, "lstat", dst->String(), {}, std::nullopt, false}, &info);
  }
  if (sameObject(di, info)) return sameItem(src, info, dir, led, depth);
  return conflict(src, info, *dst, di, led, dir, depth, remaining);
}

nodeOutcome xfer::children(const SafePath& src, const StatInfo& info, const SafePath& dir,
                           const heldFolder& to, bool fresh, bool meta, moveLedger& led,
                           int depth) {
  nodeOutcome out;
  auto failed = [&](Err e) {
    rep_.fail(src.Shown(), e);
    out.status = "failed";
    out.err = std::move(e);
    return out;
  };
  // The source folder is held too, checked to be the one the walk saw: its
  // items are looked at and opened beneath it, whatever its depth.
  auto from = heldFolder::openIn(srcHeld_, src, &info);
  if (!from) {
    if (from.error().no == ESTALE) return failed(errCode(Code::E_STALE, src.Shown()));
    return failed(toDirReadErr(from.error().no, src.Shown(), a_.TestMode));
  }
  auto names = listNames(*from);
  if (!names) return failed(toDirReadErr(names.error(), src.Shown(), a_.TestMode));
  auto mark = [&](const Err& e) {
    if (out.status == "ok") {
      out.status = "failed";
      out.err = e;
    }
  };
  // Files are copied here, not moved by a rename.
  bool copies = !move_ || copyOnly_ > 0 || f_->crossVolume() || devOf(info) != destDev_;
  const heldFolder* outerSrc = std::exchange(srcHeld_, &*from);
  const heldFolder* outerDst = std::exchange(dstHeld_, &to);
  // Which names the destination already has, from one listing of it; looked
  // up one by one only when it cannot be read. A folder just made has none.
  std::vector<bool> there(names->size());
  std::optional<std::vector<listedName>> taken;
  if (fresh) {
    taken.emplace();
  } else if (auto t = listNames(to)) {
    taken = std::move(*t);
  }
  // The folders this one's items will fill, in the journal with one wait
  // for the disk rather than one each: this one for its files, each
  // sub-folder's copy for its own (a name the copy ends up not using costs
  // nothing but its line).
  std::vector<SafePath> toFill;
  for (const listedName& n : *names) {
    if (n.name.starts_with(tempMarker)) continue;
    if (n.type == DT_DIR) {
      if (auto d = dir.joinListed(n.name)) toFill.push_back(std::move(*d));
    } else if (toFill.empty() || toFill.front() != dir) {
      toFill.insert(toFill.begin(), dir);
    }
  }
  w_->expect(toFill);
  int64_t later = 0;
  for (std::size_t k = 0; k < names->size(); ++k) {
    const listedName& n = (*names)[k];
    if (taken) {
      there[k] = std::binary_search(taken->begin(), taken->end(), n);
    } else {
      StatInfo di{};
      there[k] = lstatInfoAt(to.fd(), n.name.c_str(), di) == 0;
    }
    later += there[k] ? 1 : 0;
  }
  for (std::size_t k = 0; k < names->size(); ++k) {
    const std::string& name = (*names)[k].name;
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
    // A file to be copied is opened at once, and what it is is read from
    // the open file: one look instead of a look and then a check of what
    // was opened. Anything else (or a file that cannot be opened, which
    // the copy then reports) is looked at by name.
    Fd leaf;
    if (copies && (*names)[k].type == DT_REG) {
      leaf.reset(::openat(from->fd(), name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
      if (leaf.ok() && (::statx(leaf.get(), "", AT_EMPTY_PATH, entryStatxMask, &ci) != 0 ||
                        !S_ISREG(ci.stx_mode)))
        leaf.reset();
    }
    if (int no = leaf.ok() ? 0 : lstatInfoAt(from->fd(), name.c_str(), ci); no != 0) {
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
    // Without a listing every name is looked up again as before.
    leafFd_ = leaf.get();
    nodeOutcome o = node(*child, ci, dir, led, depth, later, taken && !there[k]);
    leafFd_ = -1;
    if (o.status == "failed") {
      Err e = o.err ? *o.err : errCode(Code::E_IO, child->Shown());
      if (o.self && o.err) rep_.fail(child->Shown(), e);
      mark(e);
    } else if (o.status == "cancelled") {
      out.status = "cancelled";
      break;
    }
  }
  srcHeld_ = outerSrc;
  dstHeld_ = outerDst;
  if (meta && out.status != "cancelled") (void)copyDirMeta(*from, to);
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
  return {failedSelf(errDetail(Code::E_UNSUPPORTED, src.Shown(), "{}", kUncopyableKindDetail))};
}

std::optional<fsErr> xfer::moveRename(const SafePath& src, const SafePath& cand) {
  if (auto e = f_->writeFault("rename", {src.Name(), cand.Name()})) return fromSys(*e);
  if (f_->renameEXDEV()) return fsErr{EXDEV, "rename", cand.String(), {}, std::nullopt, true};
  if (auto r = renameExcl(src, cand, srcHeld_, dstHeld_); !r) return r.error();
  return std::nullopt;
}

made xfer::makeLeaf(const SafePath& src, const StatInfo& info, const SafePath& dir, picker& pk,
                    moveLedger& led) {
  int64_t size = S_ISREG(info.stx_mode) ? int64_t(info.stx_size) : 0;
  StatInfo ti{};
  auto tmp = copyToTemp(src, info, dir, ti);
  if (!tmp) {
    j_->addDone(1, size);
    return {selfFail(src, tmp.error(), &info)};
  }
  auto fin = placeTemp(*tmp, pk, &ti);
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
    if (auto m = createDir(c, perm, dstHeld_); !m) return m.error();
    return std::nullopt;
  });
  if (!r) {
    if (isExists(r.error()) && pk.kind == picker::fixed) return {{}, true};
    j_->addDone(1, 0);
    return {selfFail(src, r.error(), &info)};
  }
  j_->addDone(1, 0);
  auto to = holdDest(*r);
  if (!to) return {selfFail(src, to.error(), &info)};
  nodeOutcome c = children(src, info, *r, *to, true, true, led, depth + 1);
  if (move_) led.push_back(movedPair{src, entryID(info), *r, true});
  bool partial = c.status == "failed" || c.status == "cancelled";
  return {nodeOutcome{c.status, *r, c.err, partial, false}};
}

std::expected<SafePath, fsErr> xfer::copyToTemp(const SafePath& src, const StatInfo& info,
                                                const SafePath& dir, StatInfo& made) {
  for (int attempt = 0; attempt < tempAttempts; ++attempt) {
    auto t = w_->next(dir);
    if (!t) return std::unexpected(fromErr(t.error()));
    auto e = copyLeaf(src, *t, info, &made);
    if (!e) {
      if (!(made.stx_mask & STATX_INO))
        if (int no = look(*t, made); no != 0)
          return std::unexpected(fromErr(toErr(no, t->Shown())));
      w_->add(*t, made);
      return *t;
    }
    if (isExists(*e)) continue;
    StatInfo left{};
    if (look(*t, left) == 0) (void)removeOwnTemp(*t, entryID(left), w_->token());
    return std::unexpected(*e);
  }
  return std::unexpected(
      fromErr(errDetail(Code::E_EXISTS, dir.Shown(), "임시 이름을 고르지 못했다")));
}

std::optional<fsErr> xfer::copyLeaf(const SafePath& src, const SafePath& tmp,
                                    const StatInfo& info, StatInfo* made) {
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
  auto r = copyLeafExcl(src, tmp, !f_->noClone(), ctl.get(), w_->token(), srcHeld_, dstHeld_,
                        &info, made, S_ISREG(info.stx_mode) ? leafFd_ : -1);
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

std::expected<SafePath, fsErr> xfer::placeTemp(const SafePath& tmp, picker& pk,
                                               const StatInfo* known) {
  StatInfo info{};
  if (known) {
    info = *known;
  } else if (int no = look(tmp, info); no != 0) {
    return std::unexpected(fsErr{no, "lstat", tmp.String(), {}, std::nullopt, false});
  }
  std::string id = entryID(info);
  uint32_t flags = itemFlagsOf(info) & lockFlags;
  // A locked item refuses the rename: it is placed unlocked and locked again.
  if (flags)
    if (auto r = setItemFlags(tmp, id, 0, dstHeld_); !r) return std::unexpected(r.error());
  auto fin = place(pk, [&](const SafePath& c) -> std::optional<fsErr> {
    if (auto e = f_->writeFault("rename", {c.Name()})) return fromSys(*e);
    if (auto m = renameExcl(tmp, c, dstHeld_); !m) return m.error();
    return std::nullopt;
  });
  if (!fin) return fin;
  w_->forget(tmp);
  if (flags) (void)setItemFlags(*fin, id, flags, dstHeld_);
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
        if (int no = look(pk.dst, info); no == 0) {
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

}  // namespace vl::xferwork
