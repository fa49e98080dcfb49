/*
 * Loads, repairs, changes and saves the settings file of one data folder that several processes
 * may share. Loading never fails: the file is read with a size bound, each known key is decoded on
 * its own, pins are read leniently, and every value is then clamped by sanitizeSettings. Every
 * change runs through commit or followPins into commitLocked, which holds the store mutex and the
 * folder's lock file, rereads the file, applies the change and saves it by writing a temporary
 * file, syncing it and renaming it over the old one. A file that could not be read cleanly is
 * first kept under a ".bad-" name. Each successful save hands out a ChangeTurn, so "settings.set"
 * sends its "settings.changed" events in the order the saves happened.
 */
#include "core/settings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include <fmt/core.h>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/fd.hpp"
#include "core/json/writer.hpp"
#include "core/pathsafe.hpp"
#include "core/pins.hpp"

namespace vl {

namespace {

// Far above any settings file the program writes; a bigger file is not
// read into memory at all.
constexpr off_t kMaxFileSize = 4 << 20;

// The patch keys a file may carry besides "pins" and "pinsSaved".
constexpr std::string_view patchKeys[] = {
    "view",        "sort",         "showHidden", "showExt", "compact",
    "navPane",     "navWidth",     "detailsOpen", "detailsWidth", "columns",
    "window",      "permIntro",    "permIntroOff"};

// Linear search over the short list; "pins", "pinsSaved" and unknown keys are not patch keys, so
// parseSettingsText handles the first two separately and ignores the rest.
bool isPatchKey(std::string_view k) {
  return std::find(std::begin(patchKeys), std::end(patchKeys), k) != std::end(patchKeys);
}

// For example clampTo(50, 100, 4000) gives 100 and clampTo(9000, 100, 4000) gives 4000.
int64_t clampTo(int64_t v, int64_t lo, int64_t hi) { return std::clamp(v, lo, hi); }

// Joins with ", ": {"sort", "pins"} gives "sort, pins", and an empty list gives "".
std::string joinList(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// Creates missing parents first, each with mode 0700, and returns 0 or an errno value. An existing
// non-directory gives ENOTDIR, and EEXIST from mkdir counts as success, because another process
// may create the folder between the stat and the mkdir.
int mkdirAll(const std::string& dir) {
  if (dir.empty() || dir == "/") return 0;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (int e = mkdirAll(std::string(parentOf(dir)))) return e;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

// The folder's lock file, held exclusively until destroyed.
struct FolderLock {
  Fd fd;
  int error = 0;
  // O_NOFOLLOW makes the open fail when a symlink sits at the lock name. flock blocks until no
  // other process holds the lock, and EINTR simply retries. On failure `error` keeps the errno and
  // the caller must check it before going on.
  explicit FolderLock(const std::string& dir)
      : fd(::open(joinPath(dir, settingsLockName).c_str(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd.get() < 0) {
      error = errno;
      return;
    }
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error = errno;
      return;
    }
  }
};

// Temporary files a save left behind when its process died; only called
// with the folder locked, when no save of any process is under way.
void dropLeftoverTemps(const std::string& dir, std::string_view prefix) {
  // Names are gathered first and unlinked only after the listing is done, because removing entries
  // while readdir walks the directory could make it skip or repeat some.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) return;
  DIR* d = ::fdopendir(dfd.get());
  if (!d) return;
  // After fdopendir the DIR owns the descriptor and closedir closes it, so releasing it here keeps
  // Fd from closing it a second time; unlinkat keeps using the raw number until then.
  int fd = dfd.release();
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d))
    if (std::string_view(e->d_name).starts_with(prefix)) stale.emplace_back(e->d_name);
  for (const auto& name : stale) ::unlinkat(fd, name.c_str(), 0);
  ::closedir(d);
}

// True only when both names exist and lstat reports the same device and inode, which means one
// name is a hard link to the other. False when either name is missing.
bool sameInode(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Local time as year, month, day, then hour, minute, second (15 characters), which fits the
// 32-byte buffer.
std::string stamp() {
  std::time_t t = std::time(nullptr);
  struct tm lt {};
  ::localtime_r(&t, &lt);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &lt);
  return buf;
}

// A single fwrite of the prefixed line, so lines noted from different threads are less likely to
// interleave.
void note(std::string_view line) {
  std::string s = "[vostrel] " + std::string(line) + "\n";
  std::fwrite(s.data(), 1, s.size(), stderr);
}

}  // namespace

// ---- pure rules ------------------------------------------------------------------

FollowedPins followPaths(const std::vector<std::string>& pins, const std::vector<PinMove>& moves) {
  // Each pin takes the first usable move, either exact or as a descendant. Moves with an empty
  // side, equal ends or "/" as the source are skipped. For example, pin "/a/b/c" with move
  // ("/a/b", "/x") becomes "/x/c".
  FollowedPins out;
  out.pins.reserve(pins.size());
  for (const std::string& pin : pins) {
    std::string next = pin;
    for (const auto& [from, to] : moves) {
      if (from.empty() || to.empty() || from == to || from == "/") continue;
      if (pin == from) {
        next = to;
        break;
      }
      // The '/' check keeps "/a/bc" from counting as lying inside "/a/b".
      if (pin.size() > from.size() && pin.starts_with(from) && pin[from.size()] == '/') {
        next = to + pin.substr(from.size());
        break;
      }
    }
    if (next != pin) out.changed = true;
    out.pins.push_back(std::move(next));
  }
  return out;
}

// A missing or non-array value gives no list at all and the warning "pins". Otherwise non-strings,
// invalid paths and entries past maxPins are dropped and counted in the warning, while duplicates
// are skipped without counting. For example, ["/a/", "/a", 3] yields ["/a"] with one dropped.
LenientPins lenientPins(const jsn::value* raw) {
  LenientPins r;
  if (!raw || !raw->is_array()) {
    r.warning = "pins";
    return r;
  }
  std::vector<std::string> taken;
  std::set<std::string, std::less<>> seen;
  int dropped = 0;
  for (const auto& el : raw->get_array()) {
    if (!el.is_string()) {
      ++dropped;
      continue;
    }
    std::string p(el.get_string());
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (validatePath(p)) {
      ++dropped;
      continue;
    }
    // Duplicates are tested before the cap, so a repeated pin never uses up one of the maxPins
    // places.
    if (seen.contains(p)) continue;
    if (taken.size() >= maxPins) {
      ++dropped;
      continue;
    }
    seen.insert(p);
    taken.push_back(std::move(p));
  }
  if (dropped > 0) r.warning = fmt::format("pins({}개 뺌)", dropped);
  r.pins = std::move(taken);
  return r;
}

// Widths, columns and window are clamped rather than refused: a column of 10 becomes 40 and a
// window width of 100 becomes 520. Pins, by contrast, fail the whole call. Duplicate pins are
// removed, keeping each first occurrence in order.
std::expected<Settings, Err> sanitizeSettings(Settings s) {
  s.navWidth = clampTo(s.navWidth, 100, 4000);
  s.detailsWidth = clampTo(s.detailsWidth, 200, 4000);
  for (int64_t* w : {&s.columns.name, &s.columns.mtime, &s.columns.type, &s.columns.size})
    *w = clampTo(*w, 40, 4000);
  // The count is checked before duplicates are removed, so 51 entries fail even if some of them
  // repeat.
  if (s.pins.size() > maxPins)
    return std::unexpected(
        errDetail(Code::E_INVALID_ARG, {}, "pins 는 {}개 이하", maxPins));
  std::vector<std::string> unique;
  std::set<std::string, std::less<>> seen;
  for (const std::string& p : s.pins) {
    if (validatePath(p))
      return std::unexpected(errDetail(Code::E_INVALID_ARG, p, "pins: 경로가 올바르지 않다"));
    if (seen.insert(p).second) unique.push_back(p);
  }
  s.pins = std::move(unique);
  if (s.window) {
    s.window->x = clampTo(s.window->x, -20000, 20000);
    s.window->y = clampTo(s.window->y, -20000, 20000);
    s.window->w = clampTo(s.window->w, 520, 20000);
    s.window->h = clampTo(s.window->h, 340, 20000);
  }
  return s;
}

// The compact encoding is re-indented, and a final line feed is ensured so the file always ends
// with exactly one.
std::string settingsFileText(const Settings& s) {
  std::string compact;
  encode(compact, s);
  std::string out = json::indent(compact);
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

LoadedSettings parseSettingsText(std::string_view text) {
  LoadedSettings r;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  jsn::value parsed;
  // A syntax error keeps every default and reports the parser's text in the warning.
  if (auto e = strictUnmarshal(text, parsed)) {
    r.warning = "settings.json 해석 실패: " + *e;
    return r;
  }
  if (!parsed.is_object()) {
    r.warning = "settings.json 해석 실패: 객체가 아니다";
    return r;
  }
  const jsn::object& obj = parsed.get_object();

  std::vector<std::string> warns;
  std::vector<std::string_view> keys;
  for (const auto& kv : obj) keys.push_back(kv.key());
  // Sorting and removing duplicates decodes a repeated key once and lists warnings in a fixed
  // alphabetical order.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  // Each key alone, so that one bad value costs only its own setting.
  SettingsPatch collected;
  for (std::string_view k : keys) {
    if (!isPatchKey(k)) continue;
    // A one-key object is decoded strictly, so a bad value fails only its own key. That key's name
    // goes into the warnings and its setting keeps the default.
    jsn::object one;
    one[k] = *obj.if_contains(k);
    SettingsPatch p;
    if (strictDecode(jsn::value(std::move(one)), p)) {
      warns.emplace_back(k);
      continue;
    }
    // Carry the decoded key over into the collected patch.
    if (p.view) collected.view = p.view;
    if (p.sort) collected.sort = p.sort;
    if (p.showHidden) collected.showHidden = p.showHidden;
    if (p.showExt) collected.showExt = p.showExt;
    if (p.compact) collected.compact = p.compact;
    if (p.navPane) collected.navPane = p.navPane;
    if (p.navWidth) collected.navWidth = p.navWidth;
    if (p.detailsOpen) collected.detailsOpen = p.detailsOpen;
    if (p.detailsWidth) collected.detailsWidth = p.detailsWidth;
    if (p.columns) collected.columns = p.columns;
    // The window field is tested by its `present` flag, unlike the other fields, which are tested
    // by their optional value.
    if (p.window.present) collected.window = p.window;
    if (p.permIntro) collected.permIntro = p.permIntro;
    if (p.permIntroOff) collected.permIntroOff = p.permIntroOff;
  }
  // Keys never decoded keep the values of a default Settings.
  Settings s = collected.apply(Settings{});

  bool saved = false;
  const jsn::value* savedV = obj.if_contains("pinsSaved");
  // A pinsSaved value that is not a boolean is warned about and treated as false.
  if (savedV) {
    if (savedV->is_bool())
      saved = savedV->get_bool();
    else
      warns.emplace_back("pinsSaved");
  }
  // Pins never come from the patch; they are only taken below, and only when the file marks them
  // saved.
  s.pins.clear();
  s.pinsSaved = false;
  const jsn::value* pinsV = obj.if_contains("pins");
  if (saved) {
    LenientPins lp = lenientPins(pinsV);
    if (!lp.warning.empty()) warns.push_back(lp.warning);
    if (lp.pins) {
      s.pins = std::move(*lp.pins);
      s.pinsSaved = true;
    }
  } else if (savedV && pinsV && !pinsV->is_null() &&
             !(pinsV->is_array() && pinsV->get_array().empty())) {
    warns.emplace_back("pins(저장 표시 없음)");
  }

  // On a pins failure, the pins are dropped and sanitizing is tried again. If that also fails, the
  // result keeps the default Settings, with only the warning set.
  auto clean = sanitizeSettings(s);
  if (!clean) {
    warns.push_back("pins: " + clean.error().detail);
    s.pins.clear();
    s.pinsSaved = false;
    clean = sanitizeSettings(s);
    if (!clean) {
      r.warning = "settings.json 값 오류: " + clean.error().detail;
      return r;
    }
  }
  r.settings = std::move(*clean);
  if (!warns.empty()) r.warning = "settings.json 일부를 읽지 못했다: " + joinList(warns);
  return r;
}

// An empty dir or a missing file gives the defaults with no warning. Any other failure gives the
// defaults with a warning, and so does a file that is not regular or is larger than kMaxFileSize
// (4 << 20 bytes).
LoadedSettings loadSettings(const std::string& dir) {
  LoadedSettings r;
  if (dir.empty()) return r;
  std::string path = joinPath(dir, settingsFileName);
  // O_NONBLOCK keeps the open from hanging when a FIFO sits at the path; the S_ISREG check then
  // rejects it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno != ENOENT) r.warning = errnoText(errno);
    return r;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    r.warning = errnoText(errno);
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.warning = "settings.json 해석 실패: 보통 파일이 아니다";
    return r;
  }
  if (st.st_size > kMaxFileSize) {
    r.warning = "settings.json 해석 실패: 파일이 너무 크다";
    return r;
  }
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.warning = errnoText(errno);
      return r;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked again while reading, because the file may grow after the fstat.
    if (text.size() > static_cast<std::size_t>(kMaxFileSize)) {
      r.warning = "settings.json 해석 실패: 파일이 너무 크다";
      return r;
    }
  }
  return parseSettingsText(text);
}

// ---- the order of changes ---------------------------------------------------------

struct ChangeTurn::Order {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t done = 0;  // every turn up to this one has ended
};

// Only settingsStore builds a turn that has an order; a default-constructed turn has none, so send
// runs fn at once.
ChangeTurn::ChangeTurn(std::shared_ptr<Order> order, uint64_t seq)
    : order_(std::move(order)), seq_(seq) {}

// The moved-from turn is left without an order, so its destructor passes nothing on.
ChangeTurn::ChangeTurn(ChangeTurn&& o) noexcept
    : order_(std::move(o.order_)), seq_(std::exchange(o.seq_, 0)) {}

ChangeTurn& ChangeTurn::operator=(ChangeTurn&& o) noexcept {
  if (this != &o) {
    // The turn being replaced is ended first, or its number would never be marked done and every
    // later turn would wait forever.
    send({});
    order_ = std::move(o.order_);
    seq_ = std::exchange(o.seq_, 0);
  }
  return *this;
}

ChangeTurn::~ChangeTurn() { send({}); }

// Taking order_ out makes a turn usable once, so a second send or the destructor runs without
// waiting. Turn 3, for example, waits until turns 1 and 2 have set done to 2, runs fn, then sets
// done to 3.
void ChangeTurn::send(const std::function<void()>& fn) {
  std::shared_ptr<Order> order = std::move(order_);
  if (!order) {
    if (fn) fn();
    return;
  }
  {
    std::unique_lock lk(order->mu);
    order->cv.wait(lk, [&] { return order->done + 1 == seq_; });
  }
  // The turn ends however fn leaves, or every later change would wait forever.
  struct End {
    Order& o;
    uint64_t seq;
    ~End() {
      {
        std::lock_guard lk(o.mu);
        o.done = seq;
      }
      o.cv.notify_all();
    }
  } end{*order, seq_};
  if (fn) fn();
}

// ---- the store ---------------------------------------------------------------------

settingsStore::settingsStore(std::string dir, PinsFn defPins)
    : order_(std::make_shared<ChangeTurn::Order>()), dir_(std::move(dir)), defPins_(std::move(defPins)) {}

// The file is read without the mutex held. Any warning sets keepBad_, so the next save first keeps
// the file as found under a ".bad-" name.
std::string settingsStore::load() {
  LoadedSettings l = loadSettings(dir_);
  std::lock_guard lk(mu);
  cur_ = std::move(l.settings);
  warn_ = l.warning;
  keepBad_ = !warn_.empty();
  return warn_;
}

Settings settingsStore::effective(Settings s) const {
  // Without a defPins_ function the unsaved pins become an empty list.
  if (!s.pinsSaved) s.pins = defPins_ ? defPins_() : std::vector<std::string>{};
  return s;
}

Settings settingsStore::get() {
  Settings s;
  {
    std::lock_guard lk(mu);
    s = cur_;
  }
  // The default pins look at the disk: not under the lock.
  return effective(std::move(s));
}

// Unlike get, the default pins are not filled in, so pinsSaved false shows an empty list.
Settings settingsStore::stored() {
  std::lock_guard lk(mu);
  return cur_;
}

std::string settingsStore::warning() {
  std::lock_guard lk(mu);
  return warn_;
}

std::string settingsStore::backup() {
  std::lock_guard lk(mu);
  return backup_;
}

std::string settingsStore::filePath() const {
  return dir_.empty() ? std::string() : joinPath(dir_, settingsFileName);
}

void settingsStore::setSaveProbe(SaveProbe probe) {
  std::lock_guard lk(mu);
  probe_ = std::move(probe);
}

std::expected<Settings, Err> settingsStore::apply(const SettingsPatch& patch, ChangeTurn* turn) {
  // Pins are refused here, so the only way to change them is setPins.
  if (patch.pins)
    return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "pins 는 pins.set 으로 바꾼다"));
  return commit([&](Settings& s) { s = patch.apply(std::move(s)); }, turn);
}

std::expected<Settings, Err> settingsStore::setPins(std::optional<std::vector<std::string>> pins,
                                                    ChangeTurn* turn) {
  return commit(
      [&](Settings& s) {
        if (pins) {
          s.pins = *pins;
          s.pinsSaved = true;
        } else {
          s.pins.clear();
          s.pinsSaved = false;
        }
      },
      turn);
}

// No moves means nothing is locked or saved. Default pins that follow a move become saved pins.
// When no pin changes, the change returns false and nothing is written.
std::optional<Err> settingsStore::followPins(const std::vector<PinMove>& moves) {
  if (moves.empty()) return std::nullopt;
  std::lock_guard lk(mu);
  // The defaults are computed under the lock here: following is rare, and
  // the pins must not change between reading and saving them.
  auto r = commitLocked(
      [&](Settings& s) {
        FollowedPins f = followPaths(effective(s).pins, moves);
        if (!f.changed) return false;
        s.pins = std::move(f.pins);
        s.pinsSaved = true;
        return true;
      },
      nullptr);
  if (!r) return r.error();
  return std::nullopt;
}

// The change always reports true, so each call saves, even when nothing differs. The default pins
// are added only after the mutex is released.
std::expected<Settings, Err> settingsStore::commit(const std::function<void(Settings&)>& change,
                                                   ChangeTurn* turn) {
  Settings next;
  {
    std::lock_guard lk(mu);
    auto r = commitLocked(
        [&](Settings& s) {
          change(s);
          return true;
        },
        turn);
    if (!r) return r;
    next = std::move(*r);
  }
  return effective(std::move(next));
}

// Call with mu held; the folder lock lives until return, after the save. With an empty dir nothing
// is locked or read. cur_ and the turn change only after a successful save. An unchanged copy
// returns cur_ without saving. A failed sanitize or save leaves cur_ as just reread from disk.
std::expected<Settings, Err> settingsStore::commitLocked(const Change& change, ChangeTurn* turn) {
  std::optional<FolderLock> folder;
  if (!dir_.empty()) {
    const std::string file = filePath();
    if (int e = probe_ ? probe_(SaveStep::makeDir) : 0) return std::unexpected(toErr(e, file));
    if (int e = mkdirAll(dir_)) return std::unexpected(toErr(e, file));
    // Held until the new file is in place: another process reads, changes
    // and saves only before or after, never in between.
    folder.emplace(dir_);
    if (folder->error) return std::unexpected(toErr(folder->error, file));
    rereadLocked();
  }
  Settings copy = cur_;
  if (!change(copy)) return cur_;
  auto clean = sanitizeSettings(std::move(copy));
  if (!clean) return clean;
  if (auto e = save(*clean)) return std::unexpected(std::move(*e));
  cur_ = *clean;
  // Numbers are issued under mu in the order of the saves, so turns, and the events sent in them,
  // follow that order.
  if (turn) *turn = ChangeTurn(order_, ++issued_);
  return std::move(*clean);
}

// A file that loads with any warning is left unadopted: cur_ stays and keepBad_ is set. A clean
// file replaces cur_ and clears keepBad_.
void settingsStore::rereadLocked() {
  // A missing file leaves ours standing (it is written anew); a damaged
  // one is set aside at this save, as one found at start.
  struct stat st {};
  if (::lstat(filePath().c_str(), &st) != 0) return;
  LoadedSettings l = loadSettings(dir_);
  if (!l.warning.empty()) {
    keepBad_ = true;
    return;
  }
  cur_ = std::move(l.settings);
  keepBad_ = false;
}

std::optional<Err> settingsStore::save(const Settings& s) {
  if (dir_.empty()) return std::nullopt;
  const std::string file = joinPath(dir_, settingsFileName);
  const std::string tmpPrefix = std::string(settingsFileName) + ".tmp";
  auto fail = [&](int no) { return std::optional<Err>(toErr(no, file)); };
  auto step = [&](SaveStep st) { return probe_ ? probe_(st) : 0; };

  // A file set aside by an earlier save that failed later is kept once.
  if (keepBad_ && !backup_.empty() && sameInode(file, backup_)) keepBad_ = false;
  if (keepBad_) {
    if (int e = step(SaveStep::setAside)) return fail(e);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(errno);
      keepBad_ = false;
    } else {
      // A hard link keeps the file as found in place until the new one
      // replaces it, so a save that fails later loses nothing; link is also
      // exclusive, so a name taken meanwhile is never overwritten.
      const std::string base = file + ".bad-" + stamp();
      std::string taken;
      for (int i = 1; i <= 99 && taken.empty(); ++i) {
        std::string name = i == 1 ? base : fmt::format("{}-{}", base, i);
        if (::link(file.c_str(), name.c_str()) == 0) {
          taken = name;
          break;
        }
        if (errno == EEXIST) continue;
        // File systems without hard links: an exclusive rename instead.
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
          if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
            taken = name;
            break;
          }
          if (errno == EEXIST) continue;
        }
        return fail(errno);
      }
      // Reached only when all 99 names are already taken.
      if (taken.empty())
        return toErrText("설정 원본 보관 이름을 찾지 못했다", file);
      keepBad_ = false;
      backup_ = taken;
      note("설정: 읽지 못한 원본을 보관했다:" + taken);
    }
  }

  const std::string text = settingsFileText(s);
  if (int e = step(SaveStep::openTemp)) return fail(e);
  // Old temporaries are removed only here, while the folder lock is held.
  dropLeftoverTemps(dir_, tmpPrefix);
  // A name of its own, created exclusively with our mode: never another
  // process's half-written file, never through a link planted meanwhile.
  std::string tmp = joinPath(dir_, tmpPrefix + "-XXXXXX");
  // mkostemp fills in the X's of tmp in place and creates the file exclusively with mode 0600.
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(errno);
  auto dropTemp = [&] { ::unlink(tmp.c_str()); };

  if (int e = step(SaveStep::write)) {
    dropTemp();
    return fail(e);
  }
  std::size_t off = 0;
  // Loops because write may store only part of the text.
  while (off < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      dropTemp();
      return fail(e);
    }
    off += static_cast<std::size_t>(n);
  }
  int e = step(SaveStep::flush);
  // The data is synced before the rename, so the name never points to a file whose contents have
  // not reached the disk.
  if (!e && ::fsync(fd.get()) != 0) e = errno;
  if (e) {
    dropTemp();
    return fail(e);
  }
  e = step(SaveStep::close);
  // The descriptor is released so Fd does not close it again. An error from close fails the save
  // like a write error.
  if (!e && ::close(fd.release()) != 0) e = errno;
  if (e) {
    dropTemp();
    return fail(e);
  }
  e = step(SaveStep::rename);
  // The rename replaces the file in one step, so a reader sees either the old file or the new one,
  // never a partial one.
  if (!e && ::rename(tmp.c_str(), file.c_str()) != 0) e = errno;
  if (e) {
    dropTemp();
    return fail(e);
  }
  // The rename itself must reach the disk, or a power loss could bring the
  // old file back after the caller was told the change was saved.
  // The new file is in place by now, so a failure here is only noted:
  // reporting it would leave the caller believing the old settings hold.
  e = step(SaveStep::syncDir);
  if (!e) {
    Fd dfd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() < 0 || ::fsync(dfd.get()) != 0) e = errno;
  }
  if (e) note("설정: 폴더를 디스크에 반영하지 못했다: " + errnoText(e));
  return std::nullopt;
}

std::shared_ptr<settingsStore> settingsOf(App& app) { return app.getService<settingsStore>(); }

// ---- command and start hook ---------------------------------------------------------

namespace {

// The reply is the effective settings. On error the turn is never issued and nothing is emitted.
// On success the event goes to the other windows in turn order, after the store mutex has been
// released.
Reply<cmd::SettingsSet> settingsSet(App& app, const Call& call, SettingsSetArgs& a) {
  ChangeTurn turn;
  auto r = app.need<settingsStore>().apply(a.patch, &turn);
  if (!r) return std::unexpected(std::move(r.error()));
  turn.send([&] {
    emitOthers(app, call.Win, "settings.changed", SettingsChangedEvent{*r, std::nullopt});
  });
  return SettingsSetResult{std::move(*r)};
}

Registrar reg([] {
  registerCmd<cmd::SettingsSet>(settingsSet);
  // The start hook never fails the start: a load warning is only noted on stderr, and the store is
  // registered as a service either way.
  setStartHook(HookSlot::settings, [](App& app) -> std::optional<std::string> {
    App* a = &app;
    auto store = std::make_shared<settingsStore>(app.DataDir, [a] { return defaultPins(*a); });
    std::string warn = store->load();
    if (!warn.empty()) note("설정:" + warn);
    app.setService(store);
    return std::nullopt;
  });
});

}  // namespace

}  // namespace vl
