/*
 * Reads the test harness's JSON into a faultConfig and implements faultSet, which keeps that
 * configuration, a write counter, the hooks and the pause state behind one mutex. Each query
 * locks, reads and returns. The hook-running methods copy the hook under the lock and call it
 * after releasing it. A paused item waits on cv_ until release_, a generation counter bumped by
 * resume() or replace(), changes. faultsOf creates the set on first use and registers it among the
 * App's services.
 */
#include "core/faults.hpp"

#include <fmt/core.h>

#include <array>
#include <boost/json.hpp>
#include <cerrno>
#include <utility>

#include "core/app.hpp"
#include "core/text.hpp"

namespace vl {

namespace {

// Error names a test may give for FailNames, by name so that the numbers
// stay the system's own.
constexpr std::array<std::pair<std::string_view, int>, 20> kErrnoNames = {{
    {"EPERM", EPERM},
    {"ENOENT", ENOENT},
    {"EIO", EIO},
    {"EACCES", EACCES},
    {"EBUSY", EBUSY},
    {"EEXIST", EEXIST},
    {"EXDEV", EXDEV},
    {"ENOTDIR", ENOTDIR},
    {"EISDIR", EISDIR},
    {"EINVAL", EINVAL},
    {"ETXTBSY", ETXTBSY},
    {"EFBIG", EFBIG},
    {"ENOSPC", ENOSPC},
    {"EROFS", EROFS},
    {"EMLINK", EMLINK},
    {"ENAMETOOLONG", ENAMETOOLONG},
    {"ENOTEMPTY", ENOTEMPTY},
    {"EOPNOTSUPP", EOPNOTSUPP},
    {"EDQUOT", EDQUOT},
    {"ECANCELED", ECANCELED},
}};

using jv = boost::json::value;

// Accepts int64, or uint64 values up to INT64_MAX. Doubles, even 1.0, and larger unsigned values
// give nullopt.
std::optional<int64_t> intOf(const jv& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= uint64_t(INT64_MAX)) return int64_t(v.get_uint64());
  return std::nullopt;
}

// Copies the key into an owned std::string, because the caller keeps it beyond the JSON value's
// view.
std::string keyText(boost::json::string_view k) { return std::string(k.data(), k.size()); }

// A list of names, kept as a set.
std::expected<std::map<std::string, bool>, std::string> nameSet(std::string_view field,
                                                                const jv& v) {
  // Duplicates collapse into one key, and an empty array yields an empty set. A single bad item
  // fails the whole parse.
  if (!v.is_array()) return std::unexpected(fmt::format("{} 은 이름의 배열이어야 한다", field));
  std::map<std::string, bool> out;
  for (const jv& x : v.get_array()) {
    if (!x.is_string() || x.get_string().empty())
      return std::unexpected(fmt::format("{} 의 항목은 비어 있지 않은 문자열이어야 한다", field));
    out[keyText(x.get_string())] = true;
  }
  return out;
}

}  // namespace

// Null yields the all-off defaults. Keys are handled in object order and the first bad one returns
// an error, which discards everything parsed so far. Fields that are not given keep their
// defaults, so each parse describes the whole configuration and does not patch an existing one.
std::expected<faultConfig, std::string> parseFaults(const jv& v) {
  faultConfig c;
  if (v.is_null()) return c;
  if (!v.is_object()) return std::unexpected("faults 는 객체나 null 이어야 한다");
  auto bad = [](std::string_view field, std::string_view want) {
    return std::unexpected(fmt::format("{} 은 {}이어야 한다", field, want));
  };
  for (const auto& kv : v.get_object()) {
    std::string k = keyText(kv.key());
    const jv& x = kv.value();
    auto count = [&](int64_t& out) -> std::optional<std::string> {
      auto n = intOf(x);
      if (!n || *n < 0) return fmt::format("{} 은 0 이상의 정수여야 한다", k);
      out = *n;
      return std::nullopt;
    };
    auto flag = [&](bool& out) -> std::optional<std::string> {
      if (!x.is_bool()) return fmt::format("{} 은 true 나 false 여야 한다", k);
      out = x.get_bool();
      return std::nullopt;
    };
    std::optional<std::string> e;
    if (k == "ENOSPCAt") {
      e = count(c.ENOSPCAt);
    } else if (k == "CancelAtBytes") {
      e = count(c.CancelAtBytes);
    } else if (k == "FreeBytes") {
      int64_t n = 0;
      e = count(n);
      if (!e) c.FreeBytes = n;
    } else if (k == "ClockOffsetSec") {
      auto n = intOf(x);
      if (!n) return bad(k, "정수");
      c.ClockOffsetSec = *n;
    } else if (k == "CrossVolume") {
      e = flag(c.CrossVolume);
    } else if (k == "RenameEXDEV") {
      e = flag(c.RenameEXDEV);
    } else if (k == "NoClone") {
      e = flag(c.NoClone);
    } else if (k == "TrashFail" || k == "FakeMounts") {
      auto s = nameSet(k, x);
      if (!s) return std::unexpected(s.error());
      (k == "TrashFail" ? c.TrashFail : c.FakeMounts) = std::move(*s);
    } else if (k == "TempRand") {
      if (!x.is_string()) return bad(k, "문자열");
      c.TempRand = keyText(x.get_string());
    } else if (k == "PauseBeforeItem") {
      if (!x.is_string() || x.get_string().empty()) return bad(k, "비어 있지 않은 문자열");
      c.PauseBeforeItem = keyText(x.get_string());
    } else if (k == "FailNames") {
      if (!x.is_object()) return bad(k, "이름에서 오류로 가는 객체");
      for (const auto& f : x.get_object()) {
        std::string name = keyText(f.key());
        const jv& err = f.value();
        int no = 0;
        if (auto n = intOf(err)) {
          if (*n > 0 && *n < 4096) no = int(*n);
        } else if (err.is_string()) {
          std::string_view en(err.get_string().data(), err.get_string().size());
          for (const auto& [nm, num] : kErrnoNames)
            if (nm == en) no = num;
        }
        if (name.empty() || no == 0)
          return std::unexpected(fmt::format("FailNames.{}: 알 수 없는 오류 {}", quote(name),
                                             boost::json::serialize(err)));
        c.FailNames[name] = no;
      }
    } else {
      return std::unexpected("faults 에 알 수 없는 필드 " + quote(k));
    }
    if (e) return std::unexpected(*e);
  }
  return c;
}

// Counter reset and generation bump happen under the lock, and notify_all follows it, so every
// item held under the old pause sees release_ change and returns.
void faultSet::replace(faultConfig c) {
  {
    std::lock_guard lk(mu_);
    c_ = std::move(c);
    writes_ = 0;
    ++release_;
  }
  cv_.notify_all();
}

faultConfig faultSet::config() {
  std::lock_guard lk(mu_);
  return c_;
}

void faultSet::setBeforeItem(itemHook h) {
  std::lock_guard lk(mu_);
  beforeItem_ = std::move(h);
}
void faultSet::setOnScan(itemHook h) {
  std::lock_guard lk(mu_);
  onScan_ = std::move(h);
}
void faultSet::setNow(clockFn f) {
  std::lock_guard lk(mu_);
  now_ = std::move(f);
}
void faultSet::setOnPause(itemHook h) {
  std::lock_guard lk(mu_);
  onPause_ = std::move(h);
}

// Every call counts, even one that fails on a name. With ENOSPCAt 3, only the third call returns
// ENOSPC, because the test is equality and later calls pass. After that check, the first of names
// present in FailNames decides the error number.
std::optional<SysErr> faultSet::writeFault(std::string_view op,
                                           std::initializer_list<std::string_view> names) {
  std::lock_guard lk(mu_);
  ++writes_;
  if (c_.ENOSPCAt > 0 && c_.ENOSPCAt == writes_) return SysErr{ENOSPC, std::string(op), true};
  for (std::string_view n : names) {
    auto it = c_.FailNames.find(std::string(n));
    if (it != c_.FailNames.end()) return SysErr{it->second, std::string(op), true};
  }
  return std::nullopt;
}

bool faultSet::crossVolume() {
  std::lock_guard lk(mu_);
  return c_.CrossVolume;
}
bool faultSet::renameEXDEV() {
  std::lock_guard lk(mu_);
  return c_.RenameEXDEV;
}
bool faultSet::noClone() {
  std::lock_guard lk(mu_);
  return c_.NoClone;
}
std::optional<int64_t> faultSet::freeBytes() {
  std::lock_guard lk(mu_);
  return c_.FreeBytes;
}
int64_t faultSet::cancelAtBytes() {
  std::lock_guard lk(mu_);
  return c_.CancelAtBytes;
}
// Exact, case-sensitive name match.
bool faultSet::trashFails(std::string_view name) {
  std::lock_guard lk(mu_);
  return c_.TrashFail.contains(std::string(name));
}
bool faultSet::fakeMount(std::string_view name) {
  std::lock_guard lk(mu_);
  return c_.FakeMounts.contains(std::string(name));
}
// One-shot: the token is taken out of c_, so a second call returns an empty string until a new
// configuration arrives.
std::string faultSet::takeTempRand() {
  std::lock_guard lk(mu_);
  return std::exchange(c_.TempRand, std::string());
}

// The hooks are called with the mutex released, so a hook may call back into the set, for example
// resume(), without deadlocking. held_ is raised before onPause_ is told, so a resume() sent on
// that notice finds the item and bumps release_ past gen.
void faultSet::beforeItem(std::string_view job, std::string_view name, std::stop_token stop) {
  itemHook hook, told;
  uint64_t gen = 0;
  bool pause = false;
  {
    std::lock_guard lk(mu_);
    hook = beforeItem_;
    pause = !c_.PauseBeforeItem.empty() && c_.PauseBeforeItem == name;
    if (pause) {
      gen = release_;
      ++held_;
      told = onPause_;
    }
  }
  if (hook) hook(job, name);
  if (!pause) return;
  if (told) told(job, name);
  std::unique_lock lk(mu_);
  // Returns once release_ differs from the value seen when holding began, or when stop is
  // requested; either way held_ drops again.
  cv_.wait(lk, stop, [&] { return release_ != gen; });
  --held_;
}

void faultSet::onScan(std::string_view job, std::string_view name) {
  itemHook hook;
  {
    std::lock_guard lk(mu_);
    hook = onScan_;
  }
  if (hook) hook(job, name);
}

// The offset is added to the installed clock as well as to the system clock.
std::chrono::system_clock::time_point faultSet::now() {
  clockFn f;
  int64_t offset;
  {
    std::lock_guard lk(mu_);
    f = now_;
    offset = c_.ClockOffsetSec;
  }
  auto t = f ? f() : std::chrono::system_clock::now();
  return t + std::chrono::seconds(offset);
}

// release_ moves only when something is held, so a resume() with nothing held cannot release a
// pause that starts later.
bool faultSet::resume() {
  bool any;
  {
    std::lock_guard lk(mu_);
    any = held_ > 0;
    if (any) ++release_;
  }
  cv_.notify_all();
  return any;
}

int faultSet::paused() {
  std::lock_guard lk(mu_);
  return held_;
}

// Lookup and insertion both happen under app.mu, so concurrent first callers share one set instead
// of registering two.
std::shared_ptr<faultSet> faultsOf(App& app) {
  std::lock_guard lk(app.mu);
  auto it = app.services.find(std::type_index(typeid(faultSet)));
  if (it != app.services.end()) return std::any_cast<std::shared_ptr<faultSet>>(it->second);
  auto s = std::make_shared<faultSet>();
  app.services[std::type_index(typeid(faultSet))] = s;
  return s;
}

}  // namespace vl
