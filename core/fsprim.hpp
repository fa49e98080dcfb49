#pragma once
// The file-system primitives: every write that copy, move, create and rename
// make goes through these. Each takes validated SafePaths (a zero one is
// refused), checks right before acting that it acts on the item the caller
// means (by identity, by the job's temporary-name token, by kind), and
// either succeeds completely or leaves the item as it was.
//
// The work is descriptor-relative: the parent folder is opened without
// following any link (its path came out of link resolution, so a link met
// now was put there since), and the item is reached by its name beneath
// that descriptor. Identities are the entryID texts ("dev:ino").
//
// The system calls themselves are in native/linux/fsprim_linux.cpp, behind
// the vl_fsprim_* functions declared at the end.
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/err.hpp"
#include "core/pathsafe.hpp"

namespace vl {

inline constexpr std::string_view errZeroSafePath = "fsprim: 검증되지 않은 경로";

// A primitive's failure: a system error met by an operation on a (real)
// path, a plain refusal text, or a ready Err. A refusal may also carry the
// error number of its cause, which then decides the conversion.
struct fsErr {
  int no = 0;
  std::string op;
  std::string path;
  std::string text;
  std::optional<Err> err;
  bool injected = false;

  std::string what() const;
};
// Converts the way every internal failure converts: a ready Err is kept, an
// error number maps to its code, a plain text is E_IO with the text as detail.
Err toErr(const fsErr& e, std::string_view path);

template <class T = void>
using fsResult = std::expected<T, fsErr>;

// Item flags in the portable form the job code records and hands back.
enum itemFlag : uint32_t {
  flagLocked = 0x2,  // not even the owner may change or remove it
  flagAppend = 0x4,  // data may only be added
};
inline constexpr uint32_t lockFlags = flagLocked | flagAppend;
// The flags of an item from its statx information.
uint32_t itemFlagsOf(const struct ::statx& info);

// Shared by one file copy, the copy loop and whoever watches the copy. The
// loop writes `copied` and `hit`; the watcher writes `cancel`.
struct copyCtlRec {
  std::atomic<int32_t> cancel{0};
  std::atomic<int32_t> hit{0};    // the fault threshold was reached
  std::atomic<int64_t> copied{0};  // bytes of file data copied so far
  int64_t cancel_at = 0;           // fault threshold in bytes; 0 = none
};

class copyCtl {
 public:
  int64_t copied() const { return rec_->copied.load(std::memory_order_relaxed); }
  bool hitCancelAt() const { return rec_->hit.load() != 0; }
  void stop() { rec_->cancel.store(1); }
  copyCtlRec* rec() const { return rec_.get(); }

 private:
  friend std::shared_ptr<copyCtl> newCopyCtl(int64_t cancelAt);
  std::unique_ptr<copyCtlRec> rec_ = std::make_unique<copyCtlRec>();
};
std::shared_ptr<copyCtl> newCopyCtl(int64_t cancelAt);

// A folder held open while its items are handled, opened the way every
// primitive opens a parent (no link anywhere on its path). A primitive given
// it reaches items directly in that folder beneath its descriptor instead of
// opening the folder by path for each item: the writes land in the folder
// that was opened, whatever its path names later. Items elsewhere are
// reached by path as always (a path of any length).
class heldFolder {
 public:
  heldFolder() = default;
  heldFolder(heldFolder&& o) noexcept;
  heldFolder& operator=(heldFolder&& o) noexcept;
  heldFolder(const heldFolder&) = delete;
  heldFolder& operator=(const heldFolder&) = delete;
  ~heldFolder();

  static fsResult<heldFolder> open(const SafePath& dir);
  // The folder beneath `parent` when it is directly in it (so at any depth,
  // one call), else by its path; a link at its end is refused. With
  // `expect`, a folder that is not that item is refused (ESTALE). Opened for
  // reading where the permissions allow, so that it can be listed and take
  // metadata (listable()).
  static fsResult<heldFolder> openIn(const heldFolder* parent, const SafePath& dir,
                                     const struct ::statx* expect = nullptr);
  // Is the real path an item directly in this folder?
  bool holds(std::string_view real) const;
  int fd() const { return fd_; }
  bool listable() const { return listable_; }
  // Whether what is made in it may inherit an ACL from it (asked once).
  bool givesAcl() const;
  const std::string& real() const { return real_; }
  // The opened folder's own information (its identity).
  const struct ::statx& info() const { return info_; }

 private:
  int fd_ = -1;
  bool listable_ = false;
  mutable signed char givesAcl_ = -1;
  std::string real_;
  struct ::statx info_ {};
};

// Renames without ever replacing an existing name: EEXIST instead.
fsResult<> renameExcl(const SafePath& src, const SafePath& dst, const heldFolder* a = nullptr,
                      const heldFolder* b = nullptr);
// A rename onto the same item under another spelling (a case-only rename on
// a case-insensitive volume). Another item at the destination is never
// replaced: EEXIST.
fsResult<> renameSameItem(const SafePath& src, const SafePath& dst);
// Creates an empty file; EEXIST when the name exists in any form.
fsResult<> createNew(const SafePath& dst, mode_t perm);
// Creates a folder (the permission bits pass the creation mask); EEXIST
// when the name exists in any form.
fsResult<> createDir(const SafePath& dst, mode_t perm, const heldFolder* in = nullptr);
// Copies one file or link to one of this job's temporary names, with its
// metadata; links are copied as links. On failure nothing is left at the
// destination. `seen` is the source as the caller last saw it: a regular
// file is then opened straight away and checked against it (a source found
// changed is looked at afresh). `made`, when given, receives the new file's
// identity and the lock flags it was given (its mask is empty when they are
// not known, e.g. for a link). `srcFd`, when given, is the regular file
// `seen` describes, already open for reading: it is copied as it is.
fsResult<> copyLeafExcl(const SafePath& src, const SafePath& tmpDst, bool clone, copyCtl* ctl,
                        std::string_view token, const heldFolder* a = nullptr,
                        const heldFolder* b = nullptr, const struct ::statx* seen = nullptr,
                        struct ::statx* made = nullptr, int srcFd = -1);
// Copies a folder's metadata onto the folder this job made (known by id).
fsResult<> copyDirMeta(const SafePath& src, const SafePath& dst, std::string_view dstID);
// The same between two held folders (both listable): the one this job made
// is the one it holds open.
fsResult<> copyDirMeta(const heldFolder& src, const heldFolder& dst);
// Sets the lock flags (flagLocked, flagAppend) of the item if it still has
// that identity; other flags of the item are kept.
fsResult<> setItemFlags(const SafePath& item, std::string_view id, uint32_t flags,
                        const heldFolder* in = nullptr);
// Removes the source of a copied item: only when it is still that item, not
// a folder, and its copy is in place with the same kind (and size).
fsResult<> unlinkMovedSource(const SafePath& src, std::string_view srcID, const SafePath& dst,
                             const heldFolder* a = nullptr, const heldFolder* b = nullptr);
// rmdir of a folder, of nothing else.
fsResult<> rmdirEmpty(const SafePath& dir, const heldFolder* in = nullptr);
// Removes a temporary item of this job and everything in it, if it still
// has the recorded identity. An item already gone is success.
fsResult<> removeOwnTemp(const SafePath& item, std::string_view id, std::string_view token);
// Removes, through removeOwnTemp, every item directly in the folder that
// carries the token, each with the identity it has now: for items of a job
// that ended with its process, whose records are lost. The folder is opened
// without following links.
fsResult<> removeOwnTempsIn(const SafePath& dir, std::string_view token);
// Empties a temporary folder without entering another volume.
fsResult<> removeOwnTree(const std::string& real, dev_t dev);

bool isOwnTempName(std::string_view name, std::string_view token);
std::expected<SafePath, Err> tempChild(const SafePath& dir, std::string_view token, int64_t n);
// The text in Unicode normalisation form C (unchanged where it cannot be).
std::string nameNFC(std::string_view text);

}  // namespace vl

// The system side. Paths are absolute real paths; the results are 0 or an
// error number.
extern "C" {
int vl_fsprim_rename_excl(const char* src, const char* dst);
// The exclusive rename by link and unlink, for file systems that do not
// know the no-replace flag; folders cannot go this way (EINVAL).
int vl_fsprim_rename_link(const char* src, const char* dst);
int vl_fsprim_copy(const char* src, const char* dst, int clone, int dataOnly,
                   vl::copyCtlRec* ctl);
int vl_fsprim_meta(const char* src, const char* dst, const char* dstID);
int vl_fsprim_lchflags(const char* path, const char* id, uint32_t flags);
char* vl_fsprim_nfc(const char* text);
}
