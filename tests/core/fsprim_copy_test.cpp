// Copies by the write primitives against a real file system: only into the
// job's own temporary names, data, links and pipes as themselves, the
// source checked against the caller's look, copies that leave nothing
// behind when stopped, metadata that survives a copy, and lock flags.
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/acl.h>
#include <acl/libacl.h>

#include <dirent.h>
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core/entry.hpp"
#include "core/fsprim.hpp"
#include "core/pathsafe.hpp"
#include "tests/core/fsprim_testutil.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
using namespace vl::primtest;
using testutil::TempTree;

TEST_F(Prim, CopyOnlyToThisJobsTemporaryNames) {
  t.file("src", "data");
  t.dir("out");
  auto ctl = newCopyCtl(0);
  struct Case {
    const char* name;
    std::string dst;
  };
  const Case cases[] = {
      {"plain name", t.p("out/copy")},
      {"another job's token", t.p("out/.vl-part-" + std::string(kOther) + "-1")},
      {"token without number", t.p("out/.vl-part-" + std::string(kToken) + "-")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parent = safeDir(app, t.p("out"));
    SafePath dst = c.dst == t.p("out/copy")
                       ? *safeItem(app, c.dst)
                       : *parent->joinTemp(std::string(baseOf(c.dst)));
    auto r = copyLeafExcl(item("src"), dst, true, ctl.get(), kToken);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "fsprim: 복사 대상은 이 작업의 임시 이름이어야 한다: " + std::string(baseOf(c.dst)));
    EXPECT_TRUE(namesIn(t.p("out")).empty());
  }
}

TEST_F(Prim, CopiesFileData) {
  const std::string content = bigContent((9u << 20) + 123);  // more than two chunks
  t.file("src", content);
  t.dir("out");
  for (bool clone : {true, false}) {
    SCOPED_TRACE(clone ? "clone" : "no clone");
    SafePath dst = temp("out", clone ? 1 : 2);
    auto ctl = newCopyCtl(0);
    ASSERT_TRUE(copyLeafExcl(item("src"), dst, clone, ctl.get(), kToken));
    EXPECT_TRUE(testutil::readFile(dst.String()) == content);
    EXPECT_EQ(ctl->copied(), int64_t(content.size()));
    EXPECT_FALSE(ctl->hitCancelAt());
    // The name exists now: a second copy onto it is refused, not merged.
    auto again = copyLeafExcl(item("src"), dst, clone, ctl.get(), kToken);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().no, EEXIST);
    EXPECT_TRUE(testutil::readFile(dst.String()) == content);
  }
}

TEST_F(Prim, CopiesLinksAndPipesAsThemselves) {
  t.dir("out");
  const std::pair<const char*, std::string> cases[] = {
      {"to a file", t.file("target", "t")},
      {"dangling", t.p("nowhere")},
      {"relative", "../target"},
  };
  int n = 0;
  for (const auto& [name, target] : cases) {
    SCOPED_TRACE(name);
    std::string l = t.link(fmt::format("l{}", n), target);
    SafePath dst = temp("out", ++n);
    auto ctl = newCopyCtl(0);
    ASSERT_TRUE(copyLeafExcl(item(fmt::format("l{}", n - 1)), dst, false, ctl.get(), kToken));
    struct stat st {};
    ASSERT_EQ(::lstat(dst.String().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(linkTarget(dst.String()), target);
  }
  EXPECT_FALSE(testutil::exists(t.p("nowhere")));

  // A pipe is made anew, never opened (that would wait for a writer).
  ASSERT_EQ(::mkfifo(t.p("pipe").c_str(), 0640), 0);
  SafePath dst = temp("out", ++n);
  auto ctl = newCopyCtl(0);
  ASSERT_TRUE(copyLeafExcl(item("pipe"), dst, false, ctl.get(), kToken));
  struct stat st {};
  ASSERT_EQ(::lstat(dst.String().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The caller's earlier look at the source saves the copy a lookup; a source
// replaced since is copied as it is now, and the identity reported for the
// copy is the copy's own.
TEST_F(Prim, CopyChecksTheSourceAgainstTheCallersLook) {
  t.dir("out");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> replace;  // null: left as it was
    mode_t kind;
  };
  const Case cases[] = {
      {"unchanged", nullptr, S_IFREG},
      {"another file", [&](const std::string& p) { t.file(std::string(baseOf(p)), "newer"); },
       S_IFREG},
      {"a link now", [&](const std::string& p) { t.link(std::string(baseOf(p)), "elsewhere"); },
       S_IFLNK},
      {"a pipe now", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       S_IFIFO},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = t.file(fmt::format("s{}", n), "older");
    StatInfo seen{};
    ASSERT_EQ(lstatInfo(p, seen), 0);
    if (c.replace) {
      ASSERT_EQ(::unlink(p.c_str()), 0);
      c.replace(p);
    }
    SafePath dst = temp("out", ++n);
    auto ctl = newCopyCtl(0);
    StatInfo made{};
    ASSERT_TRUE(copyLeafExcl(item(fmt::format("s{}", n - 1)), dst, true, ctl.get(), kToken,
                             nullptr, nullptr, &seen, &made));
    StatInfo now{};
    ASSERT_EQ(lstatInfo(dst.String(), now), 0);
    EXPECT_EQ(now.stx_mode & S_IFMT, c.kind);
    if (c.kind == S_IFREG) {
      EXPECT_EQ(testutil::readFile(dst.String()), c.replace ? "newer" : "older");
      ASSERT_TRUE(made.stx_mask & STATX_INO);
      EXPECT_EQ(entryID(made), entryID(now));
    } else {
      EXPECT_FALSE(made.stx_mask & STATX_INO);
    }
  }
}

// Stopped in the middle by any of its ways, a copy leaves nothing under any
// name in the destination folder.
TEST_F(Prim, StoppedCopyLeavesNothing) {
  const size_t size = 8u << 20;
  t.file("big", bigContent(size));
  struct Case {
    const char* name;
    int64_t cancelAt;
    bool stopFirst;
    bool watcher;
  };
  const Case cases[] = {
      {"fault threshold, clone", 1 << 20, false, false},
      {"fault threshold, no clone", 1 << 20, false, false},
      {"stopped before it starts", 0, true, false},
      {"stopped by a watcher", 0, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rel = fmt::format("out{}", ++n);
    std::string out = t.dir(rel);
    SafePath dst = temp(rel, n);
    auto ctl = newCopyCtl(c.cancelAt);
    if (c.stopFirst) ctl->stop();
    std::jthread watcher;
    if (c.watcher)
      watcher = std::jthread([&](std::stop_token st) {
        while (!st.stop_requested() && ctl->copied() == 0) std::this_thread::yield();
        ctl->stop();
      });
    bool clone = std::string_view(c.name).find("no clone") == std::string_view::npos;
    auto r = copyLeafExcl(item("big"), dst, clone, ctl.get(), kToken);
    watcher = {};
    if (c.watcher && r) {
      // The copy outran the watcher: then it must be whole.
      EXPECT_EQ(testutil::readFile(dst.String()).size(), size);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().no, ECANCELED);
    EXPECT_EQ(codeOf(r.error()), Code::E_CANCELLED);
    EXPECT_TRUE(namesIn(out).empty());
    if (c.cancelAt > 0) {
      EXPECT_TRUE(ctl->hitCancelAt());
      EXPECT_EQ(ctl->copied(), c.cancelAt);
    }
  }
  EXPECT_EQ(testutil::readFile(t.p("big")).size(), size);
}

// A folder with a default ACL passes it on to what is made in it; the copy
// of a file or a folder that has no ACL still ends with the source's
// permissions alone.
TEST_F(Prim, ACopyIntoAFolderThatPassesOnAnACLHasTheSourcesPermissionsAlone) {
  std::string out = t.dir("acl-out");
  acl_t def = acl_from_text("u::rwx,u:nobody:rwx,g::r-x,m::rwx,o::r-x");
  ASSERT_NE(def, nullptr);
  ASSERT_EQ(acl_set_file(out.c_str(), ACL_TYPE_DEFAULT, def), 0);
  acl_free(def);
  auto expectPlain = [](const std::string& p, mode_t want) {
    acl_t a = acl_get_file(p.c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(a, nullptr) << p;
    mode_t m = 0;
    EXPECT_EQ(acl_equiv_mode(a, &m), 0) << p;
    acl_free(a);
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, want) << p;
  };
  auto held = heldFolder::open(folder("acl-out"));
  ASSERT_TRUE(held);
  ::chmod(t.file("plain", "x").c_str(), 0640);
  SafePath dst = temp("acl-out", 1);
  auto ctl = newCopyCtl(0);
  ASSERT_TRUE(copyLeafExcl(item("plain"), dst, false, ctl.get(), kToken, nullptr, &*held));
  expectPlain(dst.String(), 0640);

  ::chmod(t.dir("plaindir").c_str(), 0750);
  ASSERT_EQ(::mkdir((out + "/made").c_str(), 0700), 0);
  auto from = heldFolder::open(folder("plaindir"));
  auto to = heldFolder::openIn(&*held, folder("acl-out/made"));
  ASSERT_TRUE(from && to);
  ASSERT_TRUE(copyDirMeta(*from, *to));
  expectPlain(out + "/made", 0750);
}

// Owner, mode with the set-id bits, nanosecond times, user attributes and
// the ACL all arrive, for files and for folders.
TEST_F(Prim, MetadataSurvivesACopy) {
  struct passwd* pw = ::getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  auto dress = [&](const std::string& p, mode_t mode) {
    ASSERT_EQ(::lchown(p.c_str(), pw->pw_uid, pw->pw_gid), 0);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    ASSERT_EQ(::setxattr(p.c_str(), "user.colour", "blue", 4, 0), 0);
    ASSERT_EQ(::setxattr(p.c_str(), "user.empty", "", 0, 0), 0);
    acl_t acl = acl_from_text("u::rwx,u:nobody:r-x,g::r-x,m::r-x,o::r--");
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(acl_set_file(p.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    // The mode again: an ACL sets the group bits through its mask.
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    timespec times[2] = {{1'600'000'000, 123'456'789}, {1'500'000'000, 987'654'321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  auto expectSame = [&](const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    ASSERT_EQ(::lstat(a.c_str(), &sa), 0);
    ASSERT_EQ(::lstat(b.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode, sa.st_mode);
    EXPECT_EQ(sb.st_uid, sa.st_uid);
    EXPECT_EQ(sb.st_gid, sa.st_gid);
    EXPECT_EQ(sb.st_mtim.tv_sec, sa.st_mtim.tv_sec);
    EXPECT_EQ(sb.st_mtim.tv_nsec, sa.st_mtim.tv_nsec);
    // The source's own access time moves when the copy reads it.
    EXPECT_EQ(sb.st_atim.tv_sec, 1'600'000'000);
    EXPECT_EQ(sb.st_atim.tv_nsec, 123'456'789);
    char v[16] = {};
    EXPECT_EQ(::getxattr(b.c_str(), "user.colour", v, sizeof v), 4);
    EXPECT_STREQ(v, "blue");
    EXPECT_EQ(::getxattr(b.c_str(), "user.empty", v, sizeof v), 0);
    acl_t acl = acl_get_file(b.c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(acl, nullptr);
    char* text = acl_to_any_text(acl, nullptr, ',', 0);
    EXPECT_STREQ(text, "user::rwx,user:nobody:r-x,group::r-x,mask::r-x,other::r--");
    acl_free(text);
    acl_free(acl);
  };

  t.dir("out");
  std::string src = t.file("src", "payload");
  dress(src, 06754);
  SafePath dst = temp("out", 1);
  auto ctl = newCopyCtl(0);
  ASSERT_TRUE(copyLeafExcl(item("src"), dst, false, ctl.get(), kToken));
  expectSame(src, dst.String());
  EXPECT_EQ(testutil::readFile(dst.String()), "payload");

  std::string srcDir = t.dir("srcdir");
  dress(srcDir, 02754);
  std::string made = t.dir("out/made", 0700);
  ASSERT_TRUE(copyDirMeta(folder("srcdir"), item("out/made"), idOf(made)));
  expectSame(srcDir, made);

  // Only onto the folder the job made: another one there is left alone.
  std::string other = t.dir("out/other", 0700);
  auto r = copyDirMeta(folder("srcdir"), item("out/other"), idOf(made));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "fsprim: 메타데이터 대상이 이 작업이 만든 폴더가 아니다: " + t.p("out/other"));
  struct stat st {};
  ::lstat(other.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The copy's mode is the source's whatever the file-creation mask, whether
// or not the file could be made with that mode at once.
TEST_F(Prim, ACopyHasTheSourcesMode) {
  t.dir("out");
  int n = 0;
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
    for (mode_t mode : {0644, 0755, 0600, 0400, 0666, 0777, 04755, 02750, 01777}) {
      SCOPED_TRACE(::testing::Message() << std::oct << "mode " << mode << " mask " << mask);
      std::string name = "m" + std::to_string(++n);
      ASSERT_EQ(::chmod(t.file(name, "x").c_str(), mode), 0);
      SafePath dst = temp("out", n);
      auto ctl = newCopyCtl(0);
      mode_t old = ::umask(mask);
      auto r = copyLeafExcl(item(name), dst, false, ctl.get(), kToken);
      ::umask(old);
      ASSERT_TRUE(r);
      struct stat st {};
      ASSERT_EQ(::lstat(dst.String().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
    }
  }
}

TEST_F(Prim, LockFlags) {
  std::string f = t.file("f", "x");
  if (int e = setFlagsRaw(f, FS_IMMUTABLE_FL); e != 0)
    GTEST_SKIP() << "the file system or the process refuses flags: " << errnoText(e);
  unlockTree(t.root);
  std::string id = idOf(f);

  struct Case {
    const char* name;
    uint32_t flags;
  };
  const Case cases[] = {
      {"locked", flagLocked}, {"append only", flagAppend}, {"both", lockFlags}, {"none", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(setItemFlags(item("f"), id, c.flags));
    EXPECT_EQ(flagsAt(f), c.flags);
  }

  // A locked file is copied locked; the copy's lock then holds.
  ASSERT_TRUE(setItemFlags(item("f"), id, flagLocked));
  t.dir("out");
  SafePath dst = temp("out", 1);
  auto ctl = newCopyCtl(0);
  ASSERT_TRUE(copyLeafExcl(item("f"), dst, true, ctl.get(), kToken));
  EXPECT_EQ(flagsAt(dst.String()), flagLocked);
  EXPECT_NE(::unlink(dst.String().c_str()), 0);

  // Another item under the name is not flagged. (Made before the old one
  // goes, so that it cannot get the old inode number.)
  ASSERT_TRUE(setItemFlags(item("f"), id, 0));
  ASSERT_EQ(::rename(t.file("f2", "other").c_str(), f.c_str()), 0);
  auto r = setItemFlags(item("f"), id, flagLocked);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "fsprim: 플래그 대상이 바뀌었다: " + f);
  EXPECT_EQ(flagsAt(f), 0u);

  // Links cannot carry flags on Linux; asking for none is still fine.
  t.link("l", f);
  EXPECT_TRUE(setItemFlags(item("l"), idOf(t.p("l")), 0));
  auto lr = setItemFlags(item("l"), idOf(t.p("l")), flagLocked);
  ASSERT_FALSE(lr);
  EXPECT_EQ(lr.error().no, EOPNOTSUPP);
}

