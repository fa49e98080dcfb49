/*
 * Declares the argument and result records of the read-only commands and binds each one to its
 * command name in the cmd namespace. Each record's static wire() lists its fields in wire order as
 * a tuple, and both the strict decoder and the writer read that declaration. VL_READ_CODECS then
 * applies VL_CODEC to every listed record. Several commands share one record through a type alias,
 * and so share its codec: listMore and listClose both carry a listId, and resolve and complete
 * both take an input with an optional cwd.
 */
#pragma once
// The commands that read the file system: listing, looking items up,
// measuring, searching, the trash's contents.
// Each record's codec is compiled once (json/codec_commands.cpp).
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/records.hpp"

namespace vl {

struct FsListArgs {
  using Self = FsListArgs;
  std::string path;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(path)}; }
};
// "fs.listMore" and "fs.listClose".
struct FsListMoreArgs {
  using Self = FsListMoreArgs;
  std::string listId;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(listId)}; }
};
using FsListCloseArgs = FsListMoreArgs;
// A page of a listing named by its listId. done and truncated are two separate flags beside the
// entries, so a reply can set either one on its own.
struct FsListMoreResult {
  using Self = FsListMoreResult;
  std::vector<Entry> entries;
  bool done = false;
  bool truncated = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(entries), VL_F(done), VL_F(truncated)}; }
};

struct FsStatArgs {
  using Self = FsStatArgs;
  std::vector<std::string> paths;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(paths)}; }
};
// Stat answers in two lists, items and errors, so one call over several paths can report both
// found items and failed paths.
struct FsStatResult {
  using Self = FsStatResult;
  std::vector<StatItem> items;
  std::vector<PathErr> errors;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(items), VL_F(errors)}; }
};

struct FsChildrenArgs {
  using Self = FsChildrenArgs;
  std::string path;
  bool showHidden = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(path), VL_F(showHidden)}; }
};
struct FsChildrenResult {
  using Self = FsChildrenResult;
  std::vector<ChildDir> dirs;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(dirs)}; }
};

// "fs.resolve" and "fs.complete".
struct FsResolveArgs {
  using Self = FsResolveArgs;
  std::string input;
  // cwd is optional, so an input can be resolved with or without a working folder.
  std::optional<std::string> cwd;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(input), VL_F(cwd)}; }
};
using FsCompleteArgs = FsResolveArgs;
struct FsResolveResult {
  using Self = FsResolveResult;
  std::string path;
  bool isDir = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(path), VL_F(isDir)}; }
};
struct FsCompleteResult {
  using Self = FsCompleteResult;
  std::string base;
  std::vector<std::string> names;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(base), VL_F(names)}; }
};

struct FsVolumesResult {
  using Self = FsVolumesResult;
  std::vector<Volume> volumes;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(volumes)}; }
};

struct FsMeasureArgs {
  using Self = FsMeasureArgs;
  std::vector<std::string> paths;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(paths)}; }
};
// fs.measure answers only with an id. The same one-field record is fs.measureCancel's argument, so
// cancelling sends back exactly what the start returned.
struct FsMeasureResult {
  using Self = FsMeasureResult;
  std::string measureId;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(measureId)}; }
};
using FsMeasureCancelArgs = FsMeasureResult;

struct SearchStartArgs {
  using Self = SearchStartArgs;
  std::string root;
  std::string query;
  bool showHidden = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(root), VL_F(query), VL_F(showHidden)}; }
};
// As with measuring, search.cancel reuses this record, so the searchId from search.start is the
// whole cancel body.
struct SearchStartResult {
  using Self = SearchStartResult;
  std::string searchId;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(searchId)}; }
};
using SearchCancelArgs = SearchStartResult;

struct TrashListResult {
  using Self = TrashListResult;
  TrashStatus status;
  std::vector<Entry> entries;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(status), VL_F(entries)}; }
};

// X-macro over every record in this file that owns a codec. The aliases (FsListCloseArgs,
// FsCompleteArgs, FsMeasureCancelArgs, SearchCancelArgs) are missing from it because each is the
// same type as a listed record. VL_CODEC reaches only the names listed here.
#define VL_READ_CODECS(X) \
  X(FsListArgs) \
  X(FsListMoreArgs) \
  X(FsListMoreResult) \
  X(FsStatArgs) \
  X(FsStatResult) \
  X(FsChildrenArgs) \
  X(FsChildrenResult) \
  X(FsResolveArgs) \
  X(FsResolveResult) \
  X(FsCompleteResult) \
  X(FsVolumesResult) \
  X(FsMeasureArgs) \
  X(FsMeasureResult) \
  X(SearchStartArgs) \
  X(SearchStartResult) \
  X(TrashListResult)
VL_READ_CODECS(VL_CODEC)

namespace cmd {
// Each VL_CMD ties a wire name to its argument and result types. fs.volumes and trash.list take
// Empty, so they carry no arguments.
VL_CMD(FsList, "fs.list", "U1", "P1", FsListArgs, FsListResult);
VL_CMD(FsListMore, "fs.listMore", "U1", "P1", FsListMoreArgs, FsListMoreResult);
VL_CMD(FsListClose, "fs.listClose", "U1", "P1", FsListCloseArgs, Empty);
VL_CMD(FsStat, "fs.stat", "U1", "P1", FsStatArgs, FsStatResult);
VL_CMD(FsChildren, "fs.children", "U1", "P1", FsChildrenArgs, FsChildrenResult);
VL_CMD(FsResolve, "fs.resolve", "U1", "P1", FsResolveArgs, FsResolveResult);
VL_CMD(FsComplete, "fs.complete", "U1", "P2", FsCompleteArgs, FsCompleteResult);
VL_CMD(FsVolumes, "fs.volumes", "U1", "P1", Empty, FsVolumesResult);
VL_CMD(FsMeasure, "fs.measure", "U1", "P1", FsMeasureArgs, FsMeasureResult);
VL_CMD(FsMeasureCancel, "fs.measureCancel", "U1", "P1", FsMeasureCancelArgs, Empty);
VL_CMD(SearchStart, "search.start", "U1", "P1", SearchStartArgs, SearchStartResult);
VL_CMD(SearchCancel, "search.cancel", "U1", "P1", SearchCancelArgs, Empty);
VL_CMD(TrashList, "trash.list", "U1", "P1", Empty, TrashListResult);
}  // namespace cmd

}  // namespace vl
