#pragma once
// The plain records of the contract shared by the core's services: the
// string enumerations, items, settings, places and the records of the
// native layer and of jobs, and the macros that the command and event
// headers declare their types with. Each record declares its wire fields
// once (see json/fields.hpp and json/wire.hpp); its codec is compiled once
// (json/codec_records.cpp), so including this header costs no more than
// the declarations.
//
// Field conventions:
//   field<>  required key; std::optional<T> there is a "|null" key (must be
//            present, may be null).
//   opt<>    the key may be absent and is left out when empty. Where a
//            handler must tell "absent" from "given as empty/false/zero"
//            (patches, pins.set's base, test.setPerm), the member is a
//            std::optional<T> under opt<>: absent = nullopt.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/err.hpp"
#include "core/json/codec.hpp"

namespace vl {

// ---- string enumerations (VL_ENUM: json/codec.hpp) ------------------------------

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

// ---- shared records -------------------------------------------------------------

// The page's reference to an item with the identity it last saw.
struct Ref {
  using Self = Ref;
  std::string path;
  std::string id;  // "dev:ino" in decimal
  template <class S = Self>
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
  template <class S = Self>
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
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_E(entry), VL_F(atimeMs), VL_F(allocSize), VL_F(mode),
                      VL_F(owner)};
  }
};

struct ChildDir {
  using Self = ChildDir;
  std::string name;
  std::string label;
  std::string path;
  bool readOnly = false;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(name), VL_O(label), VL_F(path), VL_O(readOnly)};
  }
};

// A failure tied to one of several input paths.
struct PathErr {
  using Self = PathErr;
  std::string path;
  Err error;
  template <class S = Self>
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
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(id),     VL_F(name),  VL_F(path),     VL_F(kind),  VL_F(fsType),
                      VL_F(total),  VL_F(free),  VL_F(readOnly), VL_F(system)};
  }
};

struct Crumb {
  using Self = Crumb;
  std::string label;
  std::string path;  // absolute path or "vl:pc"
  template <class S = Self>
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
  template <class S = Self>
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
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(key), VL_F(dir)}; }
};

struct Columns {
  using Self = Columns;
  int64_t name = 280;
  int64_t mtime = 160;
  int64_t type = 130;
  int64_t size = 90;
  template <class S = Self>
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
  template <class S = Self>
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
  template <class S = Self>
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
  template <class S = Self>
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
  template <class S = Self>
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
  template <class S = Self>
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
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(kind), VL_F(path), VL_O(fromTerminal)}; }
};

struct ProtectedRead {
  using Self = ProtectedRead;
  std::string op;
  std::string kind;
  std::string path;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(op), VL_F(kind), VL_F(path)}; }
};

struct NativeCall {
  using Self = NativeCall;
  std::string method;
  std::vector<std::string> args;
  template <class S = Self>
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
  template <class S = Self>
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
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(files), VL_F(dirs), VL_F(links)}; }
};

struct JobCounts {
  using Self = JobCounts;
  int64_t ok = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  int64_t cancelled = 0;
  int64_t notStarted = 0;
  template <class S = Self>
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
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(src), VL_O(dst), VL_F(status), VL_O(error), VL_O(partial)};
  }
};

// Every record above with a table; json/codec_records.cpp compiles them.
#define VL_RECORD_CODECS(X) \
  X(Ref) \
  X(Entry) \
  X(StatItem) \
  X(ChildDir) \
  X(PathErr) \
  X(Volume) \
  X(Crumb) \
  X(FsListResult) \
  X(SortSpec) \
  X(Columns) \
  X(WindowRect) \
  X(Settings) \
  X(SettingsPatch) \
  X(Place) \
  X(AppInitResult) \
  X(LaunchInfo) \
  X(ProtectedRead) \
  X(NativeCall) \
  X(TestWindow) \
  X(DeleteCounts) \
  X(JobCounts) \
  X(JobResult)
VL_RECORD_CODECS(VL_CODEC)

// ---- command and event types (commands_*.hpp, events.hpp) -----------------------------

// Each command is a type with its name, owner and tier labels and its
// argument and result records; cmd::All (commands.hpp) lists them for the
// runtime table.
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

}  // namespace vl
