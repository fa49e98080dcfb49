// The fixture maker and the headless bridge host.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <boost/json.hpp>
#include <fmt/core.h>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge.hpp"
#include "core/scheme.hpp"
#include "core/startup.hpp"
#include "core/windows.hpp"
#include "tools/fixture.hpp"
#include "tools/headless_host.hpp"

using namespace vl;
namespace fs = std::filesystem;

namespace {

// A fresh folder under /tmp, removed with everything in it (the locked
// folder of a fixture is opened up first so that a non-root run can too).
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vl-fixture-test-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    for (const char* locked : {"/perms/locked", "/a/perms/locked", "/b/perms/locked"})
      ::chmod((path_ + locked).c_str(), 0755);
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Everything a test can observe of one item of a tree.
struct Node {
  char type = '?';  // d f l
  unsigned mode = 0;
  int64_t size = 0;  // not for folders: their size depends on the file system
  int64_t mtimeS = 0, mtimeNs = 0, atimeS = 0, atimeNs = 0;
  std::string target;     // link
  std::string content;    // regular file
  std::string sameInode;  // hard links: the first path (in walk order) of the inode
  bool operator==(const Node&) const = default;
};

std::string readAll(int dirfd, const char* name) {
  // O_NOATIME: reading must not move the access times being compared.
  int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
  if (fd < 0) fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "<unreadable>";
  std::string s;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return s;
}

using Tree = std::map<std::string, Node>;

// Stats each item before its folder is read, so the read cannot disturb the
// times it records.
void walk(int dirfd, const std::string& rel, Tree& out,
          std::map<std::pair<dev_t, ino_t>, std::string>& inodes) {
  int dup = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOATIME);
  DIR* d = ::fdopendir(dup);
  ASSERT_NE(d, nullptr) << rel;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
      names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    ASSERT_EQ(::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << path;
    Node n;
    n.mode = st.st_mode & 07777;
    n.mtimeS = st.st_mtim.tv_sec;
    n.mtimeNs = st.st_mtim.tv_nsec;
    n.atimeS = st.st_atim.tv_sec;
    n.atimeNs = st.st_atim.tv_nsec;
    if (S_ISDIR(st.st_mode)) {
      n.type = 'd';
      out[path] = n;
      int sub = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
      ASSERT_GE(sub, 0) << path;
      walk(sub, path, out, inodes);
      ::close(sub);
    } else if (S_ISLNK(st.st_mode)) {
      n.type = 'l';
      n.size = st.st_size;
      char buf[4096];
      ssize_t len = ::readlinkat(dirfd, name.c_str(), buf, sizeof buf);
      n.target.assign(buf, len > 0 ? static_cast<size_t>(len) : 0);
      out[path] = n;
    } else {
      n.type = S_ISREG(st.st_mode) ? 'f' : '?';
      n.size = st.st_size;
      n.content = readAll(dirfd, name.c_str());
      if (st.st_nlink > 1) {
        auto [it, fresh] = inodes.try_emplace({st.st_dev, st.st_ino}, path);
        n.sameInode = it->second;
      }
      out[path] = n;
    }
  }
}

Tree snapshot(const std::string& root) {
  Tree t;
  std::map<std::pair<dev_t, ino_t>, std::string> inodes;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << root;
  if (fd < 0) return t;
  walk(fd, "", t, inodes);
  ::close(fd);
  return t;
}

std::string describe(const Node& n) {
  return fmt::format("{} {:04o} size={} m={}.{:09} a={}.{:09} ->{} same={} bytes={}", n.type,
                     n.mode, n.size, n.mtimeS, n.mtimeNs, n.atimeS, n.atimeNs, n.target,
                     n.sameInode, n.content.size());
}

// Names the differences instead of dumping two trees of 4,600 items.
std::vector<std::string> differences(const Tree& a, const Tree& b) {
  std::vector<std::string> out;
  for (const auto& [p, n] : a) {
    auto it = b.find(p);
    if (it == b.end())
      out.push_back("only in first: " + p);
    else if (!(it->second == n))
      out.push_back(p + ": " + describe(n) + " vs " + describe(it->second));
  }
  for (const auto& [p, n] : b)
    if (!a.count(p)) out.push_back("only in second: " + p);
  return out;
}

bool isRoot() { return ::geteuid() == 0; }

}  // namespace

// ---- the fixture maker ------------------------------------------------------------

// Two runs, one into a missing folder under a restrictive umask and one into
// an existing empty folder under the usual one, give the same tree in every
// observable respect.
TEST(Fixture, TwoRunsGiveIdenticalTrees) {
  if (!isRoot()) GTEST_SKIP() << "perms/locked can only be walked as root";
  TempDir tmp;
  std::string a = tmp.sub("a"), b = tmp.sub("b");
  ASSERT_EQ(::mkdir(b.c_str(), 0700), 0);

  mode_t old = ::umask(077);
  auto ea = makeFixture(a, false);
  ::umask(022);
  auto eb = makeFixture(b, false);
  ::umask(old);
  ASSERT_FALSE(ea) << *ea;
  ASSERT_FALSE(eb) << *eb;

  Tree ta = snapshot(a), tb = snapshot(b);
  EXPECT_GT(ta.size(), 4600u);
  auto diffs = differences(ta, tb);
  EXPECT_TRUE(diffs.empty()) << diffs.size() << " differences, first: " << diffs.front();

  // Both roots got the same times too.
  struct stat sa {}, sb {};
  ASSERT_EQ(::stat(a.c_str(), &sa), 0);
  ASSERT_EQ(::stat(b.c_str(), &sb), 0);
  EXPECT_EQ(sa.st_mtim.tv_sec, sb.st_mtim.tv_sec);
  EXPECT_EQ(sa.st_mtim.tv_nsec, sb.st_mtim.tv_nsec);

  // Every time was set on purpose: none is the time of the run.
  const int64_t latestFixed = 1710000000 + 100000;
  for (const auto& [p, n] : ta) {
    EXPECT_LT(n.mtimeS, latestFixed) << p;
    EXPECT_LT(n.atimeS, latestFixed + 86400) << p;
  }
}

TEST(Fixture, Layout) {
  TempDir tmp;
  auto err = makeFixture(tmp.path(), false);
  ASSERT_FALSE(err) << *err;
  const std::string root = tmp.path();

  struct Want {
    std::string path;
    char type;
    unsigned mode;     // ignored for links
    int64_t size;      // -1: not checked
    std::string data;  // link target or exact contents ("" = not checked)
  };
  const Want wants[] = {
      {".vostrel-fixture", 'f', 0644, 16, "vostrel fixture\n"},
      {".hidden.txt", 'f', 0644, -1, ""},
      {".dotfolder", 'd', 0755, -1, ""},
      {"Desktop", 'd', 0755, -1, ""},
      {"Documents", 'd', 0755, -1, ""},
      {"Downloads", 'd', 0755, -1, ""},
      {"Pictures", 'd', 0755, -1, ""},
      {"Music", 'd', 0755, -1, ""},
      {"Movies", 'd', 0755, -1, ""},
      {"Desktop/할 일 목록.txt", 'f', 0644, -1, ""},
      {"Documents/empty.txt", 'f', 0644, 0, ""},
      {"Documents/Cafe\xcc\x81.txt", 'f', 0644, -1, ""},
      {"Documents/\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab\xe1\x84\x80\xe1\x85\xb3\xe1\x86\xaf "
       "\xe1\x84\x86\xe1\x85\xa6\xe1\x84\x86\xe1\x85\xa9.txt",
       'f', 0644, -1, ""},
      {"Documents/한국어 폴더/두 번째/세 번째/깊은 파일.txt", 'f', 0644, -1, ""},
      {"Downloads/big.bin", 'f', 0644, 4 << 20, ""},
      {"Downloads/install.sh", 'f', 0755, -1, ""},
      {"Downloads/run-me", 'f', 0755, -1, ""},
      {"packages/X.app", 'd', 0755, -1, ""},
      {"packages/Y.bundle", 'd', 0755, -1, ""},
      {"packages/Z.app", 'f', 0644, -1, ""},
      {"links/file-link", 'l', 0, -1, "../Documents/보고서.txt"},
      {"links/dir-link", 'l', 0, -1, "../Documents/Projects"},
      {"links/dangling", 'l', 0, -1, "../Documents/없는 파일.txt"},
      {"links/loop-a", 'l', 0, -1, "loop-b"},
      {"links/loop-b", 'l', 0, -1, "loop-a"},
      {"perms/readonly.txt", 'f', 0444, -1, ""},
      {"perms/locked", 'd', 0000, -1, ""},
      {"many4600", 'd', 0755, -1, ""},
      {"many4600/file-0000.txt", 'f', 0644, -1, "many4600 0000\n"},
      {"many4600/file-4599.txt", 'f', 0644, -1, "many4600 4599\n"},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.path);
    std::string p = root + "/" + w.path;
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    char type = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : S_ISREG(st.st_mode) ? 'f' : '?';
    EXPECT_EQ(type, w.type);
    if (w.type != 'l') {
      EXPECT_EQ(st.st_mode & 07777, w.mode);
    }
    if (w.size >= 0) {
      EXPECT_EQ(st.st_size, w.size);
    }
    if (w.type == 'l') {
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(p, ec).string(), w.data);
    } else if (!w.data.empty()) {
      EXPECT_EQ(readAll(AT_FDCWD, p.c_str()), w.data);
    }
  }

  // The decomposed names are stored as given, not in their composed forms.
  EXPECT_NE(::access((root + "/Documents/Caf\xc3\xa9.txt").c_str(), F_OK), 0);
  EXPECT_NE(::access((root + "/Documents/한글 메모.txt").c_str(), F_OK), 0);

  // One inode behind both names of the pair.
  struct stat h1 {}, h2 {};
  ASSERT_EQ(::stat((root + "/hardlinks/original.txt").c_str(), &h1), 0);
  ASSERT_EQ(::stat((root + "/hardlinks/linked.txt").c_str(), &h2), 0);
  EXPECT_EQ(h1.st_ino, h2.st_ino);
  EXPECT_EQ(h1.st_nlink, 2u);

  // Exactly 4,600 entries, and no large folder without --large.
  std::error_code ec;
  EXPECT_EQ(std::distance(fs::directory_iterator(root + "/many4600"), fs::directory_iterator{}),
            4600);
  EXPECT_FALSE(fs::exists(root + "/many100k", ec));
}

TEST(Fixture, Refusals) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::function<std::string()> setup;  // returns the DIR to pass
    std::string message;                 // part of the error text
  };
  const std::vector<Case> cases = {
      {"non-empty folder",
       [&] {
         std::string d = tmp.sub("full");
         ::mkdir(d.c_str(), 0755);
         ::close(::open((d + "/keep.txt").c_str(), O_CREAT | O_WRONLY, 0644));
         return d;
       },
       "폴더가 비어 있지 않다"},
      {"folder holding only a dot-file",
       [&] {
         std::string d = tmp.sub("dotonly");
         ::mkdir(d.c_str(), 0755);
         ::close(::open((d + "/.x").c_str(), O_CREAT | O_WRONLY, 0644));
         return d;
       },
       "폴더가 비어 있지 않다"},
      {"regular file",
       [&] {
         std::string f = tmp.sub("file");
         ::close(::open(f.c_str(), O_CREAT | O_WRONLY, 0644));
         return f;
       },
       "폴더가 아니다"},
      {"link to an empty folder",
       [&] {
         std::string d = tmp.sub("emptydir"), l = tmp.sub("link");
         ::mkdir(d.c_str(), 0755);
         (void)::symlink(d.c_str(), l.c_str());
         return l;
       },
       "폴더가 아니다"},
      {"missing parent", [&] { return tmp.sub("no/such/dir"); }, "no such file or directory"},
      {"empty argument", [] { return std::string(); }, "폴더가 주어지지 않았다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = c.setup();
    auto err = makeFixture(dir, false);
    ASSERT_TRUE(err);
    EXPECT_NE(err->find(c.message), std::string::npos) << *err;
    if (!dir.empty()) {
      EXPECT_NE(::access((dir + "/.vostrel-fixture").c_str(), F_OK), 0) << "marker written";
    }
  }
}

TEST(Fixture, RefusesAnotherUsersFolder) {
  if (!isRoot()) GTEST_SKIP() << "needs root to give a folder away";
  TempDir tmp;
  std::string d = tmp.sub("theirs");
  ASSERT_EQ(::mkdir(d.c_str(), 0777), 0);
  ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
  auto err = makeFixture(d, false);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("다른 사용자의 폴더다"), std::string::npos) << *err;
}

TEST(Fixture, LargeAddsMany100k) {
  TempDir tmp;
  auto err = makeFixture(tmp.path(), true);
  ASSERT_FALSE(err) << *err;
  std::string dir = tmp.path() + "/many100k";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 100000);
  for (int j : {0, 1, 54321, 99999}) {
    SCOPED_TRACE(j);
    std::string p = fmt::format("{}/file-{:06}.txt", dir, j);
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (static_cast<int64_t>(j) * 2654435761LL) % 4096);
    EXPECT_EQ(st.st_mtim.tv_sec, 1710000000 + j);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

// ---- the headless host ------------------------------------------------------------

namespace {

// A host running on pipes: the test writes input lines and collects output
// lines as they come.
class HostRig {
 public:
  explicit HostRig(HeadlessHost::Dispatch dispatch = {}, HeadlessHost::Options options = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    inR_ = in[0];
    inW_ = in[1];
    outR_ = out[0];
    outW_ = out[1];
    app.StartLoc = "vl:home";
    host = std::make_unique<HeadlessHost>(inR_, outW_, std::move(dispatch), options);
    host->attach(app);
    reader_ = std::jthread([this] { readOutput(); });
    runner_ = std::jthread([this] { code_ = host->run(app, opts); });
  }
  ~HostRig() {
    closeInput();
    runner_ = {};
    if (outW_ >= 0) ::close(outW_);
    reader_ = {};
    for (int fd : {inR_, outR_})
      if (fd >= 0) ::close(fd);
  }

  void send(std::string_view text) {
    std::string s(text);
    ASSERT_EQ(::write(inW_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void closeInput() {
    if (inW_ >= 0) ::close(inW_);
    inW_ = -1;
  }
  // Ends the input, waits for the host to return; its exit code.
  int finish() {
    closeInput();
    return join();
  }
  // Waits for the host to return on its own (a quit).
  int join() {
    runner_ = {};
    if (outW_ >= 0) ::close(outW_);
    outW_ = -1;
    reader_ = {};
    return code_;
  }
  // Waits until at least n lines have arrived (a deadlock guard, not a
  // timing check: the bound is far beyond any normal run).
  std::vector<std::string> waitLines(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(60), [&] { return lines_.size() >= n; });
    return lines_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

  // Declared first, so it goes last: the App's parts may still send events
  // while they go away.
  std::unique_ptr<HeadlessHost> host;
  App app;
  WindowOptions opts;

 private:
  void readOutput() {
    std::string pending;
    char buf[65536];
    for (ssize_t n; (n = ::read(outR_, buf, sizeof buf)) > 0;) {
      pending.append(buf, static_cast<size_t>(n));
      std::size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        {
          std::lock_guard lk(mu_);
          lines_.push_back(pending.substr(0, nl));
        }
        cv_.notify_all();
        pending.erase(0, nl + 1);
      }
    }
    if (!pending.empty()) {
      std::lock_guard lk(mu_);
      lines_.push_back("<unterminated> " + pending);
    }
    cv_.notify_all();
  }

  int inR_ = -1, inW_ = -1, outR_ = -1, outW_ = -1;
  int code_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::jthread reader_, runner_;
};

std::string requestLine(int id, uint64_t win, std::string_view msg) {
  std::string s = fmt::format(R"({{"id":{},"win":{},"msg":)", id, win);
  json::writeString(s, msg);
  return s + "}\n";
}

// One run of vostrel-bridge with the given input; standard input is closed
// after it.
struct BridgeRun {
  int code = -1;      // exit code, or -1
  int signal = 0;     // the signal that ended it
  bool hung = false;  // killed by the guard
  std::string out, err;

  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::size_t start = 0;
    for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
      v.push_back(out.substr(start, nl - start));
    return v;
  }
};

// `env` is added to the environment; `asUser` with a process limit runs the
// bridge as "nobody" under RLIMIT_NPROC (root is not held by the limit).
BridgeRun runBridge(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& input, std::optional<rlim_t> nprocAsNobody = {}) {
  BridgeRun r;
  std::vector<std::string> argv = {VL_BRIDGE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> envs(env);
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  std::vector<char*> cenv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  uid_t uid = 0;
  gid_t gid = 0;
  if (nprocAsNobody) {
    struct passwd* pw = ::getpwnam("nobody");
    if (!pw) return r;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return r;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe after a fork of a threaded process.
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (nprocAsNobody) {
      struct rlimit lim {*nprocAsNobody, *nprocAsNobody};
      if (::setrlimit(RLIMIT_NPROC, &lim) != 0 || ::setgroups(0, nullptr) != 0 ||
          ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
        ::_exit(126);
    }
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  if (pid < 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return r;
  }
  std::string_view rest(input);
  while (!rest.empty()) {
    ssize_t n = ::write(in[1], rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(in[1]);
  // A guard against a hang, far beyond a normal run; not a timing check.
  auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        guard - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.hung = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// A marked test root that vostrel-bridge accepts, readable by everybody.
struct BridgeRoot {
  std::string path;
  BridgeRoot() {
    auto r = createMarkedTempRoot("vl-bridge-test-");
    if (!r) throw std::runtime_error(r.error());
    path = *r;
    ::chmod(path.c_str(), 0755);
  }
  ~BridgeRoot() { removeFixture(path); }
};

boost::json::value parsed(const std::string& line) {
  boost::system::error_code ec;
  auto v = boost::json::parse(line, ec);
  EXPECT_FALSE(ec) << line;
  return v;
}

}  // namespace

// Each input line gets exactly one output line; replies are spliced in as
// the bridge produced them.
TEST(HeadlessHost, OneAnswerPerLine) {
  const std::string unknownCmd = R"({"v":1,"cmd":"no.such"})";
  App probe;
  const std::string unknownReply = DispatchFrom(probe, 1, unknownCmd);
  const std::string testOnlyReply = DispatchFrom(probe, 1, R"({"v":1,"cmd":"test.windows"})");

  struct Case {
    std::string name, input, want;
    bool prefix = false;  // want is the beginning of the line
  };
  const std::vector<Case> cases = {
      {"request", requestLine(1, 1, unknownCmd), R"({"id":1,"reply":)" + unknownReply + "}"},
      {"string id, window 0", R"({"id":"a-1","win":0,"msg":"{\"v\":1,\"cmd\":\"no.such\"}"})",
       R"({"id":"a-1","reply":)" + unknownReply + "}"},
      {"window defaults to 1", R"({"id":2,"msg":"{\"v\":1,\"cmd\":\"no.such\"}"})",
       R"({"id":2,"reply":)" + unknownReply + "}"},
      {"test mode is the App's, not the host's",
       R"({"id":3,"msg":"{\"v\":1,\"cmd\":\"test.windows\"}"})",
       R"({"id":3,"reply":)" + testOnlyReply + "}"},
      {"last line without a line feed", R"({"id":4,"msg":"{\"v\":1,\"cmd\":\"no.such\"}"})",
       R"({"id":4,"reply":)" + unknownReply + "}"},
      {"not JSON", "{\"id\":5,\n", R"({"id":null,"error":"JSON 이 아니다: )", true},
      {"not an object", "[1,2]\n", R"({"id":null,"error":"줄은 객체여야 한다"})"},
      {"no id", R"({"msg":"x"})", R"({"id":null,"error":"id 가 없다"})"},
      {"id of the wrong type", R"({"id":1.5,"msg":"x"})",
       R"({"id":null,"error":"id 는 정수나 문자열이어야 한다"})"},
      {"msg not a string", R"({"id":6,"msg":{"v":1}})",
       R"({"id":6,"error":"msg 은 문자열이어야 한다"})"},
      {"no kind", R"({"id":7,"win":1})",
       R"({"id":7,"error":"알 수 없는 줄 종류: msg·get·host 중 하나가 있어야 한다"})"},
      {"two kinds", R"({"id":8,"msg":"x","host":"ops"})",
       R"({"id":8,"error":"줄 종류가 둘이다: msg 와 host"})"},
      {"unknown key", R"({"id":9,"msg":"x","extra":1})",
       R"({"id":9,"error":"알 수 없는 필드 \"extra\""})"},
      {"key of another kind", R"({"id":10,"get":"app://local/","win":1})",
       R"({"id":10,"error":"알 수 없는 필드 \"win\""})"},
      {"negative window", R"({"id":11,"win":-1,"msg":"x"})",
       R"({"id":11,"error":"win 은 0 이상의 정수여야 한다"})"},
      {"unknown host action", R"({"id":12,"host":"dance"})",
       R"({"id":12,"error":"알 수 없는 호스트 동작 \"dance\""})"},
      {"focus on a missing window", R"({"id":13,"host":"focus","win":9})",
       R"({"id":13,"error":"창 9 이 없다"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig rig;
    rig.send(c.input);
    EXPECT_EQ(rig.finish(), 0);
    auto lines = rig.lines();
    ASSERT_EQ(lines.size(), 1u);
    if (c.prefix)
      EXPECT_EQ(lines[0].substr(0, c.want.size()), c.want);
    else
      EXPECT_EQ(lines[0], c.want);
    parsed(lines[0]);
  }
}

TEST(HeadlessHost, BlankLinesAreIgnored) {
  HostRig rig;
  rig.send("\n  \r\n\n");
  EXPECT_EQ(rig.finish(), 0);
  EXPECT_TRUE(rig.lines().empty());
}

// Request 1 can only succeed after request 2 has started: a host that served
// lines one after another would leave it to its time-out's refusal.
TEST(HeadlessHost, RequestsRunConcurrently) {
  std::promise<void> secondStarted;
  auto started = secondStarted.get_future().share();
  HostRig rig([&, started](App&, uint64_t win, std::string_view req) -> std::string {
    if (req == "first") {
      bool ok = started.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      return ok ? R"({"ok":true,"data":{"n":1}})" : R"({"ok":false})";
    }
    secondStarted.set_value();
    return fmt::format(R"({{"ok":true,"data":{{"n":2,"win":{}}}}})", win);
  });
  rig.send(requestLine(1, 1, "first"));
  rig.send(requestLine(2, 3, "second"));
  auto lines = rig.waitLines(2);
  EXPECT_EQ(rig.finish(), 0);
  // Either may be written first: request 2 wakes request 1 before it writes.
  std::sort(lines.begin(), lines.end());
  const std::vector<std::string> want = {
      R"({"id":1,"reply":{"ok":true,"data":{"n":1}}})",
      R"({"id":2,"reply":{"ok":true,"data":{"n":2,"win":3}}})",
  };
  EXPECT_EQ(lines, want);
}

// The end of input waits for the requests still running before the App is
// closed.
TEST(HeadlessHost, EndOfInputWaitsForRequests) {
  std::atomic<int> handled{0};
  int handledAtClose = -1;
  HostRig rig([&](App&, uint64_t, std::string_view) -> std::string {
    // Long enough that a host closing at once would close mid-request.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ++handled;
    return R"({"ok":true,"data":{}})";
  });
  rig.app.addCloser([&] { handledAtClose = handled; });
  for (int i = 0; i < 20; ++i) rig.send(requestLine(i, 1, "x"));
  EXPECT_EQ(rig.finish(), 0);
  EXPECT_EQ(rig.lines().size(), 20u);
  EXPECT_EQ(handledAtClose, 20);
}

TEST(HeadlessHost, AttachRegistersThePrimaryWindow) {
  HostRig rig;
  auto rec = winRecOf(rig.app, 1);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->startLoc, "vl:home");
  EXPECT_TRUE(rec->ops);
  EXPECT_EQ(rig.app.appWin(), rec->ops);
  EXPECT_EQ(rig.app.Appearance(), "light");
  EXPECT_EQ(frontWindow(rig.app), 1u);
  EXPECT_EQ(rig.finish(), 0);
}

// Events reach the windows their addressing names, in ascending id order,
// each as one line.
TEST(HeadlessHost, EventAddressing) {
  HostRig rig;
  rig.send(R"({"id":1,"host":"open","win":1})" "\n");
  auto first = rig.waitLines(1);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0], R"({"id":1,"winId":2})");

  emitText(rig.app, "x.all", R"({"a":1})");
  emitToText(rig.app, 2, "x.to", "{}");
  emitToText(rig.app, 7, "x.gone", "{}");  // not an open window: nobody
  emitOthersText(rig.app, 2, "x.others", R"({"b":[1,2]})");
  // A line break between members must not split the output line.
  emitText(rig.app, "x.spaced", "{\"a\":1,\n\"c\":\"line\\nbreak\"}");
  EXPECT_EQ(rig.finish(), 0);

  const std::vector<std::string> want = {
      R"({"id":1,"winId":2})",
      R"({"win":1,"event":{"ev":"x.all","a":1}})",
      R"({"win":2,"event":{"ev":"x.all","a":1}})",
      R"({"win":2,"event":{"ev":"x.to"}})",
      R"({"win":1,"event":{"ev":"x.others","b":[1,2]}})",
      R"({"win":1,"event":{"ev":"x.spaced","a":1, "c":"line\nbreak"}})",
      R"({"win":2,"event":{"ev":"x.spaced","a":1, "c":"line\nbreak"}})",
  };
  EXPECT_EQ(rig.lines(), want);
  for (const auto& l : rig.lines()) parsed(l);
}

// Host actions play the native side: a closed window leaves the registry
// and gets no more events; closing the last window, or quitting, ends the
// run without waiting for the input to end.
TEST(HeadlessHost, HostActions) {
  {
    SCOPED_TRACE("close a second window, then the last");
    HostRig rig;
    rig.send(R"({"id":1,"host":"open","win":1})" "\n");
    rig.send(R"({"id":2,"host":"close","win":2})" "\n");
    auto lines = rig.waitLines(2);
    EXPECT_FALSE(winRecOf(rig.app, 2));
    emitToText(rig.app, 2, "x.late", "{}");
    rig.send(R"({"id":3,"host":"open","win":1})" "\n");
    rig.send(R"({"id":4,"host":"focus","win":3})" "\n");
    rig.send(R"({"id":5,"host":"ops"})" "\n");
    rig.send(R"({"id":6,"host":"close","win":3})" "\n");
    rig.send(R"({"id":7,"host":"close","win":1})" "\n");
    EXPECT_EQ(rig.join(), 0);  // input still open
    const std::vector<std::string> want = {
        R"({"id":1,"winId":2})",
        R"({"id":2,"ok":true})",
        R"({"id":3,"winId":3})",
        R"({"win":1,"event":{"ev":"win.state","maximized":false,"focused":false}})",
        R"({"win":3,"event":{"ev":"win.state","maximized":false,"focused":true}})",
        R"({"id":4,"ok":true})",
        R"({"id":5,"ops":["2 Open 1","2 Close","3 Open 1"]})",
        R"({"id":6,"ok":true})",
        R"({"id":7,"ok":true})",
    };
    EXPECT_EQ(rig.lines(), want);
    auto ops = rig.host->opsLog();
    EXPECT_EQ(ops.back(), "1 Terminate");
  }
  {
    SCOPED_TRACE("quit");
    HostRig rig;
    // The request after the quit is never served, even when it arrives in
    // the same read.
    rig.send(std::string(R"({"id":1,"host":"quit"})" "\n") +
             requestLine(2, 1, R"({"v":1,"cmd":"no.such"})"));
    EXPECT_EQ(rig.join(), 0);
    EXPECT_EQ(rig.lines(), std::vector<std::string>{R"({"id":1,"ok":true})"});
  }
  {
    SCOPED_TRACE("a tool's exit code");
    HostRig rig;
    rig.app.appWin()->Exit(7);
    EXPECT_EQ(rig.join(), 7);
  }
}

TEST(HeadlessHost, WindowOperationsAreRecorded) {
  HostRig rig;
  auto w = rig.app.appWin();
  w->SetTitle("문서 \"1\"");
  EXPECT_TRUE(w->ToggleMaximize());
  EXPECT_TRUE(w->IsMaximized());
  EXPECT_FALSE(w->ToggleMaximize());
  w->SetAppearance("dark");
  EXPECT_EQ(w->Appearance(), "dark");
  EXPECT_FALSE(w->CallJS("return 1", std::chrono::seconds(1)));
  EXPECT_EQ(rig.finish(), 0);
  const std::vector<std::string> want = {
      R"(1 SetTitle "문서 \"1\"")", "1 ToggleMaximize true", "1 ToggleMaximize false",
      R"(1 SetAppearance "dark")", R"(1 CallJS "return 1")"};
  EXPECT_EQ(rig.host->opsLog(), want);
}

TEST(HeadlessHost, Base64) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xff\x00\xfe", 3), "/wD+"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(base64Encode(in), want) << in;
}

// A scheme request is answered with what the scheme server gives.
TEST(HeadlessHost, SchemeRequest) {
  HostRig rig;
  const std::string url = "app://local/index.html";
  SchemeResponse direct = serveScheme(rig.app, "GET", url);
  rig.send(R"({"id":1,"get":"app://local/index.html"})" "\n");
  rig.send(R"({"id":2,"get":"app://local/index.html","method":"HEAD"})" "\n");
  rig.send(R"({"id":3,"get":"app://local/index.html","method":7})" "\n");
  auto lines = rig.waitLines(3);
  EXPECT_EQ(rig.finish(), 0);
  ASSERT_EQ(lines.size(), 3u);
  std::sort(lines.begin(), lines.end());
  auto v = parsed(lines[0]).as_object();
  EXPECT_EQ(v.at("id").as_int64(), 1);
  EXPECT_EQ(v.at("status").as_int64(), direct.status);
  EXPECT_EQ(v.at("type").as_string(), direct.contentType);
  EXPECT_EQ(v.at("body64").as_string(), base64Encode(direct.body));
  const auto& headers = v.at("headers").as_object();
  for (const auto& [k, val] : schemeHeaders(direct))
    EXPECT_EQ(headers.at(k).as_string(), val) << k;
  auto head = parsed(lines[1]).as_object();
  EXPECT_EQ(head.at("id").as_int64(), 2);
  EXPECT_EQ(head.at("status").as_int64(), serveScheme(rig.app, "HEAD", url).status);
  EXPECT_EQ(lines[2], R"({"id":3,"error":"method 는 문자열이어야 한다"})");
}

// More requests than the workers can hold are answered at once with E_BUSY
// (a scheme request with 503) instead of starting threads without a bound;
// the ones that found a place are still answered.
TEST(HeadlessHost, RequestsBeyondTheQueueAreAnsweredBusy) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool open = false;
  HeadlessHost::Options small;
  small.workers = 1;
  small.queue = 1;
  HostRig rig(
      [&](App&, uint64_t, std::string_view) -> std::string {
        std::unique_lock lk(mu);
        ++started;
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(60), [&] { return open; });
        return R"({"ok":true,"data":{}})";
      },
      small);
  rig.send(requestLine(1, 1, "x"));
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return started == 1; }));
  }
  rig.send(requestLine(2, 1, "x"));  // waits in the queue
  rig.send(requestLine(3, 1, "x"));
  rig.send(R"({"id":4,"get":"app://local/index.html"})" "\n");
  auto refused = rig.waitLines(2);
  ASSERT_EQ(refused.size(), 2u);
  auto busy = parsed(refused[0]).as_object();
  EXPECT_EQ(busy.at("id").as_int64(), 3);
  const auto& err = busy.at("reply").at("error");
  EXPECT_EQ(err.at("code").as_string(), "E_BUSY");
  EXPECT_EQ(err.at("message").as_string(), defaultMessage(Code::E_BUSY));
  EXPECT_EQ(err.at("detail").as_string(), "처리를 기다리는 요청이 너무 많다");
  auto page = parsed(refused[1]).as_object();
  EXPECT_EQ(page.at("id").as_int64(), 4);
  EXPECT_EQ(page.at("status").as_int64(), 503);
  {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  auto all = rig.waitLines(4);
  EXPECT_EQ(rig.finish(), 0);
  EXPECT_EQ(all[2].substr(0, 17), R"({"id":1,"reply":{)");
  EXPECT_EQ(all[3].substr(0, 17), R"({"id":2,"reply":{)");
}

// A burst far above the number of workers, in a process that may not have
// many threads: every request is answered, and the process does not die.
TEST(HeadlessHost, BurstUnderAProcessLimitIsAnswered) {
  BridgeRoot root;
  const int n = 300;
  std::string input;
  for (int i = 0; i < n; ++i) input += requestLine(i, 1, R"({"v":1,"cmd":"app.init"})");
  // Each request holds its worker a little, so that they pile up.
  auto run = runBridge({"--root", root.path}, {"VL_BRIDGE_STALL=app.init:20"}, input, 64);
  ASSERT_FALSE(run.hung) << run.err;
  ASSERT_NE(run.code, 126) << "could not run as nobody under a process limit";
  EXPECT_EQ(run.code, 0) << "signal " << run.signal << "\n" << run.err;
  auto lines = run.lines();
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(n));
  std::set<int64_t> ids;
  for (const auto& l : lines) {
    auto v = parsed(l).as_object();
    ids.insert(v.at("id").as_int64());
    EXPECT_TRUE(v.at("reply").as_object().contains("ok")) << l;
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(n));
}

// A request stuck past the deadline of the end of the run (deaf to its stop
// token, like a call stuck in the system) must not see the App destroyed
// under it: the process ends without destructors instead. Run under the
// sanitizers, a use after free would show here.
TEST(HeadlessHost, QuitWithAStuckRequestEndsWithoutTheApp) {
  BridgeRoot root;
  std::string input = requestLine(1, 1, R"({"v":1,"cmd":"app.init"})");
  input += R"({"id":2,"host":"quit"})" "\n";
  auto run = runBridge({"--root", root.path},
                       {"VL_BRIDGE_STALL=app.init:600000", "VL_BRIDGE_END_LIMIT_MS=200"}, input);
  ASSERT_FALSE(run.hung) << "the stuck request held up the end\n" << run.err;
  EXPECT_EQ(run.code, 0) << "signal " << run.signal << "\n" << run.err;
  EXPECT_NE(run.err.find("[vostrel] 종료: 200ms 안에 끝나지 않은 작업이 있어 바로 끝낸다"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  for (const auto& l : run.lines()) EXPECT_EQ(l.find(R"("id":1,)"), std::string::npos) << l;
}
