#pragma once
// The fault set: hooks through which a test makes the write operations fail
// at exact points, pretends that volumes differ, fixes the temporary-name
// token, stops a copy after some bytes, moves the clock or holds a job
// before an item. It is a service of the App; in a normal run it is empty
// and every hook is a no-op. Nothing the page can send changes it: only a
// test harness in the same process (vostrel-bridge's "faults" line, or a
// test that builds the App) fills it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "core/err.hpp"

namespace vl {

class App;

// What a test may set. Copied in and out whole; the set's counters and
// waiters live beside it.
struct faultConfig {
  int64_t ENOSPCAt = 0;                     // > 0: that write-hook call fails with ENOSPC
  std::map<std::string, int> FailNames;     // name -> error number
  bool CrossVolume = false;
  bool RenameEXDEV = false;
  std::optional<int64_t> FreeBytes;
  bool NoClone = false;
  int64_t CancelAtBytes = 0;                // > 0: a file copy stops there
  std::map<std::string, bool> TrashFail;
  std::map<std::string, bool> FakeMounts;
  std::string TempRand;                     // token for the next transfer job only
  int64_t ClockOffsetSec = 0;               // added to the clock of now()
  std::string PauseBeforeItem;              // the item hook holds items of this name

  bool operator==(const faultConfig&) const = default;
};

// The test harness's text form of a faultConfig (a JSON object; see the
// README's "faults" line). A bad field or value is refused with a text
// naming it.
std::expected<faultConfig, std::string> parseFaults(const boost::json::value& v);

class faultSet {
 public:
  static constexpr const char* serviceName = "faults";

  using itemHook = std::function<void(std::string_view job, std::string_view name)>;
  using clockFn = std::function<std::chrono::system_clock::time_point()>;

  // Replaces the whole configuration; the write counter starts again at 0.
  // Items held by the pause are let go (the pause they waited under is gone).
  void replace(faultConfig c);
  faultConfig config();

  // Callbacks for in-process tests; the item hook runs before the pause.
  void setBeforeItem(itemHook h);
  void setOnScan(itemHook h);
  void setNow(clockFn f);
  // Told (job, name) each time the pause starts holding an item, after the
  // item counts as held (so that a resume sent on this notice finds it).
  void setOnPause(itemHook h);

  // A write about to happen: counted, and failed when the set says so.
  std::optional<SysErr> writeFault(std::string_view op, std::initializer_list<std::string_view> names);
  bool crossVolume();
  bool renameEXDEV();
  bool noClone();
  std::optional<int64_t> freeBytes();
  int64_t cancelAtBytes();
  bool trashFails(std::string_view name);
  bool fakeMount(std::string_view name);
  // The preset token, consumed by this call.
  std::string takeTempRand();
  // Called by the job code before each item it handles. Blocks while the
  // item's name is the paused one, until resume(), a new configuration, or
  // the job's stop request.
  void beforeItem(std::string_view job, std::string_view name, std::stop_token stop = {});
  void onScan(std::string_view job, std::string_view name);
  std::chrono::system_clock::time_point now();

  // Lets every held item go; false when none was held.
  bool resume();
  // How many items the pause holds now.
  int paused();

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int64_t writes_ = 0;
  faultConfig c_;
  itemHook beforeItem_, onScan_, onPause_;
  clockFn now_;
  uint64_t release_ = 0;  // bumped by resume() and replace()
  int held_ = 0;
};

// The App's fault set; an empty one is registered first if there is none.
std::shared_ptr<faultSet> faultsOf(App& app);

}  // namespace vl
