#include "core/journal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>

#include "core/app.hpp"
#include "core/fsprim.hpp"
#include "core/tempnames.hpp"

namespace vl {

namespace {

constexpr std::string_view magic = "vostrel-temp-journal";
constexpr std::string_view suffix = ".journal";
constexpr std::string_view newSuffix = ".journal.new";
constexpr std::string_view damagedSuffix = ".damaged";

void say(std::string_view text) { fmt::print(stderr, "[vostrel] 임시 기록: {}\n", text); }

std::string readSmall(const std::string& path, int* err = nullptr) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (err) *err = errno;
    return out;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && err) *err = errno;
      break;
    }
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  return out;
}

int writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    s.remove_prefix(std::size_t(n));
  }
  return 0;
}

int syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

// Creates the folder (and its missing parents) with each new entry made
// durable in its parent.
int makeDurableDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::string parent(parentOf(dir));
  if (parent != dir)
    if (int e = makeDurableDirs(parent)) return e;
  if (::mkdir(dir.c_str(), 0700) != 0) return errno == EEXIST ? 0 : errno;
  return syncDir(parent);
}

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// A record line: its fields, then the sum of everything before the sum.
std::string sealed(std::string_view body) { return fmt::format("{} {:016x}\n", body, fnv1a(body)); }

// Names may hold any byte but "/" and NUL; the line must stay one line of
// space-separated fields.
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f || c == '%')
      out += fmt::format("%{:02x}", c);
    else
      out += char(c);
  }
  return out;
}

std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    unsigned v = 0;
    if (i + 2 >= s.size()) return std::nullopt;
    auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
    if (ec != std::errc() || p != s.data() + i + 3) return std::nullopt;
    out += char(v);
    i += 2;
  }
  return out;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    auto sp = line.find(' ');
    out.push_back(line.substr(0, sp));
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  return out;
}

// The body of a sealed line, when its sum holds.
std::optional<std::string_view> unseal(std::string_view line) {
  auto sp = line.rfind(' ');
  if (sp == std::string_view::npos || line.size() - sp - 1 != 16) return std::nullopt;
  uint64_t sum = 0;
  auto tail = line.substr(sp + 1);
  auto [p, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), sum, 16);
  if (ec != std::errc() || p != tail.data() + tail.size()) return std::nullopt;
  auto body = line.substr(0, sp);
  if (fnv1a(body) != sum) return std::nullopt;
  return body;
}

template <class T>
bool number(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

std::string bootID() {
  std::string s = readSmall("/proc/sys/kernel/random/boot_id");
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  // Written as one field of a line: "-" when the system does not say.
  if (s.empty() || s.find_first_of(" \n\r\t%") != std::string::npos) return "-";
  return s;
}

// A boot id goes into a space-separated line: anything odd is dropped.
bool plainField(std::string_view s) {
  return !s.empty() && s.find_first_of(" \n\r\t%") == std::string_view::npos;
}

std::atomic<uint64_t> journalSeq{0};

}  // namespace

// ---- process stamps -------------------------------------------------------------

std::optional<procStamp> stampOf(int64_t pid) {
  if (pid <= 0) return std::nullopt;
  std::string stat = readSmall(fmt::format("/proc/{}/stat", pid));
  // The command name (field 2) may hold spaces and parentheses: the fields
  // that follow are counted from its last closing parenthesis. The start
  // time is field 22, the 20th after that parenthesis.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  auto f = fields(std::string_view(stat).substr(close + 1));
  // fields() of " S 1 ..." starts with an empty field for the leading space.
  if (f.size() < 21) return std::nullopt;
  // A process that has ended but not been reaped by its parent still has
  // its entry, with the same start time: it writes nothing any more.
  if (f[1] == "Z" || f[1] == "X" || f[1] == "x") return std::nullopt;
  procStamp s;
  s.pid = pid;
  if (!number(f[20], s.start)) return std::nullopt;
  s.boot = bootID();
  return s;
}

procStamp selfStamp() {
  static const procStamp self = [] {
    auto s = stampOf(::getpid());
    return s ? *s : procStamp{::getpid(), 0, bootID()};
  }();
  return self;
}

bool stampAlive(const procStamp& s) {
  auto now = stampOf(s.pid);
  return now && *now == s;
}

std::string journalDir(std::string_view dataDir) { return joinPath(dataDir, "temp-journal"); }

// ---- one job's journal ------------------------------------------------------------

tempJournal::tempJournal(std::string dir, std::string token, procStamp owner)
    : dir_(std::move(dir)), token_(std::move(token)), owner_(std::move(owner)) {}

tempJournal::~tempJournal() {
  if (fd_ >= 0) ::close(fd_);
  // Once gone from the disk nothing is left to play back; if the removal
  // itself does not reach the disk, the next start finds our items gone.
  if (!file_.empty() && ::unlink(file_.c_str()) != 0 && errno != ENOENT)
    say(fmt::format("{}: {}", file_, errnoText(errno)));
}

std::expected<void, Err> tempJournal::create(const std::string& firstLine) {
  if (int e = makeDurableDirs(dir_)) return std::unexpected(toErr(e, dir_));
  const std::string base =
      fmt::format("{}-{}-{}", owner_.pid, owner_.start, journalSeq.fetch_add(1) + 1);
  const std::string fin = joinPath(dir_, base + std::string(suffix));
  const std::string tmp = joinPath(dir_, base + std::string(newSuffix));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(toErr(errno, tmp));
  const std::string head = sealed(fmt::format("{} 1 {} {} {} {}", magic, owner_.pid, owner_.start,
                                              owner_.boot, token_));
  int e = writeAll(fd, head + firstLine);
  if (!e && ::fsync(fd) != 0) e = errno;
  if (!e && ::rename(tmp.c_str(), fin.c_str()) != 0) e = errno;
  if (!e) e = syncDir(dir_);
  if (e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    ::unlink(fin.c_str());
    return std::unexpected(toErr(e, fin));
  }
  // Further folders are appended to the file in place.
  int afd = ::open(fin.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  ::close(fd);
  if (afd < 0) {
    int no = errno;
    ::unlink(fin.c_str());
    return std::unexpected(toErr(no, fin));
  }
  fd_ = afd;
  file_ = fin;
  return {};
}

std::expected<void, Err> tempJournal::note(const SafePath& dir) {
  // Asked for each temporary name: a folder already noted costs a lookup.
  if (known_.contains(dir.String())) return {};
  return note(std::vector<SafePath>{dir});
}

std::expected<void, Err> tempJournal::note(const std::vector<SafePath>& dirs) {
  std::string lines;
  std::set<std::string_view> fresh;
  for (const auto& dir : dirs) {
    const std::string& real = dir.String();
    if (known_.contains(real) || fresh.contains(real)) continue;
    // Inside a temporary folder of this job: removing that folder takes it.
    bool inOwnTemp = false;
    for (std::string_view rest = real; !rest.empty() && !inOwnTemp;) {
      auto sl = rest.find('/');
      inOwnTemp = isOwnTempName(rest.substr(0, sl), token_);
      if (sl == std::string_view::npos) break;
      rest.remove_prefix(sl + 1);
    }
    if (inOwnTemp) continue;
    lines += sealed("d " + escape(real));
    fresh.insert(real);
  }
  if (lines.empty()) return {};
  if (fd_ < 0) {
    if (auto r = create(lines); !r) return r;
  } else {
    int e = writeAll(fd_, lines);
    if (!e && ::fdatasync(fd_) != 0) e = errno;
    if (e) return std::unexpected(toErr(e, file_));
  }
  for (std::string_view real : fresh) known_.emplace(real);
  return {};
}

std::unique_ptr<tempJournal> newTempJournal(const App& app, std::string token) {
  if (app.DataDir.empty()) return nullptr;
  return std::make_unique<tempJournal>(journalDir(app.DataDir), std::move(token));
}

// ---- reading ------------------------------------------------------------------------

std::optional<journalRec> parseJournal(std::string_view text) {
  journalRec rec;
  bool head = true;
  while (!text.empty()) {
    auto nl = text.find('\n');
    // A last line without its line feed is an append cut off by a crash:
    // its folder never held an item.
    if (nl == std::string_view::npos) {
      if (head) return std::nullopt;
      break;
    }
    auto body = unseal(text.substr(0, nl));
    text.remove_prefix(nl + 1);
    if (!body) return std::nullopt;
    auto f = fields(*body);
    if (head) {
      if (f.size() != 6 || f[0] != magic || f[1] != "1") return std::nullopt;
      if (!number(f[2], rec.owner.pid) || !number(f[3], rec.owner.start)) return std::nullopt;
      if (!plainField(f[4]) || !isTempToken(f[5])) return std::nullopt;
      rec.owner.boot = std::string(f[4]);
      rec.token = std::string(f[5]);
      head = false;
      continue;
    }
    if (f.size() != 2 || f[0] != "d") return std::nullopt;
    auto dir = unescape(f[1]);
    // Real paths need not be UTF-8: only their form is checked here.
    if (!dir || !dir->starts_with('/') || dir->find('\0') != std::string::npos) return std::nullopt;
    rec.dirs.push_back(std::move(*dir));
  }
  if (head) return std::nullopt;
  return rec;
}

// ---- playback at start ------------------------------------------------------------------

namespace {

enum class dirResult { done, keep };

// A recorded folder deeper than a path may be long: its first stretch is
// validated as any recorded folder is, and the rest is joined on name by
// name (the removal opens it refusing every link on the way).
std::expected<SafePath, Err> recordedDir(const App& app, const std::string& real) {
  constexpr std::size_t longest = 4096;
  if (real.size() <= longest) return safeDir(app, real);
  std::size_t cut = real.rfind('/', longest);
  auto d = safeDir(app, real.substr(0, cut));
  if (!d || d->String() != real.substr(0, cut)) return d;
  SafePath out = std::move(*d);
  for (std::string_view rest = std::string_view(real).substr(cut + 1); !rest.empty();) {
    auto sl = rest.find('/');
    auto next = out.joinListed(rest.substr(0, sl));
    if (!next) return std::unexpected(errCode(Code::E_PATH_INVALID, real));
    out = std::move(*next);
    rest = sl == std::string_view::npos ? std::string_view{} : rest.substr(sl + 1);
  }
  return out;
}

// Removes the token's items in one recorded folder. The folder is taken
// only where it was recorded: reached now through a link, it is somewhere
// else, and nothing is touched there.
dirResult cleanDir(const App& app, const std::string& real, const std::string& token) {
  auto d = recordedDir(app, real);
  if (!d) {
    // Outside this run's jail, or not examinable now: a later start may
    // reach it. Gone, not a folder, or a path no run can take: nothing to do.
    Code c = d.error().code;
    bool later = c == Code::E_OUTSIDE || c == Code::E_PERMISSION || c == Code::E_TCC ||
                 c == Code::E_IO || c == Code::E_BUSY;
    return later ? dirResult::keep : dirResult::done;
  }
  if (d->String() != real) return dirResult::done;
  auto r = removeOwnTempsIn(*d, token);
  if (!r) {
    say(fmt::format("{}: {}", real, r.error().what()));
    return r.error().no == ENOENT || r.error().no == ELOOP || r.error().no == ENOTDIR
               ? dirResult::done
               : dirResult::keep;
  }
  return dirResult::done;
}

void setAside(const std::string& file, journalSweep& out) {
  for (int i = 0; i < 100; ++i) {
    std::string to = i == 0 ? file + std::string(damagedSuffix)
                            : fmt::format("{}{}-{}", file, damagedSuffix, i);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      say("읽을 수 없는 기록을 옆으로 치웠다: " + to);
      ++out.setAside;
      return;
    }
    if (errno != EEXIST) break;
  }
  say("읽을 수 없는 기록을 치우지 못했다: " + file);
}

// "<pid>-<start>-<n>" of a file name, for a file whose content cannot say.
std::optional<procStamp> stampOfName(std::string_view name, std::string_view boot) {
  auto f1 = name.find('-');
  if (f1 == std::string_view::npos) return std::nullopt;
  auto f2 = name.find('-', f1 + 1);
  if (f2 == std::string_view::npos) return std::nullopt;
  procStamp s;
  if (!number(name.substr(0, f1), s.pid) || !number(name.substr(f1 + 1, f2 - f1 - 1), s.start))
    return std::nullopt;
  s.boot = std::string(boot);
  return s;
}

}  // namespace

journalSweep sweepStaleJournals(const App& app) {
  journalSweep out;
  if (app.DataDir.empty()) return out;
  const std::string dir = journalDir(app.DataDir);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (auto* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  const procStamp self = selfStamp();
  for (const auto& name : names) {
    const std::string file = joinPath(dir, name);
    if (name.ends_with(newSuffix)) {
      // Never put in place, so no item was made after it; only its writer's
      // death makes it ours to remove.
      auto s = stampOfName(name, self.boot);
      if (s && !(*s == self) && !stampAlive(*s)) ::unlink(file.c_str());
      continue;
    }
    if (!name.ends_with(suffix)) continue;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    int err = 0;
    std::string text = readSmall(file, &err);
    if (err) {
      say(fmt::format("{}: {}", file, errnoText(err)));
      continue;
    }
    auto rec = parseJournal(text);
    if (!rec) {
      setAside(file, out);
      continue;
    }
    if (rec->owner == self || stampAlive(rec->owner)) {
      ++out.live;
      continue;
    }
    bool keep = false;
    for (const auto& real : rec->dirs)
      keep = cleanDir(app, real, rec->token) == dirResult::keep || keep;
    if (keep) {
      ++out.kept;
      continue;
    }
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      say(fmt::format("{}: {}", file, errnoText(errno)));
      ++out.kept;
      continue;
    }
    ++out.cleaned;
  }
  if (out.cleaned) (void)syncDir(dir);
  return out;
}

}  // namespace vl
