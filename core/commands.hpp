#pragma once
// The commands and events of the contract: every command with its argument
// and result records, every event with its payload. The records' codecs
// are compiled once (json/codec_commands.cpp, json/codec_events.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/err.hpp"
#include "core/json/codec.hpp"
#include "core/records.hpp"

namespace vl {

// ---- command arguments and results ---------------------------------------------------

struct SettingsSetArgs {
  using Self = SettingsSetArgs;
  SettingsPatch patch;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(patch)}; }
};
struct SettingsSetResult {
  using Self = SettingsSetResult;
  Settings settings;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(settings)}; }
};

struct PinsSetArgs {
  using Self = PinsSetArgs;
  std::optional<std::vector<std::string>> pins;  // null: back to the default pins
  std::optional<std::vector<std::string>> base;  // absent: no staleness check
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(pins), VL_O(base)}; }
};
// "pins.set" and "pins.places".
struct PinsResult {
  using Self = PinsResult;
  std::vector<Place> places;
  Settings settings;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(places), VL_F(settings)}; }
};

struct WinToggleMaximizeResult {
  using Self = WinToggleMaximizeResult;
  bool maximized = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(maximized)}; }
};
struct WinSetTitleArgs {
  using Self = WinSetTitleArgs;
  std::string title;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(title)}; }
};
struct AppQuitConfirmArgs {
  using Self = AppQuitConfirmArgs;
  bool proceed = false;
  bool close = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(proceed), VL_O(close)}; }
};
struct WinOpenArgs {
  using Self = WinOpenArgs;
  std::string loc;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(loc)}; }
};
struct WinOpenResult {
  using Self = WinOpenResult;
  uint64_t winId = 0;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(winId)}; }
};
struct DragOutArgs {
  using Self = DragOutArgs;
  std::vector<Ref> refs;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(refs)}; }
};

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

// "ops.mkdir" and "ops.newFile".
struct OpsCreateArgs {
  using Self = OpsCreateArgs;
  std::string parent;
  std::string name;  // empty: a default name is chosen
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(parent), VL_O(name)}; }
};
struct OpsRenameArgs {
  using Self = OpsRenameArgs;
  Ref ref;
  std::string newName;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(ref), VL_F(newName)}; }
};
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
  std::optional<std::string> label;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(label)}; }
};

struct OpenItemArgs {
  using Self = OpenItemArgs;
  std::string path;
  bool noLaunch = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(path), VL_O(noLaunch)}; }
};
// An empty object means "opened".
struct OpenItemResult {
  using Self = OpenItemResult;
  std::string navigateTo;
  bool excluded = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_O(navigateTo), VL_O(excluded)}; }
};
struct OpenTerminalArgs {
  using Self = OpenTerminalArgs;
  std::string dir;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(dir)}; }
};
struct VolEjectArgs {
  using Self = VolEjectArgs;
  std::string volumeId;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(volumeId)}; }
};

struct ClipWriteArgs {
  using Self = ClipWriteArgs;
  ClipOp op;
  std::vector<Ref> refs;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(op), VL_F(refs)}; }
};
struct ClipReadResult {
  using Self = ClipReadResult;
  std::optional<ClipOp> op;  // null: nothing of ours on the clipboard
  std::vector<Ref> refs;
  bool external = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(op), VL_F(refs), VL_F(external)}; }
};
struct ClipWriteTextArgs {
  using Self = ClipWriteTextArgs;
  std::string text;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(text)}; }
};

struct PermStatusArgs {
  using Self = PermStatusArgs;
  std::string path;  // empty: no path asked about
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_O(path)}; }
};
struct PermStatusResult {
  using Self = PermStatusResult;
  AccessStatus fullDisk;
  LaunchInfo launch;
  AccessStatus access;  // empty (left out) unless a path was asked about
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(fullDisk), VL_F(launch), VL_O(access)}; }
};
struct PermOpenSettingsArgs {
  using Self = PermOpenSettingsArgs;
  SettingsPane pane;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(pane)}; }
};
struct PermHelperArgs {
  using Self = PermHelperArgs;
  bool show = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(show)}; }
};
struct PermHelperResult {
  using Self = PermHelperResult;
  bool shown = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(shown)}; }
};
struct PermIntroClaimResult {
  using Self = PermIntroClaimResult;
  bool first = false;
  bool pending = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(first), VL_O(pending)}; }
};


// ---- test-tier commands -----------------------------------------------------------------

struct TestSnapshotArgs {
  using Self = TestSnapshotArgs;
  std::string name;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(name)}; }
};
struct TestSnapshotResult {
  using Self = TestSnapshotResult;
  std::string file;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(file)}; }
};
struct TestKeyArgs {
  using Self = TestKeyArgs;
  std::string code;
  std::string key;
  std::vector<ModKey> mods;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(code), VL_O(key), VL_O(mods)}; }
};
struct TestMouseArgs {
  using Self = TestMouseArgs;
  MouseType type;
  double x = 0;
  double y = 0;
  int64_t button = 0;
  int64_t clickCount = 0;
  std::vector<ModKey> mods;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(type),   VL_F(x),          VL_F(y),
                      VL_O(button), VL_O(clickCount), VL_O(mods)};
  }
};
struct TestWindowFrameResult {
  using Self = TestWindowFrameResult;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(x), VL_F(y), VL_F(w), VL_F(h)}; }
};
struct TestSetAppearanceArgs {
  using Self = TestSetAppearanceArgs;
  AppearanceSetting appearance;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(appearance)}; }
};
struct TestSetSizeArgs {
  using Self = TestSetSizeArgs;
  int64_t w = 0;
  int64_t h = 0;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(w), VL_F(h)}; }
};
struct TestNativeLogResult {
  using Self = TestNativeLogResult;
  std::vector<NativeCall> calls;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(calls)}; }
};
struct TestDoneArgs {
  using Self = TestDoneArgs;
  RawJson results;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(results)}; }
};
// Only the keys present change the fake's permission state.
struct TestSetPermArgs {
  using Self = TestSetPermArgs;
  std::optional<AccessStatus> fullDisk;
  std::optional<std::string> bundlePath;
  std::optional<std::string> bundleId;
  std::optional<std::vector<std::string>> denyDirs;  // replaces the whole set
  std::optional<bool> denyTrash;
  std::optional<int64_t> parentPid;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_O(fullDisk),  VL_O(bundlePath), VL_O(bundleId),
                      VL_O(denyDirs),  VL_O(denyTrash),  VL_O(parentPid)};
  }
};
struct TestProtectedReadsArgs {
  using Self = TestProtectedReadsArgs;
  bool reset = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_O(reset)}; }
};
struct TestProtectedReadsResult {
  using Self = TestProtectedReadsResult;
  std::vector<ProtectedRead> reads;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(reads)}; }
};
struct TestWindowsResult {
  using Self = TestWindowsResult;
  std::vector<TestWindow> windows;
  int64_t released = 0;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(windows), VL_F(released)}; }
};
struct TestCallInArgs {
  using Self = TestCallInArgs;
  uint64_t winId = 0;
  std::string body;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(winId), VL_F(body)}; }
};
struct TestCallInResult {
  using Self = TestCallInResult;
  std::string result;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(result)}; }
};
// Files dropped on a window: the window host's "drop" report, and the body
// of "test.drop" that stands in for it.
struct DropReport {
  using Self = DropReport;
  std::vector<std::string> urls;
  double x = 0;
  double y = 0;
  std::vector<std::string> mods;
  uint64_t fromWin = 0;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(urls), VL_F(x), VL_F(y), VL_O(mods), VL_O(fromWin)};
  }
};
struct TestDropArgs {
  using Self = TestDropArgs;
  uint64_t winId = 0;  // 0: the calling window
  DropReport drop;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_O(winId), VL_E(drop)}; }
};


// The argument and result records above; json/codec_commands.cpp compiles them.
#define VL_COMMAND_CODECS(X) \
  X(SettingsSetArgs) \
  X(SettingsSetResult) \
  X(PinsSetArgs) \
  X(PinsResult) \
  X(WinToggleMaximizeResult) \
  X(WinSetTitleArgs) \
  X(AppQuitConfirmArgs) \
  X(WinOpenArgs) \
  X(WinOpenResult) \
  X(DragOutArgs) \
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
  X(TrashListResult) \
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
  X(UndoPeekResult) \
  X(OpenItemArgs) \
  X(OpenItemResult) \
  X(OpenTerminalArgs) \
  X(VolEjectArgs) \
  X(ClipWriteArgs) \
  X(ClipReadResult) \
  X(ClipWriteTextArgs) \
  X(PermStatusArgs) \
  X(PermStatusResult) \
  X(PermOpenSettingsArgs) \
  X(PermHelperArgs) \
  X(PermHelperResult) \
  X(PermIntroClaimResult) \
  X(TestSnapshotArgs) \
  X(TestSnapshotResult) \
  X(TestKeyArgs) \
  X(TestMouseArgs) \
  X(TestWindowFrameResult) \
  X(TestSetAppearanceArgs) \
  X(TestSetSizeArgs) \
  X(TestNativeLogResult) \
  X(TestDoneArgs) \
  X(TestSetPermArgs) \
  X(TestProtectedReadsArgs) \
  X(TestProtectedReadsResult) \
  X(TestWindowsResult) \
  X(TestCallInArgs) \
  X(TestCallInResult) \
  X(DropReport) \
  X(TestDropArgs)
VL_COMMAND_CODECS(VL_CODEC)

// ---- event payloads ----------------------------------------------------------------------

struct WinStateEvent {
  using Self = WinStateEvent;
  bool maximized = false;
  bool focused = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(maximized), VL_F(focused)}; }
};
struct AppearanceEvent {
  using Self = AppearanceEvent;
  Appearance appearance;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(appearance)}; }
};
struct AppMenuEvent {
  using Self = AppMenuEvent;
  std::string action;
  bool key = false;
  bool repeat = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(action), VL_O(key), VL_O(repeat)}; }
};
struct DragEndedEvent {
  using Self = DragEndedEvent;
  bool copied = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(copied)}; }
};
struct DropExternalEvent {
  using Self = DropExternalEvent;
  std::vector<Ref> refs;
  double x = 0;
  double y = 0;
  std::vector<ModKey> mods;
  bool same = false;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(refs), VL_F(x), VL_F(y), VL_O(mods), VL_O(same)};
  }
};
struct QuitRequestEvent {
  using Self = QuitRequestEvent;
  int64_t jobs = 0;
  bool close = false;  // only one window is to close
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(jobs), VL_O(close)}; }
};
struct JobProgressEvent {
  using Self = JobProgressEvent;
  std::string jobId;
  JobKind kind;
  JobState state;
  std::string from;
  std::optional<std::string> to;  // null for trash and delete
  int64_t doneItems = 0;
  int64_t totalItems = 0;
  int64_t doneBytes = 0;
  int64_t totalBytes = 0;
  std::string current;
  int64_t bytesPerSec = 0;
  int64_t etaSec = 0;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(jobId),      VL_F(kind),      VL_F(state),      VL_F(from),
                      VL_F(to),         VL_F(doneItems), VL_F(totalItems), VL_F(doneBytes),
                      VL_F(totalBytes), VL_F(current),   VL_F(bytesPerSec), VL_F(etaSec)};
  }
};
struct JobConflictEvent {
  using Self = JobConflictEvent;
  std::string jobId;
  std::string conflictId;
  ConflictType type;
  std::string name;
  Entry src;
  Entry dst;
  std::vector<ConflictAction> allowed;
  int64_t remaining = 0;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(jobId), VL_F(conflictId), VL_F(type),    VL_F(name),
                      VL_F(src),   VL_F(dst),        VL_F(allowed), VL_F(remaining)};
  }
};
struct JobDoneEvent {
  using Self = JobDoneEvent;
  std::string jobId;
  JobKind kind;
  DoneState state;
  JobCounts counts;
  std::vector<JobResult> results;
  std::vector<PathErr> failures;
  int64_t moreFailures = 0;
  std::vector<std::string> changedDirs;
  std::vector<std::string> created;
  bool undoable = false;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(jobId),        VL_F(kind),        VL_F(state),   VL_F(counts),
                      VL_F(results),      VL_F(failures),    VL_F(moreFailures),
                      VL_F(changedDirs),  VL_F(created),     VL_F(undoable)};
  }
};
struct FsChangedEvent {
  using Self = FsChangedEvent;
  std::vector<std::string> dirs;
  std::string kind;  // "create", "rename" or the finished job's kind
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(dirs), VL_F(kind)}; }
};
struct SearchBatchEvent {
  using Self = SearchBatchEvent;
  std::string searchId;
  std::vector<Entry> entries;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(searchId), VL_F(entries)}; }
};
struct SearchDoneEvent {
  using Self = SearchDoneEvent;
  std::string searchId;
  int64_t count = 0;
  bool truncated = false;
  bool cancelled = false;
  int64_t skippedDirs = 0;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(searchId), VL_F(count), VL_F(truncated), VL_F(cancelled),
                      VL_F(skippedDirs)};
  }
};
struct MeasureProgressEvent {
  using Self = MeasureProgressEvent;
  std::string measureId;
  int64_t bytes = 0;
  int64_t files = 0;
  int64_t dirs = 0;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(measureId), VL_F(bytes), VL_F(files), VL_F(dirs)};
  }
};
struct MeasureDoneEvent {
  using Self = MeasureDoneEvent;
  std::string measureId;
  int64_t bytes = 0;
  int64_t files = 0;
  int64_t dirs = 0;
  int64_t errors = 0;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(measureId), VL_F(bytes), VL_F(files), VL_F(dirs), VL_F(errors)};
  }
};
struct SettingsChangedEvent {
  using Self = SettingsChangedEvent;
  Settings settings;
  std::optional<std::vector<Place>> places;  // null after a plain settings change
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(settings), VL_F(places)}; }
};


// The payloads above; json/codec_events.cpp compiles them.
#define VL_EVENT_CODECS(X) \
  X(WinStateEvent) \
  X(AppearanceEvent) \
  X(AppMenuEvent) \
  X(DragEndedEvent) \
  X(DropExternalEvent) \
  X(QuitRequestEvent) \
  X(JobProgressEvent) \
  X(JobConflictEvent) \
  X(JobDoneEvent) \
  X(FsChangedEvent) \
  X(SearchBatchEvent) \
  X(SearchDoneEvent) \
  X(MeasureProgressEvent) \
  X(MeasureDoneEvent) \
  X(SettingsChangedEvent)
VL_EVENT_CODECS(VL_CODEC)

// ---- commands ---------------------------------------------------------------------

// Each command is a type with its name, owner and tier labels and its
// argument and result records; cmd::All lists them for the runtime table.
#define VL_CMD(Type, Name, Owner, Tier, ArgsT, ResultT) \
  struct Type {                                         \
    static constexpr std::string_view name = Name;      \
    static constexpr std::string_view owner = Owner;    \
    static constexpr std::string_view tier = Tier;      \
    using Args = ArgsT;                                 \
    using Result = ResultT;                             \
  }
#define VL_EV(Type, Name, PayloadT)                \
  struct Type {                                    \
    static constexpr std::string_view name = Name; \
    using Payload = PayloadT;                      \
  }

namespace cmd {
VL_CMD(AppInit, "app.init", "U1", "P1", Empty, AppInitResult);
VL_CMD(SettingsSet, "settings.set", "U1", "P1", SettingsSetArgs, SettingsSetResult);
VL_CMD(PinsSet, "pins.set", "U1", "P1", PinsSetArgs, PinsResult);
VL_CMD(PinsPlaces, "pins.places", "U1", "P1", Empty, PinsResult);
VL_CMD(WinDrag, "win.drag", "0-G", "P1", Empty, Empty);
VL_CMD(WinMinimize, "win.minimize", "0-G", "P1", Empty, Empty);
VL_CMD(WinToggleMaximize, "win.toggleMaximize", "0-G", "P1", Empty, WinToggleMaximizeResult);
VL_CMD(WinClose, "win.close", "0-G", "P1", Empty, Empty);
VL_CMD(WinSetTitle, "win.setTitle", "0-G", "P1", WinSetTitleArgs, Empty);
VL_CMD(AppQuitConfirm, "app.quitConfirm", "0-G", "P1", AppQuitConfirmArgs, Empty);
VL_CMD(WinOpen, "win.open", "0-G", "P1", WinOpenArgs, WinOpenResult);
VL_CMD(DragOut, "drag.out", "0-G", "P1", DragOutArgs, Empty);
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
VL_CMD(OpenItem, "open.item", "U1", "P1", OpenItemArgs, OpenItemResult);
VL_CMD(OpenTerminal, "open.terminal", "U1", "P1", OpenTerminalArgs, Empty);
VL_CMD(VolEject, "vol.eject", "U1", "P2", VolEjectArgs, Empty);
VL_CMD(OpenFinderTrash, "open.finderTrash", "U1", "P1", Empty, Empty);
VL_CMD(ClipWrite, "clip.write", "U1", "P1", ClipWriteArgs, Empty);
VL_CMD(ClipRead, "clip.read", "U1", "P1", Empty, ClipReadResult);
VL_CMD(ClipWriteText, "clip.writeText", "U1", "P1", ClipWriteTextArgs, Empty);
VL_CMD(ClipClear, "clip.clear", "U1", "P1", Empty, Empty);
VL_CMD(PermStatus, "perm.status", "U1", "P1", PermStatusArgs, PermStatusResult);
VL_CMD(PermOpenSettings, "perm.openSettings", "U1", "P1", PermOpenSettingsArgs, Empty);
VL_CMD(PermHelper, "perm.helper", "U1", "P1", PermHelperArgs, PermHelperResult);
VL_CMD(PermRelaunch, "perm.relaunch", "U1", "P1", Empty, Empty);
VL_CMD(PermIntroClaim, "perm.introClaim", "U1", "P1", Empty, PermIntroClaimResult);
VL_CMD(PermIntroDone, "perm.introDone", "U1", "P1", Empty, Empty);

VL_CMD(TestSnapshot, "test.snapshot", "0-G", "test", TestSnapshotArgs, TestSnapshotResult);
VL_CMD(TestKey, "test.key", "0-G", "test", TestKeyArgs, Empty);
VL_CMD(TestMouse, "test.mouse", "0-G", "test", TestMouseArgs, Empty);
VL_CMD(TestWindowFrame, "test.windowFrame", "0-G", "test", Empty, TestWindowFrameResult);
VL_CMD(TestSetAppearance, "test.setAppearance", "0-G", "test", TestSetAppearanceArgs, Empty);
VL_CMD(TestSetSize, "test.setSize", "0-G", "test", TestSetSizeArgs, Empty);
VL_CMD(TestNativeLog, "test.nativeLog", "0-G", "test", Empty, TestNativeLogResult);
VL_CMD(TestDone, "test.done", "0-G", "test", TestDoneArgs, Empty);
VL_CMD(TestSetPerm, "test.setPerm", "0-G", "test", TestSetPermArgs, Empty);
VL_CMD(TestProtectedReads, "test.protectedReads", "0-G", "test", TestProtectedReadsArgs,
       TestProtectedReadsResult);
VL_CMD(TestWindows, "test.windows", "0-G", "test", Empty, TestWindowsResult);
VL_CMD(TestCallIn, "test.callIn", "0-G", "test", TestCallInArgs, TestCallInResult);
VL_CMD(TestResetIntro, "test.resetIntro", "0-G", "test", Empty, Empty);
VL_CMD(TestDrop, "test.drop", "0-G", "test", TestDropArgs, Empty);

using All = std::tuple<
    AppInit, SettingsSet, PinsSet, PinsPlaces, WinDrag, WinMinimize, WinToggleMaximize, WinClose,
    WinSetTitle, AppQuitConfirm, WinOpen, DragOut, FsList, FsListMore, FsListClose, FsStat,
    FsChildren, FsResolve, FsComplete, FsVolumes, FsMeasure, FsMeasureCancel, SearchStart,
    SearchCancel, TrashList, OpsMkdir, OpsNewFile, OpsRename, OpsTransfer, OpsTrash,
    OpsDeletePrepare, OpsDeleteCommit, JobResolve, JobCancel, JobPause, JobResume, UndoPeek,
    UndoRun, OpenItem, OpenTerminal, VolEject, OpenFinderTrash, ClipWrite, ClipRead,
    ClipWriteText, ClipClear, PermStatus, PermOpenSettings, PermHelper, PermRelaunch,
    PermIntroClaim, PermIntroDone,
    // tier "test"
    TestSnapshot, TestKey, TestMouse, TestWindowFrame, TestSetAppearance, TestSetSize,
    TestNativeLog, TestDone, TestSetPerm, TestProtectedReads, TestWindows, TestCallIn,
    TestResetIntro, TestDrop>;
}  // namespace cmd

namespace ev {
VL_EV(WinState, "win.state", WinStateEvent);
VL_EV(AppearanceChanged, "appearance", AppearanceEvent);
VL_EV(AppMenu, "app.menu", AppMenuEvent);
VL_EV(DragEnded, "drag.ended", DragEndedEvent);
VL_EV(DropExternal, "drop.external", DropExternalEvent);
VL_EV(QuitRequest, "app.quitRequest", QuitRequestEvent);
VL_EV(JobProgress, "job.progress", JobProgressEvent);
VL_EV(JobConflict, "job.conflict", JobConflictEvent);
VL_EV(JobDone, "job.done", JobDoneEvent);
VL_EV(FsChanged, "fs.changed", FsChangedEvent);
VL_EV(SearchBatch, "search.batch", SearchBatchEvent);
VL_EV(SearchDone, "search.done", SearchDoneEvent);
VL_EV(MeasureProgress, "measure.progress", MeasureProgressEvent);
VL_EV(MeasureDone, "measure.done", MeasureDoneEvent);
VL_EV(SettingsChanged, "settings.changed", SettingsChangedEvent);

using All = std::tuple<WinState, AppearanceChanged, AppMenu, DragEnded, DropExternal, QuitRequest,
                       JobProgress, JobConflict, JobDone, FsChanged, SearchBatch, SearchDone,
                       MeasureProgress, MeasureDone, SettingsChanged>;
}  // namespace ev

}  // namespace vl
