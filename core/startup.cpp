/*
 * Turns the program's arguments into a cliConfig, checks it, and then either runs a one-shot tool
 * or builds an App and runs it in a window host. parseCommandLine looks each flag up in the option
 * table and stores the typed value through that entry's member pointer. validateConfig and
 * selectTool then decide what happens next. For the file manager, buildApp chooses test or normal
 * mode and sets the jail, home, data folder and native services. runMain attaches a host, starts
 * the App and runs the host loop on the calling thread, while an optional test task runs on a
 * worker thread. Test runs only ever touch temporary folders that hold the marker file; the
 * helpers here create, check and remove those folders.
 */
#include "core/startup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "core/err.hpp"
#include "core/faults.hpp"
#include "core/fd.hpp"
#include "core/native.hpp"
#include "core/pathsafe.hpp"
#include "core/text.hpp"

namespace vl {

namespace {

using std::unexpected;

// ---- the option table ----------------------------------------------------------

constexpr std::array<OptionDef, 28> options{{
    {"root", OptKind::path, "", "jail. 이 밖은 읽기·쓰기 모두 거부", &cliConfig::root},
    {"data-dir", OptKind::path, "", "설정 디렉터리", &cliConfig::dataDir},
    {"appearance", OptKind::text, "", "light | dark (--screenshot 은 both 도 된다)",
     &cliConfig::appearance},
    {"size", OptKind::text, "1024x768", "창 크기 WxH", &cliConfig::size},
    {"scale", OptKind::integer, "1", "스냅숏 배율 1 | 2", &cliConfig::scale},
    {"no-activate", OptKind::boolean, "false", "앞으로 가져오지 않는다", &cliConfig::noActivate},
    {"self-test", OptKind::boolean, "false", "창 없이 자체 검사", &cliConfig::selfTest},
    {"make-fixture", OptKind::path, "", "결정적 픽스처를 만들고 끝낸다", &cliConfig::makeFixture},
    {"large", OptKind::boolean, "false", "픽스처에 many100k/ 를 더한다", &cliConfig::large},
    {"ui-self-test", OptKind::boolean, "false", "창을 띄워 시나리오 실행", &cliConfig::uiSelfTest},
    {"out", OptKind::path, "", "결과 디렉터리", &cliConfig::out},
    {"perf", OptKind::boolean, "false", "--ui-self-test 에서 성능 시나리오만", &cliConfig::perf},
    {"screenshot", OptKind::text, "", "장면 이름 또는 all", &cliConfig::screenshot},
    {"compare", OptKind::boolean, "false", "장면과 참고 화면 합성", &cliConfig::compare},
    {"shots", OptKind::path, "", "--compare 장면 디렉터리", &cliConfig::shots},
    {"refs", OptKind::path, "", "--compare 참고 화면 디렉터리", &cliConfig::refs},
    {"mock", OptKind::boolean, "false", "(개발) mock 브리지", &cliConfig::mock},
    {"web-dir", OptKind::path, "", "(개발) 디스크의 web/ 제공", &cliConfig::webDir},
    {"snapshot", OptKind::path, "", "(개발) 로드 → __ready → JS → 스냅숏 → 종료",
     &cliConfig::snapshot},
    {"run-js", OptKind::path, "", "(개발) --snapshot 전에 실행할 JS 파일(함수 본문)",
     &cliConfig::runJS},
    {"wait-ms", OptKind::integer, "200", "(개발) 스냅숏 전 대기", &cliConfig::waitMs},
    {"native-trash", OptKind::boolean, "false", "사람 전용: 실제 휴지통", &cliConfig::nativeTrash},
    {"open-real", OptKind::boolean, "false", "사람 전용: 실제 기본 앱 열기", &cliConfig::openReal},
    {"real-clipboard", OptKind::boolean, "false", "(시험) 실제 클립보드", &cliConfig::realClipboard},
    {"faults", OptKind::text, "", "(시험) 쓰기 작업의 결함 집합(JSON)", &cliConfig::faults},
    {"real-mouse", OptKind::boolean, "false", "사람 전용: 실제 마우스", &cliConfig::realMouse},
    {"render-icon", OptKind::path, "", "앱 아이콘 1024px PNG", &cliConfig::renderIcon},
    {"perm-helper-selftest", OptKind::boolean, "false",
     "권한 도우미 창 합성 끌기 시험(이 프로세스 안에서만)", &cliConfig::permHelperSelfTest},
}};

// Linear scan of the table that returns the first entry with this exact name, or null. Names are
// matched without dashes, so "--mock" and "-mock" both reach here as "mock".
const OptionDef* findOption(std::string_view name) {
  for (const auto& o : options)
    if (o.name == name) return &o;
  return nullptr;
}

// Accepts only these exact spellings, so "yes", "on" or an empty value give nullopt, and the
// caller reports that as a malformed boolean.
std::optional<bool> parseBool(std::string_view v) {
  static constexpr std::array<std::string_view, 6> yes{"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::array<std::string_view, 6> no{"0", "f", "F", "false", "FALSE", "False"};
  for (auto y : yes)
    if (v == y) return true;
  for (auto n : no)
    if (v == n) return false;
  return std::nullopt;
}

// Decimal with an optional sign; nothing else, and no overflow.
std::optional<int64_t> parseInt(std::string_view v) {
  // std::from_chars rejects a leading '+', so one is stripped here; "+42" becomes "42". "+-5"
  // keeps its '+', so from_chars fails on it and the result is nullopt.
  if (v.size() > 1 && v[0] == '+' && v[1] != '-') v.remove_prefix(1);
  int64_t n = 0;
  // Base 10 only. A value too big for int64_t sets result_out_of_range, and trailing text such as
  // "12px" leaves end short of the string's end; both give nullopt.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, 10);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// Digits only (no sign), as a window side.
std::optional<int64_t> parseDigits(std::string_view v) {
  // At most nine digits, so the value always fits and parseInt never sees a sign. "0768" is
  // accepted and gives 768.
  if (v.empty() || v.size() > 9) return std::nullopt;
  for (char ch : v)
    if (ch < '0' || ch > '9') return std::nullopt;
  return parseInt(v);
}

// Applies one value to the config; the error message on a malformed value.
std::optional<std::string> setOption(cliConfig& c, const OptionDef& o, std::string_view value) {
  // A visitor over the member-pointer variant. The alternative stored in the table's field picks
  // the overload, so path and text options both go through the std::string overload and are stored
  // verbatim without checks.
  struct Setter {
    cliConfig& c;
    const OptionDef& o;
    std::string_view value;
    std::optional<std::string> operator()(bool cliConfig::*m) const {
      auto b = parseBool(value);
      if (!b) return fmt::format("--{} 의 값이 참/거짓이 아니다: {}", o.name, quote(value));
      c.*m = *b;
      return std::nullopt;
    }
    std::optional<std::string> operator()(std::string cliConfig::*m) const {
      c.*m = std::string(value);
      return std::nullopt;
    }
    std::optional<std::string> operator()(int64_t cliConfig::*m) const {
      auto n = parseInt(value);
      if (!n) return fmt::format("--{} 의 값이 정수가 아니다: {}", o.name, quote(value));
      // Any int64_t is accepted here; the allowed ranges, such as --scale being 1 or 2, are
      // checked later by validateConfig.
      c.*m = *n;
      return std::nullopt;
    }
  };
  // Returns nullopt on success and leaves the config untouched on a malformed value. A repeated
  // option simply overwrites, so the last occurrence wins.
  return std::visit(Setter{c, o, value}, o.field);
}

// ---- small file-system helpers -----------------------------------------------------

// Opens an absolute path refusing every symbolic link on the way, so that a
// checked path cannot be redirected between the check and the use.
int openNoLinks(const std::string& path, int flags) {
  // open_how must be zeroed, because openat2 rejects nonzero unknown fields.
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
  // RESOLVE_NO_SYMLINKS makes every component of the path fail with ELOOP if it is a link, not
  // only the last one.
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  // Kernels without openat2 return ENOSYS, and the plain open with O_NOFOLLOW is used instead. Any
  // other failure keeps its errno for the caller.
  if (fd < 0 && errno == ENOSYS) fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  return static_cast<int>(fd);
}

// Formats an errno value together with the operation that failed, in SysErr's message form.
std::string sysText(int no, std::string op) { return SysErr{no, std::move(op)}.text(); }

std::expected<std::string, std::string> absolutePath(std::string_view p, std::string_view cwd) {
  // An absolute path is only cleaned lexically; nothing on disk is consulted.
  if (!p.empty() && p[0] == '/') return cleanPath(p);
  std::string base(cwd);
  if (base.empty()) {
    char buf[PATH_MAX];
    // An empty cwd means the process's working folder. For example, "docs/../a" with cwd "/home/u"
    // becomes "/home/u/a" after cleanPath.
    if (!::getcwd(buf, sizeof buf)) return unexpected(sysText(errno, "getcwd"));
    base = buf;
  }
  return cleanPath(std::string(base) + "/" + std::string(p));
}

// The folder part of a path as given ("." when there is none).
std::string dirOf(std::string_view p) {
  // Examples: "a/b/c.png" gives "a/b", "/c.png" gives "/", "c.png" gives ".". A relative folder
  // part is returned as given, uncleaned.
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  std::string d(p.substr(0, slash));
  return d[0] == '/' ? cleanPath(d) : d;
}

std::expected<std::string, std::string> userHome() {
  // Only an absolute HOME is taken; an unset, empty or relative one falls through to the password
  // database.
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return cleanPath(h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit, and 16384 bytes is used then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
  // getpwuid_r returns 0 with found null when the uid has no entry. That case, or an entry with a
  // relative home, gets the separate "unknown home" message below.
  if (rc == 0 && found && found->pw_dir && found->pw_dir[0] == '/') return cleanPath(found->pw_dir);
  if (rc != 0) return unexpected(sysText(rc, "getpwuid"));
  return unexpected(std::string("사용자의 홈 폴더를 알 수 없다"));
}

// Normal mode's data folder: $XDG_CONFIG_HOME/vostrel, ~/.config/vostrel.
std::string defaultDataDir(const std::string& home) {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored, as for HOME. With home "/home/u" the result is
  // "/home/u/.config/vostrel".
  std::string base = (x && x[0] == '/') ? cleanPath(x) : joinPath(home, ".config");
  return joinPath(base, "vostrel");
}

// Follows links, so a link to a folder counts as a folder. A failed stat counts as false.
bool isDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes everything below the open folder `dfd` (shown as `where`),
// without following links and without entering another mount. The first
// failure is kept in `err`; the rest of the tree is still attempted.
void removeContents(int dfd, const std::string& where, bool keepMarker, std::string& err) {
  // Keeps only the first message, so later failures do not hide the cause the caller reports.
  auto note = [&](std::string text) {
    if (err.empty()) err = std::move(text);
  };
  struct stat self {};
  // self.st_dev is the device every subfolder must share before it is entered.
  if (::fstat(dfd, &self) != 0) return note(sysText(errno, "stat " + where));

  std::vector<std::string> names;
  {
    // fdopendir takes ownership of the descriptor it is given and closedir closes it, so a
    // duplicate is handed over and dfd stays open for the *at calls below.
    int dup = ::fcntl(dfd, F_DUPFD_CLOEXEC, 0);
    DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
    if (!d) {
      int no = errno;
      if (dup >= 0) ::close(dup);
      return note(sysText(no, "opendir " + where));
    }
    // readdir returns null both at the end and on error; errno is cleared first so the two can be
    // told apart afterwards.
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      // Only the top level skips the marker; the recursive calls pass false, so a nested file with
      // the same name is removed.
      if (keepMarker && n == fixtureMarker) continue;
      // Names are collected and the stream closed before anything is removed, so removal never
      // changes a folder that is still being read.
      names.emplace_back(n);
    }
    int no = errno;
    ::closedir(d);
    if (no != 0) note(sysText(no, "readdir " + where));
  }

  for (const auto& name : names) {
    std::string child = where + "/" + name;
    struct statx sx {};
    // AT_SYMLINK_NOFOLLOW describes a link itself, so a link is treated as a non-directory below
    // and unlinked, never followed.
    if (::statx(dfd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_MODE, &sx) != 0) {
      // ENOENT means the entry vanished since it was listed, which counts as already removed.
      if (errno != ENOENT) note(sysText(errno, "stat " + child));
      continue;
    }
    if (!S_ISDIR(sx.stx_mode)) {
      if (::unlinkat(dfd, name.c_str(), 0) != 0 && errno != ENOENT)
        note(sysText(errno, "unlink " + child));
      continue;
    }
    // The mount-root attribute only counts when the kernel reports it as supported in the
    // attribute mask.
    bool mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                     (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    // A folder on another device, or the root of a mount, is reported and left in place instead of
    // being emptied.
    if (mountRoot || ::makedev(sx.stx_dev_major, sx.stx_dev_minor) != self.st_dev) {
      note(fmt::format("다른 파일 시스템이 연결된 폴더는 지우지 않는다: {}", child));
      continue;
    }
    constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // O_NOFOLLOW and O_DIRECTORY make the open fail if the name was replaced by a link or a
    // non-folder since statx.
    Fd sub(::openat(dfd, name.c_str(), dirFlags));
    if (!sub.ok() && errno == EACCES) {
      // A fixture holds folders without permissions on purpose; they are
      // ours, so open them up to empty them.
      ::fchmodat(dfd, name.c_str(), 0700, 0);
      sub.reset(::openat(dfd, name.c_str(), dirFlags));
    }
    if (!sub.ok()) {
      note(sysText(errno, "open " + child));
      continue;
    }
    struct stat st {};
    // The opened folder must be the same inode statx described, and on the same device as its
    // parent; otherwise the name was swapped in between and the entry is skipped.
    if (::fstat(sub.get(), &st) != 0 || st.st_ino != sx.stx_ino || st.st_dev != self.st_dev) {
      note(fmt::format("지우는 동안 바뀌었다: {}", child));
      continue;
    }
    // Owner read, write and search are needed to list the folder and delete its entries; other
    // mode bits are kept.
    if ((st.st_mode & 0700) != 0700) ::fchmod(sub.get(), (st.st_mode & 07777) | 0700);
    removeContents(sub.get(), child, false, err);
    // The descriptor is closed before the folder itself is removed.
    sub.reset();
    // The rmdir is still attempted after a failure inside, and it then fails with ENOTEMPTY, which
    // is noted only if nothing was noted earlier.
    if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      note(sysText(errno, "rmdir " + child));
  }
}

// Replaces each CR and LF with a space, so a message, even one that carries an OS error text,
// stays on a single output line.
std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) out += (ch == '\n' || ch == '\r') ? ' ' : ch;
  return out;
}

// Used for cleanup failures and worker exceptions that cannot change the exit code; it uses a
// different prefix from printDiag.
void printNote(std::string_view text) { fmt::print(stderr, "[vostrel] {}\n", oneLine(text)); }

}  // namespace

// ---- parsing and validation --------------------------------------------------------

std::span<const OptionDef> optionTable() { return options; }

// Builds the listing straight from the option table, so a new table entry appears in the help
// without other changes.
std::string usageText() {
  auto kindText = [](OptKind k) -> std::string_view {
    switch (k) {
      case OptKind::boolean: return "참/거짓";
      case OptKind::text: return "텍스트";
      case OptKind::path: return "경로";
      case OptKind::integer: return "정수";
    }
    // Not reached for the four enumerators; it keeps every path through the function returning a
    // value.
    return "";
  };
  auto valueHint = [](OptKind k) -> std::string_view {
    switch (k) {
      case OptKind::boolean: return "[=true|false]";
      case OptKind::text: return " <텍스트>";
      case OptKind::path: return " <경로>";
      case OptKind::integer: return " <정수>";
    }
    return "";
  };
  std::string out =
      "사용법: vostrel [옵션...] [경로]\n"
      "\n"
      "경로 (하나까지): 첫 창의 시작 폴더. 없으면 홈\n"
      "\n"
      "옵션 (- 하나나 둘로 시작, 값은 다음 인자나 = 뒤에):\n";
  for (const auto& o : options) {
    // A boolean shows an optional "=value" suffix; the other kinds show a separate value
    // placeholder, matching how parseCommandLine reads them.
    std::string flag = fmt::format("--{}{}", o.name, valueHint(o.kind));
    std::string def = o.defaultText.empty() ? std::string("없음") : std::string(o.defaultText);
    // The flag column is padded to 30 characters; an empty default is printed as the word for
    // "none".
    out += fmt::format("  {:<30} {}, 기본값 {}: {}\n", flag, kindText(o.kind), def, o.help);
  }
  out += fmt::format("  {:<30} 이 도움말\n", "-h, --help");
  out +=
      "\n"
      "저장소의 두 명령:\n"
      "  bash scripts/run.sh    없는 것을 설치하고 빌드한 뒤 파일 관리자를 시작한다\n"
      "  bash scripts/test.sh   없는 것을 설치하고 빌드한 뒤 모든 시험을 실행한다\n";
  return out;
}

// Keeps the order of the remaining arguments, so the positional path and option values stay where
// they were.
std::vector<std::string> dropPsnArgs(std::span<const std::string> args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& a : args)
    if (!(a.size() >= 5 && a.starts_with("-psn_"))) out.push_back(a);
  return out;
}

std::expected<cliConfig, std::string> parseCommandLine(std::span<const std::string> raw) {
  const std::vector<std::string> args = dropPsnArgs(raw);
  cliConfig c;
  bool flagsEnded = false;
  // The index also advances inside the loop when an option takes the next argument as its value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (!flagsEnded && a == "--") {
      flagsEnded = true;
      continue;
    }
    // A lone "-", anything without a leading dash, and every argument after "--" is the start
    // path. A second such argument is an error, wherever the two stand.
    if (flagsEnded || a.size() < 2 || a[0] != '-') {
      // The start path; flags may follow it.
      if (c.startPath) return unexpected(std::string("경로는 하나만 받는다"));
      c.startPath = std::string(a);
      continue;
    }
    // One or two dashes are the same: "-mock" and "--mock" both give body "mock".
    std::string_view body = a.substr(a[1] == '-' ? 2 : 1);
    // Rejects "---x", "--=v" and a bare "--=", which would give an empty or dashed name.
    if (body.empty() || body[0] == '-' || body[0] == '=')
      return unexpected(fmt::format("옵션 형식이 잘못되었다: {}", quote(a)));
    std::string_view name = body;
    std::optional<std::string_view> value;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    const OptionDef* o = findOption(name);
    if (!o) {
      // Help is tested only after the table lookup fails, and it returns a fresh config. Arguments
      // after it are never read, but an error in an earlier argument has already returned.
      if (name == "h" || name == "help") {
        // Whatever else the line holds, the person asked how to use it.
        cliConfig asked;
        asked.help = true;
        return asked;
      }
      return unexpected(fmt::format("알 수 없는 옵션: --{}", name));
    }
    if (!value) {
      if (o->kind == OptKind::boolean) {
        // A boolean without "=" never takes the next argument: in "--mock false", "false" becomes
        // the start path.
        value = "true";
      } else {
        if (i + 1 >= args.size()) return unexpected(fmt::format("--{} 에 값이 필요하다", o->name));
        // Any kind of next argument is taken as the value, even one that starts with a dash:
        // "--out --mock" sets out to "--mock".
        value = args[++i];
      }
    }
    if (auto e = setOption(c, *o, *value)) return unexpected(*e);
  }
  return c;
}

std::expected<WinSize, std::string> parseSize(std::string_view size) {
  std::string low(size);
  // Only the separator needs case folding; the sides must be plain digits. "1024X768" is accepted.
  for (char& ch : low)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  // The first 'x' splits the string; "1024x768x2" leaves "768x2" as the height, which parseDigits
  // rejects.
  auto x = low.find('x');
  if (x == std::string::npos) return unexpected(fmt::format("--size 는 WxH: {}", quote(size)));
  auto w = parseDigits(std::string_view(low).substr(0, x));
  auto h = parseDigits(std::string_view(low).substr(x + 1));
  // For example, "150x800" fails because 150 is below 200. An empty side, as in "x768", is also
  // rejected.
  auto inRange = [](const std::optional<int64_t>& n) { return n && *n >= 200 && *n <= 10000; };
  if (!inRange(w) || !inRange(h))
    return unexpected(fmt::format("--size 는 WxH(200~10000): {}", quote(size)));
  return WinSize{static_cast<int>(*w), static_cast<int>(*h)};
}

std::optional<std::string> validateConfig(const cliConfig& c) {
  // Checked here, not at parse time, so any integer reaches the config first.
  if (c.scale != 1 && c.scale != 2) return "--scale 은 1 또는 2";
  if (auto s = parseSize(c.size); !s) return s.error();
  const std::string& a = c.appearance;
  if (a == "both") {
    // "both" is accepted only together with --screenshot.
    if (c.screenshot.empty()) return "--appearance both 는 --screenshot 에서만 쓴다";
  } else if (!a.empty() && a != "light" && a != "dark") {
    return "--appearance 는 light | dark";
  }
  return std::nullopt;
}

// The order decides when several tools are named: --render-icon wins over --compare, which wins
// over --make-fixture, and so on.
Tool selectTool(const cliConfig& c) {
  if (!c.renderIcon.empty()) return Tool::renderIcon;
  if (c.compare) return Tool::compare;
  if (!c.makeFixture.empty()) return Tool::makeFixture;
  if (c.selfTest) return Tool::selfTest;
  if (c.permHelperSelfTest) return Tool::permHelperSelfTest;
  return Tool::none;
}

bool wantsTestMode(const cliConfig& c) {
  // The flags that make buildApp use a test root and test services instead of the user's home and
  // real ones.
  return c.uiSelfTest || !c.screenshot.empty() || c.mock || !c.snapshot.empty();
}

// ---- marked temporary folders --------------------------------------------------------

std::optional<std::string> writeFixtureMarker(const std::string& dir) {
  // The folder is opened once and the marker is created relative to it, so both refer to the same
  // folder even if the path changes meanwhile.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.ok()) return sysText(errno, "open " + dir);
  const std::string marker(fixtureMarker);
  const std::string shown = joinPath(dir, marker);
  // O_EXCL fails with EEXIST when any entry of that name already exists, and O_NOFOLLOW keeps a
  // link there from being followed.
  Fd f(::openat(d.get(), marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!f.ok()) return sysText(errno, "create " + shown);
  // Any failure after creation removes the half-written marker, so a folder never ends up with a
  // marker of the wrong content or mode.
  auto fail = [&](int no, std::string op) {
    f.reset();
    ::unlinkat(d.get(), marker.c_str(), 0);
    return sysText(no, std::move(op) + " " + shown);
  };
  // The mode is part of the marker's contract; the umask must not narrow it.
  if (::fchmod(f.get(), 0644) != 0) return fail(errno, "chmod");
  std::string_view rest = fixtureMarkerText;
  while (!rest.empty()) {
    ssize_t n = ::write(f.get(), rest.data(), rest.size());
    // Short writes continue with the rest; an interrupted write is retried.
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write would loop forever, so it is reported as EIO.
    if (n <= 0) return fail(n < 0 ? errno : EIO, "write");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // release() hands the descriptor over so it is closed once and its close error can be checked,
  // since an error here can mean lost data.
  if (::close(f.release()) != 0) {
    int no = errno;
    ::unlinkat(d.get(), marker.c_str(), 0);
    return sysText(no, "close " + shown);
  }
  return std::nullopt;
}

std::expected<std::string, std::string> createMarkedTempRoot(std::string_view prefix) {
  // The prefix becomes the last component of the template, so a slash would place the folder
  // somewhere else.
  if (prefix.find('/') != std::string_view::npos)
    return unexpected(fmt::format("임시 폴더 이름에 / 가 있다: {}", quote(prefix)));
  // The same choice of temporary folder as tempBases(): a relative TMPDIR
  // is not one.
  const char* t = std::getenv("TMPDIR");
  std::string base = (t && t[0] == '/') ? cleanPath(t) : std::string("/tmp");
  // mkdtemp replaces the trailing six X's with unique characters and creates the folder with mode
  // 0700.
  std::string tmpl = joinPath(base, std::string(prefix) + "XXXXXX");
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return unexpected(sysText(errno, "mkdtemp " + tmpl));
  const std::string made = buf.data();
  // The folder is checked and used by its resolved path; a TMPDIR reached through a link yields
  // the link's target.
  auto resolved = resolveAll(made);
  if (!resolved) {
    ::rmdir(made.c_str());
    return unexpected(sysText(resolved.error(), "realpath " + made));
  }
  if (!isStrictTempSub(*resolved)) {
    ::rmdir(made.c_str());
    return unexpected(fmt::format("임시 루트가 임시 디렉터리 밖이다: {}", *resolved));
  }
  if (auto e = writeFixtureMarker(*resolved)) {
    ::rmdir(made.c_str());
    return unexpected(*e);
  }
  return *resolved;
}

std::optional<std::string> removeFixture(const std::string& path) {
  auto resolved = resolveAll(path);
  // The caller's path is resolved first, and every check and removal below works on the resolved
  // path.
  if (!resolved) return "removeFixture: " + sysText(resolved.error(), "realpath " + path);
  const std::string& root = *resolved;
  if (!isStrictTempSub(root))
    return fmt::format("removeFixture: 임시 디렉터리의 하위가 아니다: {}", root);

  Fd dir(openNoLinks(root, O_RDONLY | O_DIRECTORY));
  if (!dir.ok()) {
    // ENOTDIR means the resolved root is not a folder, which is reported as a missing marker.
    if (errno == ENOTDIR) return fmt::format("removeFixture: 표식이 없다: {}", root);
    return "removeFixture: " + sysText(errno, "open " + root);
  }
  const std::string marker(fixtureMarker);
  struct stat mst {};
  // The marker must be a regular file itself; a link named like the marker does not count.
  if (::fstatat(dir.get(), marker.c_str(), &mst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(mst.st_mode))
    return fmt::format("removeFixture: 표식이 없다: {}", root);

  // The marker goes last, so a removal stopped part-way can be repeated.
  std::string err;
  removeContents(dir.get(), root, /*keepMarker=*/true, err);
  // On any failure inside, the marker stays, so a later call passes the checks and continues the
  // removal.
  if (!err.empty()) return "removeFixture: " + err;
  if (::unlinkat(dir.get(), marker.c_str(), 0) != 0)
    return "removeFixture: " + sysText(errno, "unlink " + joinPath(root, marker));

  // The identity of the emptied folder, compared below with what the name in the parent points to
  // just before rmdir.
  struct stat self {};
  if (::fstat(dir.get(), &self) != 0) return "removeFixture: " + sysText(errno, "stat " + root);
  dir.reset();
  // The parent is opened without following links, and the root is removed by name relative to that
  // descriptor.
  const std::string parent(parentOf(root));
  const std::string name(baseOf(root));
  Fd up(openNoLinks(parent, O_RDONLY | O_DIRECTORY));
  if (!up.ok()) return "removeFixture: " + sysText(errno, "open " + parent);
  struct stat now {};
  if (::fstatat(up.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return "removeFixture: " + sysText(errno, "stat " + root);
  // Another folder moved into place under the same name after the contents were removed is left
  // alone.
  if (now.st_dev != self.st_dev || now.st_ino != self.st_ino)
    return fmt::format("removeFixture: 지우는 동안 바뀌었다: {}", root);
  if (::unlinkat(up.get(), name.c_str(), AT_REMOVEDIR) != 0)
    return "removeFixture: " + sysText(errno, "rmdir " + root);
  return std::nullopt;
}

std::expected<std::string, std::string> checkTestRoot(const std::string& root) {
  // Unlike createMarkedTempRoot, the folder must already exist and is never created here.
  auto resolved = resolveRootArg(root);
  if (!resolved) return unexpected(resolved.error().text());
  const std::string& r = *resolved;
  if (!isStrictTempSub(r)) return unexpected(fmt::format("--root 는 임시 디렉터리의 하위여야 한다: {}", r));
  struct stat st {};
  // stat follows links, but the resolved path should contain none at this point.
  if (::stat(r.c_str(), &st) != 0) return unexpected(sysText(errno, "stat " + r));
  if (!S_ISDIR(st.st_mode)) return unexpected(fmt::format("--root 가 폴더가 아니다: {}", r));
  const std::string marker = joinPath(r, fixtureMarker);
  struct stat mst {};
  // lstat, so a marker that is a link is rejected below as not a regular file.
  if (::lstat(marker.c_str(), &mst) != 0) {
    if (errno != ENOENT) return unexpected(sysText(errno, "stat " + marker));
    return unexpected(fmt::format("--root 에 표식 {} 가 없다: {}", fixtureMarker, r));
  }
  if (!S_ISREG(mst.st_mode))
    return unexpected(fmt::format("--root 에 표식 {} 가 없다: {}", fixtureMarker, r));
  return r;
}

// ---- building and running the App ----------------------------------------------------

std::expected<std::string, std::string> startLocation(const cliConfig& c, std::string_view cwd) {
  // "vl:home" is not a filesystem path. Without a positional argument it is returned as it is, for
  // whatever reads StartLoc.
  if (!c.startPath) return std::string("vl:home");
  auto abs = absolutePath(*c.startPath, cwd);
  // The error is prefixed with the word for "path", so the message names the positional argument.
  if (!abs) return unexpected("경로: " + abs.error());
  return *abs;
}

std::string pageURL(const cliConfig& c) {
  return c.mock ? "app://local/index.html?mock=1" : "app://local/index.html";
}

WindowOptions windowOptions(const cliConfig& c, bool testMode) {
  WindowOptions o;
  // A size that fails to parse leaves the WindowOptions defaults; callers are expected to have
  // passed validateConfig first.
  if (auto s = parseSize(c.size)) {
    o.width = s->w;
    o.height = s->h;
  }
  o.activate = !c.noActivate;
  o.url = pageURL(c);
  // "both" is only meaningful to the screenshot tool, so the window gets no forced appearance for
  // it.
  o.appearance = c.appearance == "both" ? "" : c.appearance;
  o.testMode = testMode;
  return o;
}

namespace {

// Listings, search batches and replies allocate and free buffers of several
// hundred kilobytes at a high rate. By default the allocator maps each such
// buffer freshly and unmaps it on release, so every page of it faults again;
// kept in the heap, the pages are reused.
void tuneAllocator() {
  // Several App builds in one process, such as the headless host building repeatedly, tune the
  // allocator only once.
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
  });
}

}  // namespace

std::expected<std::unique_ptr<App>, std::string> buildApp(const cliConfig& c, const Platform& p,
                                                          bool forceTestMode) {
  tuneAllocator();
  const bool testMode = forceTestMode || wantsTestMode(c);
  // The App is created before any check, so fail() can always close it and run the closers
  // registered so far.
  auto app = std::make_unique<App>();
  // A fixed version string written into every App this function builds.
  app->Version = "0.1.2";
  app->Scale = static_cast<int>(c.scale);
  // ForceAppear stays unset for an empty appearance and for "both".
  if (c.appearance == "light" || c.appearance == "dark") app->ForceAppear = c.appearance;

  // Whatever was made so far (temporary folders) goes again on a failure.
  auto fail = [&](std::string message) -> std::expected<std::unique_ptr<App>, std::string> {
    // Closing the App runs the closers added before the failure, which remove the temporary
    // folders made so far.
    app->close();
    return unexpected(std::move(message));
  };

  if (testMode) {
    app->TestMode = true;
    app->EnableTestCmds = true;
    app->OpenReal = c.openReal;

    // The jail and home of a test App; a test App always has one of the two roots below.
    std::string root;
    if (!c.root.empty()) {
      auto r = checkTestRoot(c.root);
      if (!r) return fail(r.error());
      root = *r;
    } else if (c.mock || !c.snapshot.empty()) {
      auto r = createMarkedTempRoot("vostrel-mock-");
      if (!r) return fail("임시 jail: " + r.error());
      root = *r;
      app->addCloser([root] {
        // A cleanup failure is only printed; it cannot change the exit code from inside a closer.
        if (auto e = removeFixture(root)) printNote(*e);
      });
    } else {
      return fail("--ui-self-test·--screenshot 은 표식이 있는 --root 가 필요하다");
    }
    // The test root serves as both jail and home, so "vl:home" and every path stay inside it.
    app->Jail = root;
    app->Home = root;

    if (!c.dataDir.empty()) {
      // A test that restarts the program on the same data folder (to see
      // what the next start does with what a killed process left) names it;
      // a test must never reach a user's real one, so it lies in a
      // temporary folder and belongs to the test, which removes it.
      auto r = resolveRootArg(c.dataDir);
      if (!r) return fail("--data-dir: " + r.error().text());
      if (!isStrictTempSub(*r))
        return fail(fmt::format("시험 모드의 --data-dir 는 임시 디렉터리의 하위여야 한다: {}", *r));
      // The folder may already exist from the previous start of the same test; only other mkdir
      // errors fail.
      if (::mkdir(r->c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("--data-dir: {}: {}", *r, errnoText(errno)));
      // mkdir's EEXIST also covers a file of that name, which this check rejects.
      if (!isDir(*r)) return fail(fmt::format("--data-dir 가 폴더가 아니다: {}", *r));
      app->DataDir = *r;
    } else {
      // Without --data-dir, each test App gets its own marked data folder, removed on close like
      // the mock root.
      auto data = createMarkedTempRoot("vostrel-data-");
      if (!data) return fail("임시 설정 디렉터리: " + data.error());
      app->DataDir = *data;
      app->addCloser([dir = *data] {
        if (auto e = removeFixture(dir)) printNote(*e);
      });
    }

    std::shared_ptr<Native> real;
    // Any of the three real-service flags needs the platform's real services, and the build fails
    // if they are unavailable.
    if (c.nativeTrash || c.openReal || c.realClipboard) {
      if (p.realNative) real = p.realNative();
      if (!real)
        return fail(
            "--native-trash·--open-real·--real-clipboard: 이 빌드에는 실제 데스크톱 서비스가 없다");
    }
    // Fixed permission state for the test services, so tests always see the same values whatever
    // machine they run on.
    fakePerm perm;
    perm.FullDisk = "missing";
    perm.BundlePath = "/Applications/Vostrel.app";
    perm.BundleID = std::string(appBundleID);
    perm.ParentPID = 1;
    app->native = makeTestNative(root, real, c.nativeTrash, c.openReal, perm, c.realClipboard);

    if (!c.webDir.empty()) {
      // An empty cwd makes the web folder absolute against the working folder at build time.
      auto w = absolutePath(c.webDir, {});
      if (!w) return fail("--web-dir: " + w.error());
      app->WebDir = *w;
    }
    app->OutDir = c.out;
    // Without --out, snapshot output goes next to the snapshot path; "shot.png" alone gives ".".
    if (app->OutDir.empty() && !c.snapshot.empty()) app->OutDir = dirOf(c.snapshot);

    // A page test that needs a job held or failed at a known point gives
    // the fault set on the command line, as the bridge harness does with
    // its "faults" line: the page itself can never reach it.
    if (!c.faults.empty()) {
      boost::system::error_code ec;
      // The error_code overload of parse reports bad JSON through ec instead of throwing.
      boost::json::value v = boost::json::parse(c.faults, ec);
      if (ec) return fail(fmt::format("--faults: JSON 이 아니다: {}", ec.message()));
      auto parsed = parseFaults(v);
      if (!parsed) return fail("--faults: " + parsed.error());
      // The parsed fault set replaces any earlier one on this App.
      faultsOf(*app)->replace(std::move(*parsed));
    }
  } else {
    // Without a real-services factory, native stays as the App's own default.
    if (p.realNative) app->native = p.realNative();

    auto home = userHome();
    if (!home) return fail("홈: " + home.error());
    app->Home = *home;

    if (!c.dataDir.empty()) {
      // Absolute, so that the settings file stays where it was named even
      // when something later changes the working folder.
      auto d = absolutePath(c.dataDir, {});
      if (!d) return fail("--data-dir: " + d.error());
      app->DataDir = *d;
    } else {
      // The data folder is derived from the resolved home, not from HOME directly.
      app->DataDir = defaultDataDir(app->Home);
    }

    if (!c.root.empty()) {
      auto r = resolveRootArg(c.root);
      if (!r) return fail("--root: " + r.error().text());
      // isDir follows links; resolveRootArg has already produced the path used as the jail.
      if (!isDir(*r)) return fail(fmt::format("--root 가 폴더가 아니다: {}", *r));
      app->Jail = *r;
    }

    // These options only take effect in test mode, so normal mode refuses them instead of ignoring
    // them.
    if (!c.webDir.empty() || !c.runJS.empty())
      return fail("--web-dir·--run-js 는 개발 모드(--mock·--snapshot)에서만 쓴다");
    if (!c.faults.empty()) return fail("--faults 는 시험 모드에서만 쓴다");
  }

  // Relative start paths are resolved against the working folder at this moment.
  auto loc = startLocation(c);
  if (!loc) return fail(loc.error());
  app->StartLoc = *loc;
  return app;
}

std::optional<std::string> startApp(App& app, WindowHost& host) {
  // The host is attached before the App starts.
  host.attach(app);
  return app.start();
}

// The message is built first and written with one fwrite call, so concurrent diagnostics are less
// likely to interleave within a line.
void printDiag(std::string_view message) {
  std::string line = "vostrel: " + oneLine(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

int runMain(std::span<const std::string> args, const Platform& p, const DiagSink& diag) {
  // Every start-up failure goes to the sink as a single line and maps to exit code 2.
  auto fail = [&](std::string_view message) {
    diag(oneLine(message));
    return 2;
  };

  auto parsed = parseCommandLine(args);
  if (!parsed) return fail(parsed.error());
  const cliConfig& c = *parsed;
  // Help goes to standard output with exit 0 and skips validation, so invalid options alongside -h
  // do not matter.
  if (c.help) {
    const std::string usage = usageText();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (auto e = validateConfig(c)) return fail(*e);

  // A tool the platform does not provide is reported as a failure instead of falling through to
  // the file manager.
  auto runTool = [&](const std::function<int(const cliConfig&)>& tool, std::string_view missing) {
    return tool ? tool(c) : fail(missing);
  };
  switch (selectTool(c)) {
    case Tool::renderIcon:
      return runTool(p.renderIcon, "이 빌드에는 앱 아이콘 렌더러가 없다");
    case Tool::compare:
      return runTool(p.compare, "이 빌드에는 스크린숏 비교 도구가 없다");
    case Tool::makeFixture: {
      if (!p.makeFixture) return fail("이 빌드에는 픽스처 생성기가 없다");
      // The fixture generator returns an error text or nothing, so this case does not use runTool.
      if (auto e = p.makeFixture(c.makeFixture, c.large)) return fail(*e);
      return 0;
    }
    case Tool::selfTest:
      return runTool(p.selfTest, "이 빌드에는 자체 검사가 없다");
    case Tool::permHelperSelfTest:
      return runTool(p.permHelperSelfTest, "이 플랫폼에는 권한 도우미 창이 없다");
    case Tool::none:
      break;
  }

  const bool testMode = wantsTestMode(c);
  // forceTestMode is false here; test mode then comes from the flags alone, computed above for the
  // window options.
  auto built = buildApp(c, p, false);
  if (!built) return fail(built.error());
  App& app = **built;

  // The App must be closed on this path, because nothing has attached or started it yet.
  std::unique_ptr<WindowHost> host = p.makeHost ? p.makeHost() : nullptr;
  if (!host) {
    app.close();
    return fail("이 빌드에서는 창을 띄울 수 없다");
  }
  // startApp has already closed the App on failure, so only the message is reported.
  if (auto e = startApp(app, *host)) return fail(*e);

  const WindowOptions opts = windowOptions(c, testMode);

  Platform::AfterStart task;
  std::string missing;
  // This pairing is checked after the App has started, so the App is closed before exiting.
  if (!c.runJS.empty() && c.snapshot.empty()) {
    missing = "--run-js 는 --snapshot 과 함께 쓴다";
  } else if (c.uiSelfTest || !c.screenshot.empty()) {
    // RecordClose is set before the task starts, for the UI test and screenshot runs.
    app.RecordClose = true;
    task = p.runUITest;
    if (!task)
      missing = c.screenshot.empty() ? "이 빌드에는 UI 시나리오 실행기가 없다"
                                     : "이 빌드에는 장면 스크린숏 도구가 없다";
  } else if (!c.snapshot.empty()) {
    task = p.runSnapshot;
    if (!task) missing = "이 빌드에는 스냅숏 실행기가 없다";
  }
  if (!missing.empty()) {
    app.close();
    return fail(missing);
  }

  std::jthread worker;
  if (task) {
    // app, host and c are captured by reference; they stay alive because the worker is joined
    // before this function returns.
    worker = std::jthread([&app, &host, &c, task](std::stop_token stop) {
      try {
        task(stop, app, *host, c);
      } catch (const std::exception& ex) {
        printNote(fmt::format("시험 실행기 실패: {}", ex.what()));
      }
    });
  }
  // The host loop blocks this thread until the window host ends; any test task runs alongside it
  // on the worker.
  const int code = host->run(app, opts);
  // The stop request comes first, so a task that polls its stop token can end and the join below
  // does not wait forever.
  worker.request_stop();
  if (worker.joinable()) worker.join();
  // The host closes the App before its loop returns; a second close only
  // repeats the job cancellation, and covers a host that did not.
  app.close();
  return code;
}

// argv[0], the program name, is skipped, and diagnostics go to standard error through printDiag.
int runMain(int argc, char** argv, const Platform& p) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return runMain(args, p, printDiag);
}

}  // namespace vl
