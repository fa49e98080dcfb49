/*
 * Declares the payload of each event the core emits, and gives each a wire() tuple listing its
 * members in order through VL_F or VL_O. VL_EVENT_CODECS names every payload once so that VL_CODEC
 * can be applied to the whole list. The ev namespace binds each payload to its event name with
 * VL_EV, and ev::All gathers those bindings. A new event therefore needs its struct, an entry in
 * VL_EVENT_CODECS, a VL_EV line and a place in All.
 */
#pragma once
// The events of the contract, each with its payload. The payloads' codecs
// are compiled once (json/codec_events.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/records.hpp"

namespace vl {

// Window state as two independent flags, both false by default.
struct WinStateEvent {
  using Self = WinStateEvent;
  bool maximized = false;
  bool focused = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(maximized), VL_F(focused)}; }
};
// Carries one Appearance record unchanged, as its only member.
struct AppearanceEvent {
  using Self = AppearanceEvent;
  Appearance appearance;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(appearance)}; }
};
// action is always listed; key and repeat are listed with VL_O, unlike action.
struct AppMenuEvent {
  using Self = AppMenuEvent;
  std::string action;
  bool key = false;
  bool repeat = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(action), VL_O(key), VL_O(repeat)}; }
};
// One flag, copied, false by default.
struct DragEndedEvent {
  using Self = DragEndedEvent;
  bool copied = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(copied)}; }
};
// refs holds the dropped items; x and y are doubles, zero by default. mods and same are the two
// members listed with VL_O.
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
// jobs is a count, zero by default.
struct QuitRequestEvent {
  using Self = QuitRequestEvent;
  int64_t jobs = 0;
  bool close = false;  // only one window is to close
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(jobs), VL_O(close)}; }
};
// All twelve members are listed with VL_F, including the optional to, so the wire order is the
// declaration order. The four item and byte counters default to zero.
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
// src and dst are full Entry records rather than paths. allowed lists the ConflictAction values
// offered for this conflict, and remaining is a count.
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
// failures holds PathErr records, while moreFailures is a separate count, zero by default.
// changedDirs and created are lists of path strings, and undoable defaults to false.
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
// searchId is the same member name used by SearchDoneEvent; batch entries are full Entry records.
struct SearchBatchEvent {
  using Self = SearchBatchEvent;
  std::string searchId;
  std::vector<Entry> entries;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(searchId), VL_F(entries)}; }
};
// count, truncated, cancelled and skippedDirs are all listed with VL_F, so each is always written,
// even when it is zero or false.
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
// The three counters share their names and types with MeasureDoneEvent.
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
// Repeats the progress counters under the same measureId and adds errors.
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

namespace ev {
// The string is the event's name on the wire. Each VL_EV type appears in ev::All, in the same
// order as these lines.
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
