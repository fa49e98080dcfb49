#pragma once
// The transfer job's insides, shared by its units: transfer.cpp (the command,
// the checks and the scan), transfer_tree.cpp (the walk that copies or moves
// a tree) and transfer_conflict.cpp (taken names and what the page answers).
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "core/contract.hpp"
#include "core/entry.hpp"
#include "core/faults.hpp"
#include "core/fsprim.hpp"
#include "core/jobs.hpp"
#include "core/naming.hpp"
#include "core/pathsafe.hpp"
#include "core/tempnames.hpp"

namespace vl::xferwork {

inline constexpr std::string_view kDestChanged = "대상 폴더가 바뀌었다";
inline constexpr std::string_view kMountDetail = "마운트 지점은 넘지 않는다";
inline constexpr std::string_view kUncopyableKindDetail = "소켓·FIFO·장치는 복사하지 않는다";
// Files from this size on report their bytes while they are copied.
inline constexpr int64_t watchFrom = int64_t(1) << 20;
inline constexpr std::chrono::milliseconds watchPeriod{50};
// Temporary names tried before a placement gives up.
inline constexpr int tempAttempts = 100;

// ---- small helpers ------------------------------------------------------------------

inline bool sameObject(const StatInfo& a, const StatInfo& b) {
  return devOf(a) == devOf(b) && a.stx_ino == b.stx_ino;
}

inline fsErr fromSys(const SysErr& e) { return fsErr{e.no, e.op, {}, {}, std::nullopt, e.injected}; }
inline fsErr fromErr(Err e) { return fsErr{0, {}, {}, {}, std::move(e), false}; }
// The exclusive step found the name taken.
inline bool isExists(const fsErr& e) { return e.no == EEXIST; }
inline bool isCancel(const fsErr& e) { return e.err && e.err->code == Code::E_CANCELLED; }
inline fsErr cancelErr() { return fromErr(errCode(Code::E_CANCELLED)); }

// One name of a folder, with its kind when the listing tells it
// (DT_UNKNOWN otherwise).
struct listedName {
  std::string name;
  unsigned char type = 0;
  bool operator<(const listedName& o) const { return name < o.name; }
};
// The names in a held folder, sorted by their bytes; the error number when
// it cannot be read.
std::expected<std::vector<listedName>, int> listNames(const heldFolder& dir);

struct tally {
  int64_t items = 0, bytes = 0;
};

// What the count of a tree tells the job's hooks: `seen` each name met,
// `mount` whether a folder of that name is to count as a mount point.
struct countHooks {
  std::function<void(std::string_view)> seen;
  std::function<bool(std::string_view)> mount;
};

// What an item and everything below it on its own volume contributes to
// progress: the same items the walk copies, so other jobs' temporary items
// are left out. Walked by descriptor, so a tree of any depth counts exactly;
// `parentFd`, when given, is the open folder the item is directly in.
tally countTree(const std::string& path, std::stop_token stop, const countHooks& hooks,
                int parentFd = -1);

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
  tally countScan(const SafePath& src);
  countHooks hooks(bool scan);
  bool crossesMount(const StatInfo& parent, const StatInfo& child, std::string_view name) {
    return devOf(child) != devOf(parent) || f_->fakeMount(name);
  }
  std::optional<int64_t> freeSpace();
  // The destination folder still resolves, link by link, to the same real
  // path: the check made before each item of the request. Below it the walk
  // works beneath folders it holds open, so what their paths name later
  // does not lead its writes elsewhere.
  std::optional<Err> destStill(const SafePath& dir);
  // The held folder (source or destination) the item is directly in, if any.
  const heldFolder* heldOf(const SafePath& p) const {
    for (const heldFolder* h : {dstHeld_, srcHeld_})
      if (h && h->holds(p.String())) return h;
    return nullptr;
  }
  // The item's information, looked at beneath the held folder it is in
  // (any depth), else by its path.
  int look(const SafePath& p, StatInfo& out) const;
  void top(std::size_t i, xferItem& it);
  std::optional<Err> finishMove(const moveLedger& led);
  Err errOf(const fsErr& e, const SafePath& item, const StatInfo* info);
  nodeOutcome selfFail(const SafePath& item, const fsErr& e, const StatInfo* info);
  nodeOutcome failedSelf(Err e) { return nodeOutcome{"failed", {}, std::move(e), false, true}; }
  void addTree(const SafePath& p) {
    const heldFolder* in = heldOf(p);
    tally t = countTree(p.String(), {}, hooks(false), in ? in->fd() : -1);
    j_->addDone(t.items, t.bytes);
  }

  // ---- the walk
  // `absent`: the name was missing from the destination folder's listing
  // just before (or the folder is new), so the walk goes straight to the
  // exclusive step, which finds a name taken since.
  nodeOutcome node(const SafePath& src, const StatInfo& info, const SafePath& dir,
                   moveLedger& led, int depth, int64_t remaining, bool absent = false);
  // The items of the source folder `src` (seen as `info`) into the held
  // destination folder `to` at `dir`. `fresh`: this job has just made `to`,
  // so no name in it is taken yet; `meta`: the source folder's metadata goes
  // onto `to` at the end.
  nodeOutcome children(const SafePath& src, const StatInfo& info, const SafePath& dir,
                       const heldFolder& to, bool fresh, bool meta, moveLedger& led, int depth);
  // The destination folder the walk is to fill, held beneath the one held
  // now; `expect` the item it must be.
  fsResult<heldFolder> holdDest(const SafePath& dir, const StatInfo* expect = nullptr) {
    return heldFolder::openIn(dstHeld_, dir, expect);
  }
  made make(const SafePath& src, const StatInfo& info, const SafePath& dir, picker& pk,
            moveLedger& led, int depth);
  std::optional<fsErr> moveRename(const SafePath& src, const SafePath& cand);
  made makeLeaf(const SafePath& src, const StatInfo& info, const SafePath& dir, picker& pk,
                moveLedger& led);
  made makeDir(const SafePath& src, const StatInfo& info, picker& pk, moveLedger& led, int depth);
  // `made` receives the temporary item's identity and lock flags (not its
  // size, mode or times), read once.
  std::expected<SafePath, fsErr> copyToTemp(const SafePath& src, const StatInfo& info,
                                            const SafePath& dir, StatInfo& made);
  // `made` receives the copy's identity and lock flags when the copy knows them.
  std::optional<fsErr> copyLeaf(const SafePath& src, const SafePath& tmp, const StatInfo& info,
                                StatInfo* made = nullptr);
  // `known`: the item's information when it was read just before.
  std::expected<SafePath, fsErr> placeTemp(const SafePath& tmp, picker& pk,
                                           const StatInfo* known = nullptr);
  std::expected<SafePath, fsErr> place(picker& pk, const tryOp& op);

  // ---- conflicts
  nodeOutcome sameItem(const SafePath& src, const StatInfo& info, const SafePath& dir,
                       moveLedger& led, int depth);
  // The item placed under the first free name made from its own in `style`.
  nodeOutcome makeUnique(const SafePath& src, const StatInfo& info, const SafePath& dir,
                         nameStyle style, moveLedger& led, int depth);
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
  // The source and destination folders of the children being walked, held
  // open: the primitives reach the items in them beneath these descriptors.
  const heldFolder* srcHeld_ = nullptr;
  const heldFolder* dstHeld_ = nullptr;
  // The item being walked, when it is a file the walk opened for its copy.
  int leafFd_ = -1;
};

}  // namespace vl::xferwork
