#pragma once
// What the Linux primitives' units share: the descriptor owner, the way a
// parent folder is opened, and the checks on items found beneath it.
#include <linux/fs.h>
#include <sys/stat.h>

#include <expected>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/entry.hpp"
#include "core/fd.hpp"
#include "core/fsprim.hpp"

namespace vl {

// Opens a path refusing every link on it (the paths handed in came out of
// link resolution, so a link met on the way now was put there since).
int openNoLinks(const std::string& path, int flags);

// An item reached through its parent folder: one opened for it, or a
// folder the caller holds open (borrowed).
struct At {
  Fd dir;
  int held = -1;
  const heldFolder* from = nullptr;  // the held folder, when it is one
  std::string name;
  int fd() const { return held >= 0 ? held : dir.get(); }
  const char* n() const { return name.c_str(); }
};

// 0 on success, else the error number. An item directly in one of the held
// folders is reached beneath that folder's descriptor.
int parentAt(std::string_view real, At& out, const heldFolder* a = nullptr,
             const heldFolder* b = nullptr);
int statFd(int fd, StatInfo& out);
bool sameItem(const StatInfo& a, const StatInfo& b);
bool isMountRoot(const StatInfo& info);

inline constexpr unsigned fsLockFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;
unsigned toFsFlags(uint32_t flags);
// Replaces the lock bits of an open item's flags. A file system without
// flags can still take "none".
int setLockFlagsFd(int fd, unsigned want);
// Opens an item that may carry flags (a file or a folder; links and other
// kinds cannot) without side effects, checked to be the item `info` saw.
int openFlaggable(int dir, const char* name, const StatInfo& info, Fd& out);
// Clears the lock flags of the item `info` describes, if it has any; the
// result is not examined by the callers (the removal that follows says it).
void clearLockFlagsAt(int dir, const char* name, const StatInfo& info);
// Removes what a failed copy made at the destination, if it is still that
// (a lock it may already carry included).
void removeMade(int dir, const char* name, const StatInfo& made);

std::unexpected<fsErr> sysFail(int no, std::string op, std::string path);
std::unexpected<fsErr> plainFail(std::string text);
std::unexpected<fsErr> zeroFail();
// The parent of a primitive's item, or the failure to open it.
std::expected<At, fsErr> reach(const SafePath& p, std::string_view op,
                               const heldFolder* a = nullptr, const heldFolder* b = nullptr);

// The system side of renameExcl and copyLeafExcl, reaching items directly
// in the held folders beneath their descriptors.
int renameExclVia(const char* src, const char* dst, const heldFolder* a, const heldFolder* b);
int copyVia(const char* src, const char* dst, int clone, int dataOnly, copyCtlRec* ctl,
            const heldFolder* a, const heldFolder* b, const StatInfo* seen = nullptr,
            StatInfo* made = nullptr, int srcFd = -1);

}  // namespace vl
