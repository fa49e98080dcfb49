#pragma once
// Privacy-protected places: the record of which of them the core has read
// during this run, and the simulated privacy layer of test mode.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"

namespace vl {

class App;
class fakeNative;

// A protected place a path lies in: its base folder, its kind ("desktop",
// "documents", "downloads", "icloud", "volume") and whether the path lies
// strictly below the base.
struct ProtectedPlace {
  std::string base;
  std::string_view kind;
  bool below = false;
};

// The protected home places, tested in this order; an empty base is off.
struct ProtectedBases {
  std::string desktop, documents, downloads, icloud;
};
// From the home folder: its Desktop, Documents and Downloads (the user's
// folders of those roles) and Library/Mobile Documents. All off without a
// home folder.
ProtectedBases protectedBasesFor(const App& app);
ProtectedBases protectedBasesIn(std::string_view home);

std::optional<ProtectedPlace> protectedPlace(const ProtectedBases& bases, std::string_view path);

// The protected-read log of one application.
class protectedReads {
 public:
  static constexpr const char* serviceName = "protectedReads";
  // Test mode keeps at most this many records; further ones are dropped.
  static constexpr std::size_t maxReads = 1000;

  protectedReads(ProtectedBases bases, bool testMode);

  // A folder was read; callers pass its shown and its resolved path. Marks
  // each path's base opened; in test mode records the first protected one.
  void noteDirRead(std::string_view op, std::initializer_list<std::string_view> paths);
  void noteDirRead(std::string_view op, const std::vector<std::string>& paths);
  // A folder is about to be opened: marks its base, records nothing.
  void noteOpen(std::string_view path);
  // Test mode: an item strictly below a protected base was examined.
  void noteStat(std::string_view op, std::string_view path);
  // Has this base been read or opened during this run?
  bool seen(std::string_view base);
  // A copy of the records; with reset the list is emptied afterwards.
  std::vector<ProtectedRead> reads(bool reset = false);

 private:
  template <class Paths>
  void noteDirReadOf(std::string_view op, const Paths& paths);
  void add(std::string_view op, std::string_view kind, std::string_view path);

  const ProtectedBases bases_;
  const bool testMode_;
  std::mutex mu;
  std::vector<ProtectedRead> reads_;
  std::set<std::string, std::less<>> opened_;
};

// The test fake behind the App's native service in test mode, else null.
fakeNative* testFake(App& app);
// Test mode's simulated refusals, only while the fake's full-disk access is
// not "granted": a folder whose last component the fake denies, the trash.
bool fakeTCCDenied(App& app, std::string_view resolved);
bool fakeTrashDenied(App& app);
// The parent process id: the fake's in test mode, else the system's.
int64_t parentPID(App& app);

// ---- permission status ----------------------------------------------------------

// How the application was launched, from the bundle path and identifier.
LaunchKind classifyLaunch(std::string_view bundlePath, std::string_view bundleId,
                          std::string_view home);
LaunchInfo launchInfo(App& app);

// Opens the folder and reads one name: 0 (an empty folder too) or the
// error number.
int readOneName(const std::string& dir);
using ReadOneFn = std::function<int(const std::string& dir)>;
// Places in the home folder whose readability tells full-disk access.
inline constexpr std::array<std::string_view, 2> fullDiskProbes = {"Library/Safari", ".Trash"};
AccessStatus probeFullDiskWith(std::string_view home, const ReadOneFn& read);
// Whether the platform keeps folders behind a privacy permission. Linux has
// none: full-disk access is granted and folder probes follow the Unix
// permissions alone.
inline constexpr bool platformPrivacyLayer = false;
// The fake's answer in test mode, else the platform's.
AccessStatus fullDiskStatus(App& app);
// May the application read this folder?
AccessStatus probeDirAccess(App& app, std::string_view path);

}  // namespace vl
