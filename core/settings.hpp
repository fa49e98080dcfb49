#pragma once
// The settings store: the persisted Settings record, the repair rules that
// turn a damaged or partial settings.json into usable settings, the bounds
// every value is clamped to, the atomic and durable save, and the
// "settings.set" command. Several processes may share the folder.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.hpp"
#include "core/err.hpp"

namespace vl {

class App;

inline constexpr std::size_t maxPins = 50;
inline constexpr std::string_view settingsFileName = "settings.json";

// A folder that moved: (from, to).
using PinMove = std::pair<std::string, std::string>;

// Each pin rewritten by the first move that applies to it; `changed` tells
// whether any pin differs from before.
struct FollowedPins {
  std::vector<std::string> pins;
  bool changed = false;
};
FollowedPins followPaths(const std::vector<std::string>& pins, const std::vector<PinMove>& moves);

// What loading found: the record and the warning (empty when clean).
struct LoadedSettings {
  Settings settings;
  std::string warning;
};
// Never fails: what can be read is used, the rest keeps its default.
LoadedSettings loadSettings(const std::string& dir);
// Parses the text of a settings file by the same rules (the file's
// contents without the read step).
LoadedSettings parseSettingsText(std::string_view text);

// The pins of a file marked "pinsSaved", read leniently: no list when the
// value is absent, null or not an array; the warning names what was dropped.
struct LenientPins {
  std::optional<std::vector<std::string>> pins;
  std::string warning;
};
LenientPins lenientPins(const jsn::value* raw);

// The bounds; fails only on pins (too many, or one that is not a valid
// absolute path).
std::expected<Settings, Err> sanitizeSettings(Settings s);

// The settings file's text: the record, 2-space indented, one line feed.
std::string settingsFileText(const Settings& s);

// The lock file of the settings folder, held by every process while it
// reads, changes and saves the settings.
inline constexpr std::string_view settingsLockName = "settings.lock";

// The steps of a save, in order. Tests inject a failure (or a crash) at any
// of them through SaveProbe.
enum class SaveStep { makeDir, setAside, openTemp, write, flush, close, rename, syncDir };
// Called before each step; an error number makes the step fail with it.
using SaveProbe = std::function<int(SaveStep)>;

// A successful change's place in the order of changes. The event about it
// is sent through send(), which first waits until every earlier change's
// turn has ended, so each window sees the changes in the order they were
// made; no store lock is held meanwhile. A turn dropped unused passes on.
class ChangeTurn {
 public:
  struct Order;

  ChangeTurn() = default;
  ChangeTurn(ChangeTurn&& o) noexcept;
  ChangeTurn& operator=(ChangeTurn&& o) noexcept;
  ChangeTurn(const ChangeTurn&) = delete;
  ChangeTurn& operator=(const ChangeTurn&) = delete;
  ~ChangeTurn();

  // Runs fn in this change's turn (at once without a turn).
  void send(const std::function<void()>& fn);

 private:
  friend class settingsStore;
  ChangeTurn(std::shared_ptr<Order> order, uint64_t seq);

  std::shared_ptr<Order> order_;
  uint64_t seq_ = 0;
};

class settingsStore {
 public:
  static constexpr const char* serviceName = "settings";
  using PinsFn = std::function<std::vector<std::string>()>;

  // dir empty: memory only, nothing is read or written.
  settingsStore(std::string dir, PinsFn defPins);

  // Loads the file once (the start hook); returns the warning.
  std::string load();

  // The effective settings: with "pinsSaved" false the default pins.
  Settings get();
  // The record as stored (pins as in the file).
  Settings stored();
  Settings effective(Settings s) const;

  // The changes below take a turn in the order of changes when asked to.
  // A change is made to the file as it is on disk at that moment (another
  // process may have saved since), under the folder's lock file.
  std::expected<Settings, Err> apply(const SettingsPatch& patch, ChangeTurn* turn = nullptr);
  // A list stores it and marks the pins saved; none returns to the defaults.
  std::expected<Settings, Err> setPins(std::optional<std::vector<std::string>> pins,
                                       ChangeTurn* turn = nullptr);
  // Pins that lay in or at a moved folder follow it; saved like commit.
  std::optional<Err> followPins(const std::vector<PinMove>& moves);
  std::expected<Settings, Err> commit(const std::function<void(Settings&)>& change,
                                      ChangeTurn* turn = nullptr);

  std::string warning();
  std::string backup();
  std::string filePath() const;

  void setSaveProbe(SaveProbe probe);

 private:
  // With mu held. The change tells whether it changed anything.
  using Change = std::function<bool(Settings&)>;
  std::optional<Err> save(const Settings& s);
  std::expected<Settings, Err> commitLocked(const Change& change, ChangeTurn* turn);
  void rereadLocked();

  std::mutex mu;
  std::shared_ptr<ChangeTurn::Order> order_;
  uint64_t issued_ = 0;  // the last turn handed out
  const std::string dir_;
  Settings cur_;
  std::string warn_;
  bool keepBad_ = false;
  std::string backup_;
  PinsFn defPins_;
  SaveProbe probe_;
};

// The service, or null before the start hook ran.
std::shared_ptr<settingsStore> settingsOf(App& app);

}  // namespace vl
