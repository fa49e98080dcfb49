#pragma once
// Folder-tree walking by descriptor. Every folder below the root is opened
// beneath its parent's descriptor by its single name, refusing links
// (openat with O_NOFOLLOW | O_DIRECTORY), so a walk has no path-length limit,
// never follows a link on the way, and a folder swapped for a link while the
// walk runs is not entered. A visitor sees each entry with its parent's
// descriptor and decides what happens next. Searching and measuring walk
// through here; the delete scan and the copy walk are to follow, hence the
// post-order calls and the sorted order.
//
// The number of folder descriptors held at once is bounded (`maxOpen`): a
// walk deeper than that closes the descriptors of the shallowest folders
// still on its way and opens them again (through ".." of the folder below,
// checked against the identity recorded at the first open) when it climbs
// back. Holding one descriptor per level would run a 10,000-deep tree into
// the process's limit of 1,024; reopening by the full path is what failed on
// deep trees in the first place.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/entry.hpp"
#include "core/pathsafe.hpp"

namespace vl {

// A visitor's answer. For an entry: `descend` enters it if it is a folder
// (and means "go on" for anything else), `skip` leaves it, `stop` ends the
// walk. For a folder about to be opened: `skip` does not open it.
enum class WalkStep { descend, skip, stop };

enum class WalkOrder {
  // Entries are visited as the folder is read, in the file system's order;
  // the sub-folders asked for are walked after the folder has been read to
  // its end, in that same order, each completely before the next (pre-order,
  // depth first). Only the names of those sub-folders are held.
  reading,
  // The folder is read to its end first; its entries are visited in byte
  // order of their names, and a sub-folder asked for is walked at once,
  // before the next entry.
  byName,
};

struct WalkOptions {
  WalkOrder order = WalkOrder::reading;
  // Sub-folders on another device than the root (mount points) are not
  // entered; the visitor still sees them as entries.
  bool oneDevice = true;
  // Calls `leave` for every folder whose walk completed (the root included).
  bool postOrder = false;
  // Directory entries one read of a folder brings, about (the buffer is
  // sized for names of ordinary length).
  std::size_t chunk = 512;
  // Folder descriptors the walk holds at once (at least 2).
  std::size_t maxOpen = 64;
};

// A folder of the walk.
struct WalkFolder {
  std::string_view rel;   // its path below the root; "" for the root
  std::string_view name;  // its name in its parent; "" for the root
  std::size_t depth = 0;  // 0 for the root
};

enum class WalkStage {
  open,    // the folder could not be opened: nothing of it was visited
  read,    // reading it failed part way: what was read stays visited and
           // its sub-folders met so far are still walked
  reopen,  // it could not be opened again after deeper folders had closed
           // it (gone, or no longer the same folder: ESTALE); the rest of
           // it is left and it gets no `leave`
};

// One directory entry ("." and ".." are never shown), valid during the call.
class WalkEntry {
 public:
  WalkEntry(int parentFd, const char* name, std::size_t len, unsigned char dtype,
            std::string_view rel, std::size_t depth)
      : parentFd(parentFd), name(name, len), rel(rel), depth(depth), dtype_(dtype) {}

  const int parentFd;         // the open folder it was read from
  const std::string_view name;
  const std::string_view rel;  // its path below the root
  const std::size_t depth;     // 1 for the root's entries

  // Its kind as a DT_* value: the folder read's answer until `info` has
  // been asked, then the item's own (DT_UNKNOWN where the file system gives
  // no kind and nothing was asked).
  unsigned char type() const;
  bool isDir();
  // statx of the entry itself beneath its parent, made once; null when it
  // failed (infoErr says why: ENOENT for an item gone since the read).
  const StatInfo* info();
  int infoErr() const { return infoErr_; }

 private:
  unsigned char dtype_;
  bool asked_ = false;
  int infoErr_ = 0;
  StatInfo info_{};
};

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  // Before a folder (the root too) is opened.
  virtual WalkStep enter(const WalkFolder&) { return WalkStep::descend; }
  // Each entry of an open folder.
  virtual WalkStep visit(WalkEntry& e) = 0;
  // A folder that failed, with the error number. `stop` ends the walk.
  virtual WalkStep failed(const WalkFolder&, WalkStage, int /*err*/) { return WalkStep::skip; }
  // With `postOrder`: everything below the folder has been walked. `fd` is
  // the folder's own descriptor, `parentFd` its parent's (for the root, the
  // descriptor it was named beneath, or -1 when it was given by path).
  virtual WalkStep leave(const WalkFolder&, int /*fd*/, int /*parentFd*/) { return WalkStep::skip; }
};

enum class WalkEnd {
  done,     // the tree was walked (folders that failed included)
  stopped,  // the stop token asked for the end
  ended,    // the visitor asked for the end
};

// Walks the folder at `root`, a resolved path opened without following any
// link. A root that cannot be opened goes to `failed` like any folder.
WalkEnd walkTree(const std::string& root, WalkVisitor& visitor, std::stop_token stop,
                 const WalkOptions& opts = {});
// Walks the folder `name` beneath the open folder `parentFd`.
WalkEnd walkTreeAt(int parentFd, std::string_view name, WalkVisitor& visitor,
                   std::stop_token stop, const WalkOptions& opts = {});

// The SafePaths of the folders on a walk's way down, for visitors that
// report or check items by path. A folder is entered only while its parent
// is still being walked, so the last folder entered one level up is always
// the parent.
class walkPaths {
 public:
  explicit walkPaths(SafePath root) : root_(std::move(root)) {}
  // From the visitor's `enter`: the folder being entered, or null when its
  // name cannot be joined.
  const SafePath* enter(const WalkFolder& f);
  // The folder an entry was read from.
  const SafePath& dirOf(const WalkEntry& e) const { return dirs_[e.depth - 1]; }

 private:
  SafePath root_;
  std::vector<SafePath> dirs_;
};

// Opens a resolved folder path for reading, following no link on any of its
// components: the descriptor (close-on-exec) or the error number.
std::expected<int, int> openFolderNoLinks(const std::string& real);

}  // namespace vl
