// Taken names: the copy onto itself, the question to the page and each of
// its answers, and the folder replacement built under a temporary name.
#include <sys/stat.h>

#include "core/remove.hpp"
#include "core/text.hpp"
#include "core/transfer_job.hpp"

namespace vl::xferwork {

namespace {

// Two folders give dir-dir, or pkg-pkg when either is a package; file with file or link with link
// give file-file; a file against a folder or a link is a mismatch.
ConflictType classifyConflict(const Entry& s, const Entry& d) {
  if (s.kind == "dir" && d.kind == "dir") return (s.pkg || d.pkg) ? "pkg-pkg" : "dir-dir";
  if ((s.kind == "file" && d.kind == "file") || (s.kind == "link" && d.kind == "link"))
    return "file-file";
  return "mismatch";
}

// The path below oldRoot, joined onto newRoot part by part.
std::optional<SafePath> rebase(const SafePath& p, const SafePath& oldRoot,
                               const SafePath& newRoot) {
  // With oldRoot /a/t and newRoot /a/f, /a/t/x/y gives /a/f/x/y; oldRoot itself, a path outside
  // it, or a part joinListed refuses gives nullopt.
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

}  // namespace

// ---- conflicts ---------------------------------------------------------------------------

nodeOutcome xfer::sameItem(const SafePath& src, const StatInfo& info, const SafePath& dir,
                           moveLedger& led, int depth) {
  // A move onto itself changes nothing: it is skipped and its tree still counts as done; a copy
  // gets a new name in the copy style.
  if (move_) {
    addTree(src);
    return nodeOutcome{"skipped"};
  }
  return makeUnique(src, info, dir, styleCopy, led, depth);
}

nodeOutcome xfer::makeUnique(const SafePath& src, const StatInfo& info, const SafePath& dir,
                             nameStyle style, moveLedger& led, int depth) {
  // dirName treats a package folder as not a folder for naming.
  picker pk{.kind = picker::unique,
            .dir = dir,
            .base = std::string(src.Name()),
            .isDir = dirName(src, info),
            .style = style};
  return make(src, info, dir, pk, led, depth).out;
}

nodeOutcome xfer::conflict(const SafePath& src, const StatInfo& info, const SafePath& dst,
                           const StatInfo& dstInfo, moveLedger& led, const SafePath& dir,
                           int depth, int64_t remaining) {
  Entry se = entryFromInfo(a_, src, info);
  Entry de = entryFromInfo(a_, dst, dstInfo);
  ConflictType type = classifyConflict(se, de);
  // The id is kept before the entry is moved into the question, for a replace to check against.
  std::string dstID = de.id;
  auto ans = j_->ask(type, std::string(src.Name()), remaining, std::move(se), std::move(de));
  // No answer means the job was cancelled while asking.
  if (!ans) return nodeOutcome{"cancelled"};
  const ConflictAction& a = *ans;
  // The answer may come much later. The request's own folder is checked
  // again; below it the walk still works beneath the folder it holds.
  if (a != "skip" && depth == 0) {
    if (auto e = destStill(dir)) {
      abort_ = *e;
      addTree(src);
      return failedSelf(std::move(*e));
    }
  }
  if (a == "skip") {
    addTree(src);
    return nodeOutcome{"skipped"};
  }
  if (a == "merge") {
    // Only the folder the page was asked about is merged into.
    auto to = holdDest(dst, &dstInfo);
    if (!to) {
      addTree(src);
      if (to.error().no == ESTALE || to.error().no == ELOOP || to.error().no == ENOTDIR)
        return failedSelf(errDetail(Code::E_STALE, dst.Shown(), "{}", kDestChanged));
      return selfFail(src, to.error(), &info);
    }
    // The merged-into folder counts as one done item with no bytes.
    j_->addDone(1, 0);
    nodeOutcome c = children(src, info, dst, *to, false, false, led, depth + 1);
    // The source folder enters the ledger after its children, so finishMove reaches it last and
    // removes it only when emptied.
    if (move_ && c.status != "cancelled") led.push_back(movedPair{src, entryID(info), dst, true});
    // Failed or cancelled children leave a partial merge, still reported at dst.
    bool partial = c.status == "failed" || c.status == "cancelled";
    return nodeOutcome{c.status, dst, c.err, partial, false};
  }
  // Keep both names in the plain style, unlike the copy onto itself.
  if (a == "keepBoth") return makeUnique(src, info, dir, stylePlain, led, depth);
  if (a == "replace") {
    // The replace placement carries the id of the item the page agreed to replace.
    picker pk{.kind = picker::replace, .dst = dst, .dstID = dstID};
    return make(src, info, dir, pk, led, depth).out;
  }
  return nodeOutcome{"failed", {}, errDetail(Code::E_IO, src.Shown(), "알 수 없는 선택 {}", quote(a.str())), false, true};
}

nodeOutcome xfer::makeDirViaTemp(const SafePath& src, const StatInfo& info, const SafePath& dir,
                                 picker& pk, moveLedger& led, int depth) {
  SafePath tmp;
  std::optional<fsErr> last;
  // Each attempt takes the next temporary name; a taken name moves on, any other error ends the
  // loop with that error.
  for (int attempt = 0; attempt < tempAttempts; ++attempt) {
    auto t = w_->next(dir);
    if (!t) return failedSelf(t.error());
    last.reset();
    if (auto e = f_->writeFault("mkdir", {src.Name(), t->Name()}))
      last = fromSys(*e);
    else if (auto m = createDir(*t, 0700, dstHeld_); !m)
      last = m.error();
    if (!last) {
      tmp = *t;
      break;
    }
    if (last->no != EEXIST) break;
  }
  // No temporary folder was made: the item counts as done and fails with the last error.
  if (tmp.IsZero()) {
    j_->addDone(1, 0);
    return selfFail(src, *last, &info);
  }
  StatInfo ti{};
  if (int no = look(tmp, ti); no != 0)
    return selfFail(src, fsErr{no, "lstat", tmp.String(), {}, std::nullopt, false}, &info);
  // Registered so drop removes it and the sweep at exec's end clears it if left.
  w_->add(tmp, ti);
  auto to = holdDest(tmp, &ti);
  if (!to) {
    w_->drop(tmp);
    return selfFail(src, to.error(), &info);
  }
  j_->addDone(1, 0);
  moveLedger priv;
  // Raised around the children only, so nested builds stack and the count falls back after.
  ++copyOnly_;
  nodeOutcome c = children(src, info, tmp, *to, true, true, priv, depth + 1);
  --copyOnly_;
  if (c.status != "ok") {
    // The half-built copy goes; the existing item was never touched.
    w_->drop(tmp);
    return nodeOutcome{c.status, {}, c.err, false, false};
  }
  // The finished folder gets its final name per the picker.
  auto fin = placeTemp(tmp, pk);
  if (!fin) {
    w_->drop(tmp);
    return selfFail(src, fin.error(), &info);
  }
  if (move_) {
    // Paths recorded under the temporary folder no longer exist after placement, so each is
    // rebased onto the final folder.
    for (auto& p : priv) {
      auto moved = rebase(p.dst, tmp, *fin);
      if (!moved) continue;  // its source stays
      led.push_back(movedPair{p.src, p.id, *moved, p.dir});
    }
    led.push_back(movedPair{src, entryID(info), *fin, true});
  }
  return nodeOutcome{"ok", *fin};
}

}  // namespace vl::xferwork
