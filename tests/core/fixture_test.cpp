// The fixture maker: identical trees on every run, its layout and its refusals.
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
  // mkdtemp fills in the XXXXXX in place and the resulting name is kept; a failure throws, so no
  // test runs without its folder.
  TempDir() {
    char tmpl[] = "/tmp/vl-fixture-test-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Restores search and read rights on the locked folders that a fixture at the root, at a or at
    // b would have, so remove_all can descend even without root. chmod on a path that does not
    // exist just fails, and all errors are ignored.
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
  // Permission, set-id and sticky bits only, without the type bits.
  unsigned mode = 0;
  int64_t size = 0;  // not for folders: their size depends on the file system
  // Seconds and nanoseconds are kept apart so that times compare to the nanosecond.
  int64_t mtimeS = 0, mtimeNs = 0, atimeS = 0, atimeNs = 0;
  std::string target;     // link
  std::string content;    // regular file
  std::string sameInode;  // hard links: the first path (in walk order) of the inode
  // Defaulted equality over every field, which is what differences uses.
  bool operator==(const Node&) const = default;
};

std::string readAll(int dirfd, const char* name) {
  // O_NOATIME: reading must not move the access times being compared.
  int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
  // O_NOATIME is refused for a file that the caller neither owns nor holds privilege over, so this
  // open drops it.
  if (fd < 0) fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // An unopenable file reads as this marker, which still compares equal between two trees.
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
  // A separate descriptor for ".", because closedir closes the one fdopendir was given, while
  // dirfd must stay open for the fstatat and openat calls below.
  int dup = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOATIME);
  DIR* d = ::fdopendir(dup);
  ASSERT_NE(d, nullptr) << rel;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
      names.emplace_back(e->d_name);
  ::closedir(d);
  // Sorted, so the walk order, and with it the path a shared inode is recorded under, is the same
  // for two trees whatever order their folders list in.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    // Stats the item itself, not what a link points to.
    ASSERT_EQ(::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << path;
    Node n;
    n.mode = st.st_mode & 07777;
    n.mtimeS = st.st_mtim.tv_sec;
    n.mtimeNs = st.st_mtim.tv_nsec;
    n.atimeS = st.st_atim.tv_sec;
    n.atimeNs = st.st_atim.tv_nsec;
    if (S_ISDIR(st.st_mode)) {
      n.type = 'd';
      // The folder's times were taken before it is opened and read below; its size stays 0.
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
      // readlinkat adds no terminator, so the returned length is used; a failed read gives an
      // empty target.
      n.target.assign(buf, len > 0 ? static_cast<size_t>(len) : 0);
      out[path] = n;
    } else {
      // Anything that is neither a folder nor a link: regular files become 'f' and others '?', and
      // both are read all the same.
      n.type = S_ISREG(st.st_mode) ? 'f' : '?';
      n.size = st.st_size;
      n.content = readAll(dirfd, name.c_str());
      if (st.st_nlink > 1) {
        // try_emplace keeps the first path met for an inode, so with sorted walking both trees
        // name the same path. That first path records itself as well.
        auto [it, fresh] = inodes.try_emplace({st.st_dev, st.st_ino}, path);
        n.sameInode = it->second;
      }
      out[path] = n;
    }
  }
}

// Returns an empty tree, after recording a failure, if the root cannot be opened; the root itself
// is never in the tree.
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
  // Contents appear only as a byte count to keep a message on one line, so a content difference at
  // equal size shows two identical descriptions.
  return fmt::format("{} {:04o} size={} m={}.{:09} a={}.{:09} ->{} same={} bytes={}", n.type,
                     n.mode, n.size, n.mtimeS, n.mtimeNs, n.atimeS, n.atimeNs, n.target,
                     n.sameInode, n.content.size());
}

// Names the differences instead of dumping two trees of 4,600 items.
std::vector<std::string> differences(const Tree& a, const Tree& b) {
  // The first pass reports paths missing from b and paths whose nodes differ; the second reports
  // only paths missing from a, so a differing path is reported once.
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
  // b exists, empty and 0700; a is left for makeFixture to create.
  ASSERT_EQ(::mkdir(b.c_str(), 0700), 0);

  // 077 for a and 022 for b: the trees can match only if the maker sets every mode itself instead
  // of leaving it to the creation mask. The old mask is restored afterwards.
  mode_t old = ::umask(077);
  auto ea = makeFixture(a, false);
  ::umask(022);
  auto eb = makeFixture(b, false);
  ::umask(old);
  // makeFixture returns an error text on failure and nothing on success.
  ASSERT_FALSE(ea) << *ea;
  ASSERT_FALSE(eb) << *eb;

  Tree ta = snapshot(a), tb = snapshot(b);
  // many4600 alone holds 4,600 files, and the rest of the layout adds to that.
  EXPECT_GT(ta.size(), 4600u);
  auto diffs = differences(ta, tb);
  // The message, and diffs.front() with it, is evaluated only when the check fails, so diffs is
  // never empty there.
  EXPECT_TRUE(diffs.empty()) << diffs.size() << " differences, first: " << diffs.front();

  // Both roots got the same times too.
  struct stat sa {}, sb {};
  // The snapshots hold only what lies under each root, so the roots' own times are checked here.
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
  // 16 is the length of "vostrel fixture\n": 15 characters and the newline. 4 << 20 makes big.bin
  // 4,194,304 bytes. The link targets are relative, so they resolve inside whichever folder the
  // fixture is made in; loop-a and loop-b point at each other.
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
    // lstat, so each link is looked at itself.
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    char type = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : S_ISREG(st.st_mode) ? 'f' : '?';
    EXPECT_EQ(type, w.type);
    // Links are skipped because their permission bits carry no meaning on Linux.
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
      // An absolute path, so openat ignores AT_FDCWD.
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
  // Exactly two names, so nothing else in the fixture shares this inode.
  EXPECT_EQ(h1.st_nlink, 2u);

  // Exactly 4,600 entries, and no large folder without --large.
  std::error_code ec;
  EXPECT_EQ(std::distance(fs::directory_iterator(root + "/many4600"), fs::directory_iterator{}),
            4600);
  // Without the large flag, many100k must not exist; ec keeps exists from throwing.
  EXPECT_FALSE(fs::exists(root + "/many100k", ec));
}

TEST(Fixture, Refusals) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::function<std::string()> setup;  // returns the DIR to pass
    std::string message;                 // part of the error text
  };
  // Each setup prepares one bad target, and the check wants the error text to contain the fragment
  // and the target to hold no marker afterwards. A dot-file alone still makes a folder non-empty.
  // A link to an empty folder is refused as not a folder rather than followed, and a missing
  // parent gives the system's error text.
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
    // The empty argument gets no marker check, because there the path would be /.vostrel-fixture.
    if (!dir.empty()) {
      EXPECT_NE(::access((dir + "/.vostrel-fixture").c_str(), F_OK), 0) << "marker written";
    }
  }
}

TEST(Fixture, RefusesAnotherUsersFolder) {
  if (!isRoot()) GTEST_SKIP() << "needs root to give a folder away";
  TempDir tmp;
  std::string d = tmp.sub("theirs");
  // Mode 0777 makes the folder writable by anyone, so the refusal can come only from its owner.
  ASSERT_EQ(::mkdir(d.c_str(), 0777), 0);
  // Gives the folder to another uid and gid, which only root can do.
  ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
  auto err = makeFixture(d, false);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("다른 사용자의 폴더다"), std::string::npos) << *err;
}

TEST(Fixture, LargeAddsMany100k) {
  TempDir tmp;
  // true asks for the large folder as well.
  auto err = makeFixture(tmp.path(), true);
  ASSERT_FALSE(err) << *err;
  std::string dir = tmp.path() + "/many100k";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 100000);
  // The first two, one in the middle and the last.
  for (int j : {0, 1, 54321, 99999}) {
    SCOPED_TRACE(j);
    // Names are zero-padded to six digits, as in file-054321.txt.
    std::string p = fmt::format("{}/file-{:06}.txt", dir, j);
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    // Sizes are (j × 2654435761) mod 4096, computed in 64 bits because the product for j = 99999
    // is about 2.65e14. For j = 1: 2654435761 = 4096 × 648055 + 2481, so the file is 2481 bytes; j
    // = 0 gives an empty file.
    EXPECT_EQ(st.st_size, (static_cast<int64_t>(j) * 2654435761LL) % 4096);
    // Each file's modification time is the base plus its index, so no two files share one.
    EXPECT_EQ(st.st_mtim.tv_sec, 1710000000 + j);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}
