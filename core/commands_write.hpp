/*
 * Declares the records of the commands that change files and of the job controls, and binds each
 * record to its name. Create and rename answer with an Entry. Transfer, trash and delete commit
 * answer with a job id, and job.cancel, job.pause and job.resume name a job through that same
 * one-field record. Deletion takes two calls: ops.deletePrepare returns a token with totals and a
 * sample, and ops.deleteCommit sends back only that token.
 */
#pragma once
// The commands that change the file system, and the jobs that do it.
// Each record's codec is compiled once (json/codec_commands.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/records.hpp"

namespace vl {

// "ops.mkdir" and "ops.newFile".
struct OpsCreateArgs {
  using Self = OpsCreateArgs;
  std::string parent;
  std::string name;  // empty: a default name is chosen
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(parent), VL_O(name)}; }
};
// The item is named by a Ref, not a path string, and newName is the bare new name.
struct OpsRenameArgs {
  using Self = OpsRenameArgs;
  Ref ref;
  std::string newName;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(ref), VL_F(newName)}; }
};
// The one reply shape for mkdir, newFile and rename.
struct EntryResult {
  using Self = EntryResult;
  Entry entry;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(entry)}; }
};

struct OpsTransferArgs {
  using Self = OpsTransferArgs;
  TransferMode mode;
  std::vector<Ref> sources;
  std::string destDir;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(mode), VL_F(sources), VL_F(destDir)}; }
};
struct OpsTransferResult {
  using Self = OpsTransferResult;
  std::string jobId;
  // The reply's mode is a TransferModeResult, a separate type from the request's TransferMode.
  TransferModeResult mode;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(jobId), VL_F(mode)}; }
};

// "ops.trash" and "ops.deletePrepare".
struct OpsSourcesArgs {
  using Self = OpsSourcesArgs;
  std::vector<Ref> sources;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(sources)}; }
};
using OpsTrashArgs = OpsSourcesArgs;
using OpsDeletePrepareArgs = OpsSourcesArgs;
// Everything the commit needs is behind token. The other fields describe the pending delete: an
// expiry in milliseconds, the total bytes, per-kind counts and a sample of names.
struct OpsDeletePrepareResult {
  using Self = OpsDeletePrepareResult;
  std::string token;
  int64_t expiresMs = 0;
  int64_t bytes = 0;
  DeleteCounts counts;
  std::vector<std::string> sample;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(token), VL_F(expiresMs), VL_F(bytes), VL_F(counts), VL_F(sample)};
  }
};
struct OpsDeleteCommitArgs {
  using Self = OpsDeleteCommitArgs;
  // The only field, so a commit can act only on what a prepare already answered.
  std::string token;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(token)}; }
};
// The answer of every command that queues a job.
struct JobIdResult {
  using Self = JobIdResult;
  std::string jobId;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(jobId)}; }
};
// "job.cancel", "job.pause", "job.resume".
using JobIdArgs = JobIdResult;

struct JobResolveArgs {
  using Self = JobResolveArgs;
  // jobId and conflictId together pick one conflict of one job. applyToAll extends the chosen
  // action beyond that single conflict.
  std::string jobId;
  std::string conflictId;
  ConflictAction action;
  bool applyToAll = false;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(jobId), VL_F(conflictId), VL_F(action), VL_F(applyToAll)};
  }
};

struct UndoPeekResult {
  using Self = UndoPeekResult;
  // Optional so that a reply can carry no label at all.
  std::optional<std::string> label;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(label)}; }
};

// OpsSourcesArgs is listed once and covers both of its aliases. JobIdResult likewise covers
// JobIdArgs.
#define VL_WRITE_CODECS(X) \
  X(OpsCreateArgs) \
  X(OpsRenameArgs) \
  X(EntryResult) \
  X(OpsTransferArgs) \
  X(OpsTransferResult) \
  X(OpsSourcesArgs) \
  X(OpsDeletePrepareResult) \
  X(OpsDeleteCommitArgs) \
  X(JobIdResult) \
  X(JobResolveArgs) \
  X(UndoPeekResult)
VL_WRITE_CODECS(VL_CODEC)

namespace cmd {
// mkdir and newFile share both OpsCreateArgs and EntryResult, so they differ only in name.
VL_CMD(OpsMkdir, "ops.mkdir", "U2", "P1", OpsCreateArgs, EntryResult);
VL_CMD(OpsNewFile, "ops.newFile", "U2", "P1", OpsCreateArgs, EntryResult);
VL_CMD(OpsRename, "ops.rename", "U2", "P1", OpsRenameArgs, EntryResult);
VL_CMD(OpsTransfer, "ops.transfer", "U2", "P1", OpsTransferArgs, OpsTransferResult);
VL_CMD(OpsTrash, "ops.trash", "U2", "P1", OpsTrashArgs, JobIdResult);
VL_CMD(OpsDeletePrepare, "ops.deletePrepare", "U2", "P1", OpsDeletePrepareArgs,
       OpsDeletePrepareResult);
VL_CMD(OpsDeleteCommit, "ops.deleteCommit", "U2", "P1", OpsDeleteCommitArgs, JobIdResult);
VL_CMD(JobResolve, "job.resolve", "U2", "P1", JobResolveArgs, Empty);
VL_CMD(JobCancel, "job.cancel", "U2", "P1", JobIdArgs, Empty);
// In the contract without a handler: they answer "등록되지 않은 명령".
VL_CMD(JobPause, "job.pause", "U2", "P2", JobIdArgs, Empty);
VL_CMD(JobResume, "job.resume", "U2", "P2", JobIdArgs, Empty);
VL_CMD(UndoPeek, "undo.peek", "U2", "P2", Empty, UndoPeekResult);
VL_CMD(UndoRun, "undo.run", "U2", "P2", Empty, JobIdResult);
}  // namespace cmd

}  // namespace vl
