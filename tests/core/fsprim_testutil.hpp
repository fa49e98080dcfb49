#pragma once
// The write primitives' test fixture: a jailed App over a temporary tree,
// SafePaths made the way the core makes them, and helpers that look at
// what the primitives left.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/entry.hpp"
#include "core/fsprim.hpp"
#include "core/pathsafe.hpp"
#include "tests/core/paths_testutil.hpp"

namespace vl::primtest {

using testutil::TempTree;

inline constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kOther = "fedcba9876543210fedcba9876543210";

inline std::string idOf(const std::string& p) {
  StatInfo info{};
  if (lstatInfo(p, info) != 0) return {};
  return entryID(info);
}

inline std::string linkTarget(const std::string& p) {
  char buf[4096];
  ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, size_t(n));
}

inline Code codeOf(const fsErr& e) { return toErr(e, "").code; }

// Lock flags set by a test are cleared again before the tree goes, or it
// could not go.
inline void unlockTree(const std::string& root) {
  ::nftw(
      root.c_str(),
      [](const char* p, const struct stat* st, int, struct FTW*) {
        if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) return 0;
        int fd = ::open(p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return 0;
        unsigned f = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &f) == 0 && (f & (FS_IMMUTABLE_FL | FS_APPEND_FL))) {
          f &= ~unsigned(FS_IMMUTABLE_FL | FS_APPEND_FL);
          ::ioctl(fd, FS_IOC_SETFLAGS, &f);
        }
        ::close(fd);
        return 0;
      },
      32, FTW_PHYS);
}

// 0, or the error of setting the flags directly (the file system or the
// process may refuse them).
inline int setFlagsRaw(const std::string& p, unsigned flags) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  unsigned f = 0;
  int e = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &f) != 0) e = errno;
  f |= flags;
  if (e == 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &f) != 0) e = errno;
  ::close(fd);
  return e;
}

inline uint32_t flagsAt(const std::string& p) {
  StatInfo info{};
  lstatInfo(p, info);
  return itemFlagsOf(info);
}

inline std::string bigContent(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// Names in a folder (without . and ..).
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
        out.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Prim : public ::testing::Test {
 protected:
  void SetUp() override { testutil::jailTestApp(app, t.root); }
  void TearDown() override { unlockTree(t.root); }

  SafePath item(std::string_view rel) {
    auto r = safeItem(app, t.p(rel));
    EXPECT_TRUE(r) << rel;
    return r ? *r : SafePath();
  }
  SafePath folder(std::string_view rel) {
    auto r = safeDir(app, t.p(rel));
    EXPECT_TRUE(r) << rel;
    return r ? *r : SafePath();
  }
  SafePath temp(std::string_view dirRel, int n, std::string_view token = kToken) {
    auto r = tempChild(folder(dirRel), token, n);
    EXPECT_TRUE(r);
    return r ? *r : SafePath();
  }

  TempTree t;
  App app;
};

}  // namespace vl::primtest
