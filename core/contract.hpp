#pragma once
// The command and event contract: every command with its argument and
// result records, every event with its payload, and the string
// enumerations. Each wire record is declared here once; the strict decoder
// and the writer both read the declaration (json/wire.hpp).
//
// Field conventions:
//   field<>  required key; std::optional<T> there is a "|null" key (must be
//            present, may be null).
//   opt<>    the key may be absent and is left out when empty. Where a
//            handler must tell "absent" from "given as empty/false/zero"
//            (patches, pins.set's base, test.setPerm), the member is a
//            std::optional<T> under opt<>: absent = nullopt.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/err.hpp"
#include "core/json/wire.hpp"

namespace vl {

using wire::embed;
using wire::field;
using wire::opt;

// ---- string enumerations ------------------------------------------------------

#define VL_ENUM(Name, ...)                                                   \
  struct Name : EnumString<Name> {                                           \
    using EnumString::EnumString;                                            \
    static constexpr std::string_view values[] = {__VA_ARGS__};              \
  }

VL_ENUM(ViewMode, "xl", "large", "medium", "small", "list", "details", "tiles", "content");
VL_ENUM(SortKey, "name", "mtime", "type", "size");
VL_ENUM(SortDir, "asc", "desc");
VL_ENUM(EntryKind, "dir", "file", "link", "other");
VL_ENUM(VolumeKind, "internal", "external", "network");
VL_ENUM(PlaceID, "home", "desktop", "downloads", "documents", "pictures", "music", "movies",
        "pc", "trash", "user", "folder");
VL_ENUM(Appearance, "light", "dark");
VL_ENUM(AppearanceSetting, "light", "dark", "system");
VL_ENUM(TransferMode, "copy", "move", "auto");
VL_ENUM(TransferModeResult, "copy", "move");
VL_ENUM(ConflictAction, "replace", "skip", "keepBoth", "merge");
VL_ENUM(ConflictType, "file-file", "dir-dir", "pkg-pkg", "mismatch");
VL_ENUM(JobKind, "copy", "move", "trash", "delete", "undo");
VL_ENUM(JobState, "queued", "scanning", "running", "paused", "waiting");
VL_ENUM(DoneState, "done", "partial", "cancelled", "failed");
VL_ENUM(ResultStatus, "ok", "skipped", "failed", "cancelled", "notStarted");
VL_ENUM(ClipOp, "copy", "cut");
VL_ENUM(TrashStatus, "ok", "denied");
VL_ENUM(AccessStatus, "granted", "missing", "unknown");
VL_ENUM(LaunchKind, "bundle", "notBundle", "translocated", "notInApplications");
VL_ENUM(SettingsPane, "allFiles", "filesAndFolders");
VL_ENUM(MouseType, "down", "up", "move", "drag");
VL_ENUM(ModKey, "cmd", "ctrl", "shift", "alt");
// The empty value means "not chosen yet"; it is the only enumeration that
// accepts it (a required key given null decodes to it).
VL_ENUM(PermIntroChoice, "", "all", "perFolder");

// Shorthands for records whose JSON keys are their members' names; the
// record declares `using Self = ThisRecord;`.
#define VL_F(m) ::vl::wire::field<&Self::m>(#m)
#define VL_O(m) ::vl::wire::opt<&Self::m>(#m)

// ---- shared records -------------------------------------------------------------

// The page's reference to an item with the identity it last saw.
struct Ref {
  using Self = Ref;
  std::string path;
  std::string id;  // "dev:ino" in decimal
  static constexpr auto wire() { return std::tuple{VL_F(path), VL_F(id)}; }
};

// One file, folder, link or other object as the page sees it.
struct Entry {
  using Self = Entry;
  std::string name;
  std::string path;
  std::string id;
  std::string label;
  EntryKind kind;
  bool isDir = false;
  bool pkg = false;
  int64_t size = 0;
  int64_t mtimeMs = 0;
  int64_t btimeMs = 0;
  std::string ext;
  bool hidden = false;
  bool readOnly = false;
  bool exec = false;
  std::string linkTarget;
  bool broken = false;
  static constexpr auto wire() {
    return std::tuple{VL_F(name),     VL_F(path),    VL_F(id),       VL_O(label),
                      VL_F(kind),     VL_F(isDir),   VL_F(pkg),      VL_F(size),
                      VL_F(mtimeMs),  VL_F(btimeMs), VL_F(ext),      VL_F(hidden),
                      VL_F(readOnly), VL_F(exec),    VL_O(linkTarget), VL_O(broken)};
  }
};

// An Entry with the extra facts of the details pane ("fs.stat").
struct StatItem {
  using Self = StatItem;
  Entry entry;
  int64_t atimeMs = 0;
  int64_t allocSize = 0;
  std::string mode;
  std::string owner;
  static constexpr auto wire() {
    return std::tuple{embed<&StatItem::entry>(), VL_F(atimeMs), VL_F(allocSize), VL_F(mode),
                      VL_F(owner)};
  }
};

struct ChildDir {
  using Self = ChildDir;
  std::string name;
  std::string label;
  std::string path;
  bool readOnly = false;
  static constexpr auto wire() {
    return std::tuple{VL_F(name), VL_O(label), VL_F(path), VL_O(readOnly)};
  }
};

// A failure tied to one of several input paths.
struct PathErr {
  using Self = PathErr;
  std::string path;
  Err error;
  static constexpr auto wire() { return std::tuple{VL_F(path), VL_F(error)}; }
};

struct Volume {
  using Self = Volume;
  std::string id;
  std::string name;
  std::string path;
  VolumeKind kind;
  std::string fsType;
  int64_t total = 0;
  int64_t free = 0;
  bool readOnly = false;
  bool system = false;
  static constexpr auto wire() {
    return std::tuple{VL_F(id),     VL_F(name),  VL_F(path),     VL_F(kind),  VL_F(fsType),
                      VL_F(total),  VL_F(free),  VL_F(readOnly), VL_F(system)};
  }
};

struct Crumb {
  using Self = Crumb;
  std::string label;
  std::string path;  // absolute path or "vl:pc"
  static constexpr auto wire() { return std::tuple{VL_F(label), VL_F(path)}; }
};

struct FsListResult {
  using Self = FsListResult;
  std::string listId;
  std::string path;
  std::optional<std::string> parent;  // null for "/" and for the jail folder
  std::vector<Crumb> crumbs;
  std::string volumeId;
  bool writable = false;
  int64_t mtimeMs = 0;
  std::vector<Entry> entries;
  bool done = false;
  bool truncated = false;
  static constexpr auto wire() {
    return std::tuple{VL_F(listId),   VL_F(path),    VL_F(parent),  VL_F(crumbs),
                      VL_F(volumeId), VL_F(writable), VL_F(mtimeMs), VL_F(entries),
                      VL_F(done),     VL_F(truncated)};
  }
};

// ---- settings and places ---------------------------------------------------------

struct SortSpec {
  using Self = SortSpec;
  SortKey key{"name"};
  SortDir dir{"asc"};
  static constexpr auto wire() { return std::tuple{VL_F(key), VL_F(dir)}; }
};

struct Columns {
  using Self = Columns;
  int64_t name = 280;
  int64_t mtime = 160;
  int64_t type = 130;
  int64_t size = 90;
  static constexpr auto wire() {
    return std::tuple{VL_F(name), VL_F(mtime), VL_F(type), VL_F(size)};
  }
};

struct WindowRect {
  using Self = WindowRect;
  int64_t x = 0;
  int64_t y = 0;
  int64_t w = 0;
  int64_t h = 0;
  bool maximized = false;
  static constexpr auto wire() {
    return std::tuple{VL_F(x), VL_F(y), VL_F(w), VL_F(h), VL_F(maximized)};
  }
  bool operator==(const WindowRect&) const = default;
};

// The persisted settings; a default-constructed record holds the defaults.
struct Settings {
  using Self = Settings;
  ViewMode view{"details"};
  SortSpec sort;
  bool showHidden = false;
  bool showExt = true;
  bool compact = false;
  bool navPane = true;
  int64_t navWidth = 160;
  bool detailsOpen = false;
  int64_t detailsWidth = 300;
  Columns columns;
  std::vector<std::string> pins;
  std::optional<WindowRect> window;
  bool pinsSaved = false;
  PermIntroChoice permIntro;
  bool permIntroOff = false;
  static constexpr auto wire() {
    return std::tuple{VL_F(view),         VL_F(sort),      VL_F(showHidden), VL_F(showExt),
                      VL_F(compact),      VL_F(navPane),   VL_F(navWidth),   VL_F(detailsOpen),
                      VL_F(detailsWidth), VL_F(columns),   VL_F(pins),       VL_F(window),
                      VL_F(pinsSaved),    VL_F(permIntro), VL_F(permIntroOff)};
  }
};

// The "window" key of a settings patch. It decodes itself: absent leaves
// the saved frame alone, null clears it, an object replaces it and is
// checked strictly as a WindowRect with its own paths starting at "$".
struct WindowPatch {
  bool present = false;
  std::optional<WindowRect> rect;  // nullopt with present: clear

  static wire::Error wireDecode(const jsn::value& v, WindowPatch& out);
  void wireEncode(std::string& out) const;
  bool wireEmpty() const { return !present; }
};

// A partial update of Settings: only present keys change anything.
struct SettingsPatch {
  using Self = SettingsPatch;
  std::optional<ViewMode> view;
  std::optional<SortSpec> sort;
  std::optional<bool> showHidden;
  std::optional<bool> showExt;
  std::optional<bool> compact;
  std::optional<bool> navPane;
  std::optional<int64_t> navWidth;
  std::optional<bool> detailsOpen;
  std::optional<int64_t> detailsWidth;
  std::optional<Columns> columns;
  std::optional<std::vector<std::string>> pins;  // refused by settings.set
  WindowPatch window;
  std::optional<PermIntroChoice> permIntro;
  std::optional<bool> permIntroOff;
  static constexpr auto wire() {
    return std::tuple{VL_O(view),         VL_O(sort),    VL_O(showHidden), VL_O(showExt),
                      VL_O(compact),      VL_O(navPane), VL_O(navWidth),   VL_O(detailsOpen),
                      VL_O(detailsWidth), VL_O(columns), VL_O(pins),       VL_O(window),
                      VL_O(permIntro),    VL_O(permIntroOff)};
  }
  // Copies every present key onto a copy of s.
  Settings apply(Settings s) const;
};

struct Place {
  using Self = Place;
  PlaceID id;
  std::string label;
  std::string path;
  std::string icon;
  bool pinned = false;
  bool missing = false;
  static constexpr auto wire() {
    return std::tuple{VL_F(id), VL_F(label), VL_F(path), VL_F(icon), VL_F(pinned),
                      VL_O(missing)};
  }
};

struct AppInitResult {
  using Self = AppInitResult;
  std::string version;
  std::string home;
  std::optional<std::string> jail;
  bool testMode = false;
  Appearance appearance;
  std::vector<Place> places;
  std::vector<Volume> volumes;
  Settings settings;
  std::string startLoc;
  uint64_t winId = 0;  // left out when the caller is not a registered window
  static constexpr auto wire() {
    return std::tuple{VL_F(version), VL_F(home),    VL_F(jail),     VL_F(testMode),
                      VL_F(appearance), VL_F(places), VL_F(volumes), VL_F(settings),
                      VL_F(startLoc), VL_O(winId)};
  }
};

// ---- permissions, native log, windows ---------------------------------------------

struct LaunchInfo {
  using Self = LaunchInfo;
  LaunchKind kind;
  std::string path;
  bool fromTerminal = false;
  static constexpr auto wire() { return std::tuple{VL_F(kind), VL_F(path), VL_O(fromTerminal)}; }
};

struct ProtectedRead {
  using Self = ProtectedRead;
  std::string op;
  std::string kind;
  std::string path;
  static constexpr auto wire() { return std::tuple{VL_F(op), VL_F(kind), VL_F(path)}; }
};

struct NativeCall {
  using Self = NativeCall;
  std::string method;
  std::vector<std::string> args;
  static constexpr auto wire() { return std::tuple{VL_F(method), VL_F(args)}; }
};

struct TestWindow {
  using Self = TestWindow;
  uint64_t winId = 0;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool loaded = false;
  bool closing = false;
  static constexpr auto wire() {
    return std::tuple{VL_F(winId), VL_F(x),      VL_F(y),      VL_F(w),
                      VL_F(h),     VL_F(loaded), VL_F(closing)};
  }
};

// ---- jobs -----------------------------------------------------------------------------

struct DeleteCounts {
  using Self = DeleteCounts;
  int64_t files = 0;
  int64_t dirs = 0;
  int64_t links = 0;
  static constexpr auto wire() { return std::tuple{VL_F(files), VL_F(dirs), VL_F(links)}; }
};

struct JobCounts {
  using Self = JobCounts;
  int64_t ok = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  int64_t cancelled = 0;
  int64_t notStarted = 0;
  static constexpr auto wire() {
    return std::tuple{VL_F(ok), VL_F(skipped), VL_F(failed), VL_F(cancelled), VL_F(notStarted)};
  }
};

struct JobResult {
  using Self = JobResult;
  std::string src;
  std::string dst;
  ResultStatus status;
  std::optional<Err> error;
  bool partial = false;
  static constexpr auto wire() {
    return std::tuple{VL_F(src), VL_O(dst), VL_F(status), VL_O(error), VL_O(partial)};
  }
};

// ---- command arguments and results ---------------------------------------------------

struct SettingsSetArgs {
  using Self = SettingsSetArgs;
  SettingsPatch patch;
  static constexpr auto wire() { return std::tuple{VL_F(patch)}; }
};
struct SettingsSetResult {
  using Self = SettingsSetResult;
  Settings settings;
  static constexpr auto wire() { return std::tuple{VL_F(settings)}; }
};

struct PinsSetArgs {
  using Self = PinsSetArgs;
  std::optional<std::vector<std::string>> pins;  // null: back to the default pins
  std::optional<std::vector<std::string>> base;  // absent: no staleness check
  static constexpr auto wire() { return std::tuple{VL_F(pins), VL_O(base)}; }
};
// "pins.set" and "pins.places".
struct PinsResult {
  using Self = PinsResult;
  std::vector<Place> places;
  Settings settings;
  static constexpr auto wire() { return std::tuple{VL_F(places), VL_F(settings)}; }
};

struct WinToggleMaximizeResult {
  using Self = WinToggleMaximizeResult;
  bool maximized = false;
  static constexpr auto wire() { return std::tuple{VL_F(maximized)}; }
};
struct WinSetTitleArgs {
  using Self = WinSetTitleArgs;
  std::string title;
  static constexpr auto wire() { return std::tuple{VL_F(title)}; }
};
struct AppQuitConfirmArgs {
  using Self = AppQuitConfirmArgs;
  bool proceed = false;
  bool close = false;
  static constexpr auto wire() { return std::tuple{VL_F(proceed), VL_O(close)}; }
};
struct WinOpenArgs {
  using Self = WinOpenArgs;
  std::string loc;
  static constexpr auto wire() { return std::tuple{VL_F(loc)}; }
};
struct WinOpenResult {
  using Self = WinOpenResult;
  uint64_t winId = 0;
  static constexpr auto wire() { return std::tuple{VL_F(winId)}; }
};
struct DragOutArgs {
  using Self = DragOutArgs;
  std::vector<Ref> refs;
  static constexpr auto wire() { return std::tuple{VL_F(refs)}; }
};

struct FsListArgs {
  using Self = FsListArgs;
  std::string path;
  static constexpr auto wire() { return std::tuple{VL_F(path)}; }
};
// "fs.listMore" and "fs.listClose".
struct FsListMoreArgs {
  using Self = FsListMoreArgs;
  std::string listId;
  static constexpr auto wire() { return std::tuple{VL_F(listId)}; }
};
using FsListCloseArgs = FsListMoreArgs;
struct FsListMoreResult {
  using Self = FsListMoreResult;
  std::vector<Entry> entries;
  bool done = false;
  bool truncated = false;
  static constexpr auto wire() { return std::tuple{VL_F(entries), VL_F(done), VL_F(truncated)}; }
};

struct FsStatArgs {
  using Self = FsStatArgs;
  std::vector<std::string> paths;
  static constexpr auto wire() { return std::tuple{VL_F(paths)}; }
};
struct FsStatResult {
  using Self = FsStatResult;
  std::vector<StatItem> items;
  std::vector<PathErr> errors;
  static constexpr auto wire() { return std::tuple{VL_F(items), VL_F(errors)}; }
};

struct FsChildrenArgs {
  using Self = FsChildrenArgs;
  std::string path;
  bool showHidden = false;
  static constexpr auto wire() { return std::tuple{VL_F(path), VL_F(showHidden)}; }
};
struct FsChildrenResult {
  using Self = FsChildrenResult;
  std::vector<ChildDir> dirs;
  static constexpr auto wire() { return std::tuple{VL_F(dirs)}; }
};

// "fs.resolve" and "fs.complete".
struct FsResolveArgs {
  using Self = FsResolveArgs;
  std::string input;
  std::optional<std::string> cwd;
  static constexpr auto wire() { return std::tuple{VL_F(input), VL_F(cwd)}; }
};
using FsCompleteArgs = FsResolveArgs;
struct FsResolveResult {
  using Self = FsResolveResult;
  std::string path;
  bool isDir = false;
  static constexpr auto wire() { return std::tuple{VL_F(path), VL_F(isDir)}; }
};
struct FsCompleteResult {
  using Self = FsCompleteResult;
  std::string base;
  std::vector<std::string> names;
  static constexpr auto wire() { return std::tuple{VL_F(base), VL_F(names)}; }
};

struct FsVolumesResult {
  using Self = FsVolumesResult;
  std::vector<Volume> volumes;
  static constexpr auto wire() { return std::tuple{VL_F(volumes)}; }
};

struct FsMeasureArgs {
  using Self = FsMeasureArgs;
  std::vector<std::string> paths;
  static constexpr auto wire() { return std::tuple{VL_F(paths)}; }
};
struct FsMeasureResult {
  using Self = FsMeasureResult;
  std::string measureId;
  static constexpr auto wire() { return std::tuple{VL_F(measureId)}; }
};
using FsMeasureCancelArgs = FsMeasureResult;

struct SearchStartArgs {
  using Self = SearchStartArgs;
  std::string root;
  std::string query;
  bool showHidden = false;
  static constexpr auto wire() { return std::tuple{VL_F(root), VL_F(query), VL_F(showHidden)}; }
};
struct SearchStartResult {
  using Self = SearchStartResult;
  std::string searchId;
  static constexpr auto wire() { return std::tuple{VL_F(searchId)}; }
};
using SearchCancelArgs = SearchStartResult;

struct TrashListResult {
  using Self = TrashListResult;
  TrashStatus status;
  std::vector<Entry> entries;
  static constexpr auto wire() { return std::tuple{VL_F(status), VL_F(entries)}; }
};

// "ops.mkdir" and "ops.newFile".
struct OpsCreateArgs {
  using Self = OpsCreateArgs;
  std::string parent;
  std::string name;  // empty: a default name is chosen
  static constexpr auto wire() { return std::tuple{VL_F(parent), VL_O(name)}; }
};
struct OpsRenameArgs {
  using Self = OpsRenameArgs;
  Ref ref;
  std::string newName;
  static constexpr auto wire() { return std::tuple{VL_F(ref), VL_F(newName)}; }
};
struct EntryResult {
  using Self = EntryResult;
  Entry entry;
  static constexpr auto wire() { return std::tuple{VL_F(entry)}; }
};

struct OpsTransferArgs {
  using Self = OpsTransferArgs;
  TransferMode mode;
  std::vector<Ref> sources;
  std::string destDir;
  static constexpr auto wire() { return std::tuple{VL_F(mode), VL_F(sources), VL_F(destDir)}; }
};
struct OpsTransferResult {
  using Self = OpsTransferResult;
  std::string jobId;
  TransferModeResult mode;
  static constexpr auto wire() { return std::tuple{VL_F(jobId), VL_F(mode)}; }
};

// "ops.trash" and "ops.deletePrepare".
struct OpsSourcesArgs {
  using Self = OpsSourcesArgs;
  std::vector<Ref> sources;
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
  static constexpr auto wire() {
    return std::tuple{VL_F(token), VL_F(expiresMs), VL_F(bytes), VL_F(counts), VL_F(sample)};
  }
};
struct OpsDeleteCommitArgs {
  using Self = OpsDeleteCommitArgs;
  std::string token;
  static constexpr auto wire() { return std::tuple{VL_F(token)}; }
};
// The answer of every command that queues a job.
struct JobIdResult {
  using Self = JobIdResult;
  std::string jobId;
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
  static constexpr auto wire() {
    return std::tuple{VL_F(jobId), VL_F(conflictId), VL_F(action), VL_F(applyToAll)};
  }
};

struct UndoPeekResult {
  using Self = UndoPeekResult;
  std::optional<std::string> label;
  static constexpr auto wire() { return std::tuple{VL_F(label)}; }
};

struct OpenItemArgs {
  using Self = OpenItemArgs;
  std::string path;
  bool noLaunch = false;
  static constexpr auto wire() { return std::tuple{VL_F(path), VL_O(noLaunch)}; }
};
// An empty object means "opened".
struct OpenItemResult {
  using Self = OpenItemResult;
  std::string navigateTo;
  bool excluded = false;
  static constexpr auto wire() { return std::tuple{VL_O(navigateTo), VL_O(excluded)}; }
};
struct OpenTerminalArgs {
  using Self = OpenTerminalArgs;
  std::string dir;
  static constexpr auto wire() { return std::tuple{VL_F(dir)}; }
};
struct VolEjectArgs {
  using Self = VolEjectArgs;
  std::string volumeId;
  static constexpr auto wire() { return std::tuple{VL_F(volumeId)}; }
};

struct ClipWriteArgs {
  using Self = ClipWriteArgs;
  ClipOp op;
  std::vector<Ref> refs;
  static constexpr auto wire() { return std::tuple{VL_F(op), VL_F(refs)}; }
};
struct ClipReadResult {
  using Self = ClipReadResult;
  std::optional<ClipOp> op;  // null: nothing of ours on the clipboard
  std::vector<Ref> refs;
  bool external = false;
  static constexpr auto wire() { return std::tuple{VL_F(op), VL_F(refs), VL_F(external)}; }
};
struct ClipWriteTextArgs {
  using Self = ClipWriteTextArgs;
  std::string text;
  static constexpr auto wire() { return std::tuple{VL_F(text)}; }
};

struct PermStatusArgs {
  using Self = PermStatusArgs;
  std::string path;  // empty: no path asked about
  static constexpr auto wire() { return std::tuple{VL_O(path)}; }
};
struct PermStatusResult {
  using Self = PermStatusResult;
  AccessStatus fullDisk;
  LaunchInfo launch;
  AccessStatus access;  // empty (left out) unless a path was asked about
  static constexpr auto wire() { return std::tuple{VL_F(fullDisk), VL_F(launch), VL_O(access)}; }
};
struct PermOpenSettingsArgs {
  using Self = PermOpenSettingsArgs;
  SettingsPane pane;
  static constexpr auto wire() { return std::tuple{VL_F(pane)}; }
};
struct PermHelperArgs {
  using Self = PermHelperArgs;
  bool show = false;
  static constexpr auto wire() { return std::tuple{VL_F(show)}; }
};
struct PermHelperResult {
  using Self = PermHelperResult;
  bool shown = false;
  static constexpr auto wire() { return std::tuple{VL_F(shown)}; }
};
struct PermIntroClaimResult {
  using Self = PermIntroClaimResult;
  bool first = false;
  bool pending = false;
  static constexpr auto wire() { return std::tuple{VL_F(first), VL_O(pending)}; }
};

// ---- test-tier commands -----------------------------------------------------------------

struct TestSnapshotArgs {
  using Self = TestSnapshotArgs;
  std::string name;
  static constexpr auto wire() { return std::tuple{VL_F(name)}; }
};
struct TestSnapshotResult {
  using Self = TestSnapshotResult;
  std::string file;
  static constexpr auto wire() { return std::tuple{VL_F(file)}; }
};
struct TestKeyArgs {
  using Self = TestKeyArgs;
  std::string code;
  std::string key;
  std::vector<ModKey> mods;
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
  static constexpr auto wire() { return std::tuple{VL_F(x), VL_F(y), VL_F(w), VL_F(h)}; }
};
struct TestSetAppearanceArgs {
  using Self = TestSetAppearanceArgs;
  AppearanceSetting appearance;
  static constexpr auto wire() { return std::tuple{VL_F(appearance)}; }
};
struct TestSetSizeArgs {
  using Self = TestSetSizeArgs;
  int64_t w = 0;
  int64_t h = 0;
  static constexpr auto wire() { return std::tuple{VL_F(w), VL_F(h)}; }
};
struct TestNativeLogResult {
  using Self = TestNativeLogResult;
  std::vector<NativeCall> calls;
  static constexpr auto wire() { return std::tuple{VL_F(calls)}; }
};
struct TestDoneArgs {
  using Self = TestDoneArgs;
  RawJson results;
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
  static constexpr auto wire() {
    return std::tuple{VL_O(fullDisk),  VL_O(bundlePath), VL_O(bundleId),
                      VL_O(denyDirs),  VL_O(denyTrash),  VL_O(parentPid)};
  }
};
struct TestProtectedReadsArgs {
  using Self = TestProtectedReadsArgs;
  bool reset = false;
  static constexpr auto wire() { return std::tuple{VL_O(reset)}; }
};
struct TestProtectedReadsResult {
  using Self = TestProtectedReadsResult;
  std::vector<ProtectedRead> reads;
  static constexpr auto wire() { return std::tuple{VL_F(reads)}; }
};
struct TestWindowsResult {
  using Self = TestWindowsResult;
  std::vector<TestWindow> windows;
  int64_t released = 0;
  static constexpr auto wire() { return std::tuple{VL_F(windows), VL_F(released)}; }
};
struct TestCallInArgs {
  using Self = TestCallInArgs;
  uint64_t winId = 0;
  std::string body;
  static constexpr auto wire() { return std::tuple{VL_F(winId), VL_F(body)}; }
};
struct TestCallInResult {
  using Self = TestCallInResult;
  std::string result;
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
  static constexpr auto wire() {
    return std::tuple{VL_F(urls), VL_F(x), VL_F(y), VL_O(mods), VL_O(fromWin)};
  }
};
struct TestDropArgs {
  using Self = TestDropArgs;
  uint64_t winId = 0;  // 0: the calling window
  DropReport drop;
  static constexpr auto wire() { return std::tuple{VL_O(winId), embed<&Self::drop>()}; }
};

// ---- event payloads ----------------------------------------------------------------------

struct WinStateEvent {
  using Self = WinStateEvent;
  bool maximized = false;
  bool focused = false;
  static constexpr auto wire() { return std::tuple{VL_F(maximized), VL_F(focused)}; }
};
struct AppearanceEvent {
  using Self = AppearanceEvent;
  Appearance appearance;
  static constexpr auto wire() { return std::tuple{VL_F(appearance)}; }
};
struct AppMenuEvent {
  using Self = AppMenuEvent;
  std::string action;
  bool key = false;
  bool repeat = false;
  static constexpr auto wire() { return std::tuple{VL_F(action), VL_O(key), VL_O(repeat)}; }
};
struct DragEndedEvent {
  using Self = DragEndedEvent;
  bool copied = false;
  static constexpr auto wire() { return std::tuple{VL_F(copied)}; }
};
struct DropExternalEvent {
  using Self = DropExternalEvent;
  std::vector<Ref> refs;
  double x = 0;
  double y = 0;
  std::vector<ModKey> mods;
  bool same = false;
  static constexpr auto wire() {
    return std::tuple{VL_F(refs), VL_F(x), VL_F(y), VL_O(mods), VL_O(same)};
  }
};
struct QuitRequestEvent {
  using Self = QuitRequestEvent;
  int64_t jobs = 0;
  bool close = false;  // only one window is to close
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
  static constexpr auto wire() { return std::tuple{VL_F(dirs), VL_F(kind)}; }
};
struct SearchBatchEvent {
  using Self = SearchBatchEvent;
  std::string searchId;
  std::vector<Entry> entries;
  static constexpr auto wire() { return std::tuple{VL_F(searchId), VL_F(entries)}; }
};
struct SearchDoneEvent {
  using Self = SearchDoneEvent;
  std::string searchId;
  int64_t count = 0;
  bool truncated = false;
  bool cancelled = false;
  int64_t skippedDirs = 0;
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
  static constexpr auto wire() {
    return std::tuple{VL_F(measureId), VL_F(bytes), VL_F(files), VL_F(dirs), VL_F(errors)};
  }
};
struct SettingsChangedEvent {
  using Self = SettingsChangedEvent;
  Settings settings;
  std::optional<std::vector<Place>> places;  // null after a plain settings change
  static constexpr auto wire() { return std::tuple{VL_F(settings), VL_F(places)}; }
};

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

// ---- the runtime tables -------------------------------------------------------------

struct CmdSpec {
  std::string_view name;
  std::string_view owner;
  std::string_view tier;
  // Strict checks: an argument object decoded into a fresh argument record,
  // and an encoded result decoded into a fresh result record.
  wire::Error (*checkArgs)(const jsn::value&);
  wire::Error (*checkResult)(std::string_view text);
};
struct EvSpec {
  std::string_view name;
  std::string_view tier;
  wire::Error (*checkPayload)(std::string_view text);
};

const CmdSpec* findCmd(std::string_view name);
const std::vector<CmdSpec>& allCommands();
const EvSpec* findEvent(std::string_view name);
const std::vector<EvSpec>& allEvents();

}  // namespace vl
