// The write primitives against a real file system: exclusive placement,
// creation, held folders, and removals that touch only the job's own items
// (copies are in fsprim_copy_test.cpp).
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

namespace {

// What may stand at a destination name.
enum class Taken { file, folder, emptyFolder, fileLink, folderLink, danglingLink };

// One row of kTaken: the label shown by SCOPED_TRACE and the kind of occupant makeTaken builds.
struct TakenCase {
  const char* name;
  Taken kind;
};
// Every kind of occupant a destination name may hold. ExclusiveRenameNeverReplaces and
// CreateNewIsExclusive run once per row, so a new Taken kind needs both a row here and a branch in
// makeTaken.
constexpr TakenCase kTaken[] = {
    {"file", Taken::file},
    {"folder with content", Taken::folder},
    {"empty folder", Taken::emptyFolder},
    {"link to a file", Taken::fileLink},
    {"link to a folder", Taken::folderLink},
    {"dangling link", Taken::danglingLink},
};

// Builds the occupant of kind k at rel inside t. The link kinds also create "target-file" or
// "target-dir" beside it, and the dangling link points at "nowhere", which later checks expect
// never to appear. A second call in the same tree would collide with those names, so callers use a
// fresh tree for each case.
void makeTaken(const TempTree& t, std::string_view rel, Taken k) {
  switch (k) {
    case Taken::file: t.file(rel, "keep"); break;
    case Taken::folder:
      t.dir(rel);
      t.file(std::string(rel) + "/inner", "keep");
      break;
    case Taken::emptyFolder: t.dir(rel); break;
    case Taken::fileLink: t.link(rel, t.file("target-file", "target")); break;
    case Taken::folderLink: t.link(rel, t.dir("target-dir")); break;
    case Taken::danglingLink: t.link(rel, t.p("nowhere")); break;
  }
}

}  // namespace

// A default-constructed SafePath is the unvalidated value. Each primitive in the list must turn
// down the call with errZeroSafePath and touch nothing.
TEST_F(Prim, RefusesUnvalidatedPaths) {
  SafePath zero;
  SafePath ok = item("x");
  auto ctl = newCopyCtl(0);
  // The calls run eagerly while the vector is built, so any file system effects happen before any
  // check. Index i in a failure message is the position in this list.
  std::vector<fsResult<>> results = {
      renameExcl(zero, ok),      renameExcl(ok, zero),
      renameSameItem(zero, ok),  createNew(zero, 0644),
      copyLeafExcl(zero, temp("", 1), true, ctl.get(), kToken),
      copyLeafExcl(ok, temp("", 1), true, nullptr, kToken),
      copyDirMeta(zero, ok, "1:2"), setItemFlags(zero, "1:2", 0),
      unlinkMovedSource(ok, "1:2", zero), rmdirEmpty(zero),
      removeOwnTemp(zero, "1:2", kToken),
  };
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_FALSE(results[i]) << i;
    EXPECT_EQ(results[i].error().text, errZeroSafePath) << i;
  }
}

// Neither the source nor whatever holds the name changes.
TEST_F(Prim, ExclusiveRenameNeverReplaces) {
  // A file source and a folder source are each tried against all six occupant kinds, which makes
  // twelve runs.
  for (bool srcFolder : {false, true}) {
    for (const auto& c : kTaken) {
      SCOPED_TRACE(std::string(c.name) + (srcFolder ? " / folder source" : " / file source"));
      // Each run gets a fresh tree and App, because makeTaken's link targets would otherwise
      // already exist from the run before.
      TempTree fresh;
      App a;
      testutil::jailTestApp(a, fresh.root);
      std::string src = srcFolder ? fresh.dir("src") : fresh.file("src", "mine");
      makeTaken(fresh, "dst", c.kind);
      // idOf goes through lstat, so a link's own identity is recorded, not its target's. Any
      // replacement of either name then shows as a changed id.
      std::string srcID = idOf(src), dstID = idOf(fresh.p("dst"));
      // linkTarget is empty for non-links because readlink fails on them. For links, it proves the
      // link was not rewritten.
      std::string dstLink = linkTarget(fresh.p("dst"));

      auto r = renameExcl(*safeItem(a, src), *safeItem(a, fresh.p("dst")));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().no, EEXIST);
      // Both the raw errno and its mapping through toErr are pinned, so a change in either the
      // primitive or the code table fails here.
      EXPECT_EQ(codeOf(r.error()), Code::E_EXISTS);
      EXPECT_EQ(idOf(src), srcID);
      EXPECT_EQ(idOf(fresh.p("dst")), dstID);
      EXPECT_EQ(linkTarget(fresh.p("dst")), dstLink);
      // Following the dangling link would have created "nowhere". Its absence shows the name was
      // checked without dereferencing it.
      EXPECT_FALSE(testutil::exists(fresh.p("nowhere")));
      if (c.kind == Taken::file) {
        EXPECT_EQ(testutil::readFile(fresh.p("dst")), "keep");
      }
      if (c.kind == Taken::folder) {
        EXPECT_EQ(testutil::readFile(fresh.p("dst/inner")), "keep");
      }
    }
  }
}

TEST_F(Prim, ExclusiveRenameMovesTheItem) {
  std::string src = t.file("a", "data");
  std::string id = idOf(src);
  t.dir("sub");
  // The destination is validated before it exists. The unchanged id at sub/b shows the item was
  // moved, not copied.
  ASSERT_TRUE(renameExcl(item("a"), item("sub/b")));
  EXPECT_FALSE(testutil::exists(src));
  EXPECT_EQ(idOf(t.p("sub/b")), id);

  // A link moves as itself, not its target.
  t.link("l", t.p("sub/b"));
  ASSERT_TRUE(renameExcl(item("l"), item("l2")));
  EXPECT_EQ(linkTarget(t.p("l2")), t.p("sub/b"));
}

// Many sources race for one name while another thread creates it: at most
// one source lands there, every other source stays where it was, and
// nothing is lost or overwritten.
TEST_F(Prim, ExclusiveRenameUnderRace) {
  // Sixteen renamers and one creator contend in each round. Twenty rounds give a double landing
  // repeated chances to show.
  constexpr int kSources = 16;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::string dst = t.p("race");
    ::unlink(dst.c_str());
    std::vector<SafePath> srcs;
    for (int i = 0; i < kSources; ++i) {
      t.file(fmt::format("s{}", i), fmt::format("content {}", i));
      srcs.push_back(item(fmt::format("s{}", i)));
    }
    SafePath target = item("race");
    // go is set only after every thread exists, so all seventeen spin and then start together.
    std::atomic<bool> go{false};
    std::atomic<int> won{0};
    std::atomic<bool> creatorWon{false};
    // A jthread joins on destruction. threads.clear() is therefore the join point, and after it
    // won and creatorWon are final.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kSources; ++i)
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        auto r = renameExcl(srcs[size_t(i)], target);
        if (r)
          ++won;
        else
          EXPECT_EQ(r.error().no, EEXIST);
      });
    // The creator uses O_EXCL, so it succeeds only if no rename landed first. At most one
    // contender can own the name.
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      // The name appears between anyone's look and act.
      int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
        creatorWon = true;
        ::close(fd);
      }
    });
    go = true;
    threads.clear();
    // Exactly one of the seventeen owns "race": either one renamer or the creator, never both and
    // never none.
    EXPECT_EQ(won + (creatorWon ? 1 : 0), 1);
    int present = 0;
    // Read once, after all threads have joined. If the creator won, the file is empty and matches
    // no source's content, so every source must still be present.
    std::string there = testutil::readFile(dst);
    for (int i = 0; i < kSources; ++i) {
      std::string p = t.p(fmt::format("s{}", i));
      // A source that is present must keep its own content. A missing source must be the one that
      // landed, so "race" must hold exactly its content.
      if (testutil::exists(p)) {
        ++present;
        EXPECT_EQ(testutil::readFile(p), fmt::format("content {}", i));
        ::unlink(p.c_str());
      } else {
        EXPECT_EQ(there, fmt::format("content {}", i));
      }
    }
    // Each successful rename removed exactly one source. For example, one winner leaves fifteen
    // sources present.
    EXPECT_EQ(present, kSources - won);
  }
}

// The way for file systems without the no-replace flag.
TEST_F(Prim, LinkFallbackIsExclusive) {
  struct Case {
    const char* name;
    std::function<void()> make;  // what stands at "dst"
    int want;
  };
  // Each case builds what stands at "dst". want is the value vl_fsprim_rename_link returns: 0 on
  // success or an errno.
  const Case cases[] = {
      {"free name", [] {}, 0},
      {"file there", [&] { t.file("dst", "keep"); }, EEXIST},
      {"dangling link there", [&] { t.link("dst", t.p("nowhere")); }, EEXIST},
      {"folder there", [&] { t.dir("dst"); }, EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = t.file("src", "mine");
    std::string id = idOf(src);
    c.make();
    // This is empty when nothing is there, because idOf returns an empty string when lstat fails.
    std::string dstID = idOf(t.p("dst"));
    // The errno comes back as the return value and is compared directly, not read from errno.
    EXPECT_EQ(vl_fsprim_rename_link(src.c_str(), t.p("dst").c_str()), c.want);
    if (c.want == 0) {
      EXPECT_FALSE(testutil::exists(src));
      EXPECT_EQ(idOf(t.p("dst")), id);
    } else {
      EXPECT_EQ(idOf(src), id);
      EXPECT_EQ(idOf(t.p("dst")), dstID);
      EXPECT_FALSE(testutil::exists(t.p("nowhere")));
    }
    // Both names are reused by the next case, so both are cleared here.
    testutil::removeTree(t.p("dst"));
    ::unlink(src.c_str());
  }
  std::string folderSrc = t.dir("fsrc");
  // A folder source is turned down with EINVAL and stays where it was, even with a free
  // destination.
  EXPECT_EQ(vl_fsprim_rename_link(folderSrc.c_str(), t.p("fdst").c_str()), EINVAL);
  EXPECT_TRUE(testutil::exists(folderSrc));
}

// A rename that only changes the spelling never replaces another item that
// holds the new name (ext4 keeps "A" and "a" apart).
TEST_F(Prim, SameItemRenameKeepsOtherItems) {
  // Two files whose names differ only in case live side by side here. The test depends on a
  // case-sensitive file system.
  t.file("Report", "upper");
  t.file("report", "lower");
  auto r = renameSameItem(item("Report"), item("report"));
  // The spelling-only rename must fail with EEXIST rather than drop "report" in favor of "Report".
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().no, EEXIST);
  EXPECT_EQ(testutil::readFile(t.p("Report")), "upper");
  EXPECT_EQ(testutil::readFile(t.p("report")), "lower");

  // With no item named "REPORT", the same call succeeds and the content of "Report" moves with the
  // name.
  ASSERT_TRUE(renameSameItem(item("Report"), item("REPORT")));
  EXPECT_EQ(testutil::readFile(t.p("REPORT")), "upper");
}

TEST_F(Prim, CreateNewIsExclusive) {
  for (const auto& c : kTaken) {
    SCOPED_TRACE(c.name);
    TempTree fresh;
    App a;
    testutil::jailTestApp(a, fresh.root);
    makeTaken(fresh, "n", c.kind);
    // The occupant's id is captured to show that createNew left it in place.
    std::string id = idOf(fresh.p("n"));
    auto r = createNew(*safeItem(a, fresh.p("n")), 0644);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().no, EEXIST);
    EXPECT_EQ(idOf(fresh.p("n")), id);
    // Not even through the dangling link.
    EXPECT_FALSE(testutil::exists(fresh.p("nowhere")));
  }
  // A free name in the fixture's tree yields an empty regular file with the given mode. lstat is
  // used so that a link would not pass as a file.
  ASSERT_TRUE(createNew(item("fresh"), 0640));
  struct stat st {};
  ASSERT_EQ(::lstat(t.p("fresh").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
}

// A folder swapped for a link after validation is not written through.
TEST_F(Prim, ParentSwappedForALinkIsRefused) {
  t.dir("d");
  t.dir("elsewhere");
  // The path is validated while "d" is still a real folder. The swap below happens after
  // validation, which is the window the primitive must guard.
  SafePath inside = item("d/new");
  ASSERT_EQ(::rename(t.p("d").c_str(), t.p("d-old").c_str()), 0);
  t.link("d", t.p("elsewhere"));
  auto r = createNew(inside, 0644);
  ASSERT_FALSE(r);
  // ELOOP shows that the link now at "d" was met and not followed, and "elsewhere" stays empty.
  EXPECT_EQ(r.error().no, ELOOP);
  EXPECT_TRUE(namesIn(t.p("elsewhere")).empty());
}

// Items directly in a held folder are reached beneath its descriptor: a
// swap of its path after it was opened leads nothing elsewhere, and an item
// in any other folder is still refused through the link.
TEST_F(Prim, HeldFolderKeepsItsWritesWhenItsPathIsSwapped) {
  t.file("src", "data");
  t.dir("d");
  t.dir("d/sub");
  t.dir("elsewhere");
  t.dir("elsewhere/sub");
  auto dir = safeDir(app, t.p("d"));
  ASSERT_TRUE(dir);
  // The held folder keeps a descriptor to "d" that was opened before the swap. Primitives given it
  // reach direct children of "d" through that descriptor.
  auto held = heldFolder::open(*dir);
  ASSERT_TRUE(held);
  auto tmp = tempChild(*dir, kToken, 1);
  ASSERT_TRUE(tmp);
  // tmp and fin are direct children of "d". deeper lies inside d/sub, which the held descriptor
  // does not cover.
  SafePath fin = *dir->Join("copy");
  SafePath deeper = *tempChild(*dir->Join("sub"), kToken, 2);
  ASSERT_EQ(::rename(t.p("d").c_str(), t.p("d-old").c_str()), 0);
  t.link("d", t.p("elsewhere"));

  auto ctl = newCopyCtl(0);
  // The copy and the rename go beneath the held descriptor. The result lands in d-old even though
  // the path "d" now leads to "elsewhere".
  ASSERT_TRUE(copyLeafExcl(item("src"), *tmp, true, ctl.get(), kToken, nullptr, &*held));
  ASSERT_TRUE(renameExcl(*tmp, fin, &*held));
  EXPECT_EQ(testutil::readFile(t.p("d-old/copy")), "data");
  // deeper's parent is reached by path through the link, so the call fails with ELOOP and
  // elsewhere/sub stays empty.
  auto r = copyLeafExcl(item("src"), deeper, true, ctl.get(), kToken, nullptr, &*held);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().no, ELOOP);
  EXPECT_EQ(namesIn(t.p("elsewhere")), std::vector<std::string>{"sub"});
  EXPECT_TRUE(namesIn(t.p("elsewhere/sub")).empty());
}

TEST_F(Prim, RemoveOwnTempTouchesOnlyOwnItems) {
  t.dir("out");
  struct Case {
    const char* name;
    std::string token;  // the job's token given to removeOwnTemp
    bool replace;       // the item is swapped for another under the same name
    std::string want;   // the refusal; empty: removed
  };
  // tempChild builds this name for number 1 as ".vl-part-", then the token, then "-1". The refusal
  // texts below quote it.
  const std::string itemPath = t.p("out/.vl-part-" + std::string(kToken) + "-1");
  // want holds the exact refusal text. An empty want means the item must be removed.
  const Case cases[] = {
      {"own item", std::string(kToken), false, ""},
      {"another job's token", std::string(kOther), false,
       "fsprim: 이 작업의 임시 이름이 아니다: .vl-part-" + std::string(kToken) + "-1"},
      {"identity changed", std::string(kToken), true,
       "fsprim: 임시 항목의 id 가 기록과 다르다: " + itemPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SafePath tmp = temp("out", 1);
    t.file("out/" + std::string(baseOf(itemPath)), "partial");
    std::string id = idOf(itemPath);
    if (c.replace) {  // made before the old one goes: it cannot get its inode number
      ASSERT_EQ(::rename(t.file("out/repl", "other").c_str(), itemPath.c_str()), 0);
    }
    // id was recorded from the original file. In the replace case it no longer matches the item
    // now at that name, so removal is turned down.
    auto r = removeOwnTemp(tmp, id, c.token);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error().what();
      EXPECT_FALSE(testutil::exists(itemPath));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.want);
      EXPECT_TRUE(testutil::exists(itemPath));
    }
    // Whatever survived is removed, so the next case starts with the name free.
    testutil::removeTree(itemPath);
  }
  // Already gone is fine.
  EXPECT_TRUE(removeOwnTemp(temp("out", 1), "1:2", kToken));
  // A name outside the marker is never the job's.
  t.file("out/plain", "keep");
  // "plain" lacks the marker, so the name check turns it down even with the correct id and token.
  auto r = removeOwnTemp(item("out/plain"), idOf(t.p("out/plain")), kToken);
  ASSERT_FALSE(r);
  EXPECT_TRUE(testutil::exists(t.p("out/plain")));
}

// A temporary folder goes whole: locked and append-only files inside, links
// removed as links (their targets stay).
TEST_F(Prim, RemoveOwnTempFolderTree) {
  std::string outside = t.dir("outside");
  t.file("outside/precious", "keep");
  // This is a temp name directly in the root with number 5. The folder itself is made by hand
  // below.
  SafePath tmp = temp("", 5);
  std::string d = tmp.String();
  t.dir(std::string(baseOf(d)));
  t.dir(std::string(baseOf(d)) + "/sub");
  t.file(std::string(baseOf(d)) + "/sub/locked", "l");
  t.file(std::string(baseOf(d)) + "/appendonly", "a");
  t.link(std::string(baseOf(d)) + "/to-outside", outside);
  t.link(std::string(baseOf(d)) + "/sub/to-precious", t.p("outside/precious"));
  // Setting flags may be refused by the file system or for lack of privilege. The test runs either
  // way, and the message records which variant ran. TearDown's unlockTree clears any flags left
  // behind after a failure.
  bool flagged = setFlagsRaw(d + "/sub/locked", FS_IMMUTABLE_FL) == 0 &&
                 setFlagsRaw(d + "/appendonly", FS_APPEND_FL) == 0 &&
                 setFlagsRaw(d + "/sub", FS_IMMUTABLE_FL) == 0;
  // To succeed, the removal must clear those flags itself and remove the two links as links.
  auto r = removeOwnTemp(tmp, idOf(d), kToken);
  ASSERT_TRUE(r) << r.error().what() << (flagged ? " (with flags)" : " (no flags)");
  EXPECT_FALSE(testutil::exists(d));
  // The file behind to-precious is untouched, so no link was followed.
  EXPECT_EQ(testutil::readFile(t.p("outside/precious")), "keep");
}

TEST_F(Prim, RemoveOwnTreeDoesNotEnterMounts) {
  SafePath tmp = temp("", 1);
  std::string d = tmp.String();
  t.dir(std::string(baseOf(d)));
  std::string mnt = t.dir(std::string(baseOf(d)) + "/mnt");
  t.file(std::string(baseOf(d)) + "/loose", "x");
  // Mounting needs privilege. Without it the test is skipped, not failed.
  if (::mount("none", mnt.c_str(), "tmpfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount here: " << errnoText(errno);
  // The detach unmount runs on every exit, including failed assertions, so the tmpfs does not
  // outlive the test.
  struct Unmount {
    std::string p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};
  ASSERT_EQ(::close(::open((mnt + "/on-the-mount").c_str(), O_CREAT | O_WRONLY, 0644)), 0);

  // The removal stops with an error naming the mount point. The file on the mount survives, while
  // "loose", which is outside the mount, is still removed.
  auto r = removeOwnTemp(tmp, idOf(d), kToken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "fsprim: 임시 폴더 안의 마운트 지점: " + mnt);
  EXPECT_TRUE(testutil::exists(mnt + "/on-the-mount"));
  EXPECT_FALSE(testutil::exists(d + "/loose"));
}

TEST_F(Prim, UnlinkMovedSource) {
  struct Case {
    const char* name;
    std::function<void()> make;  // the source "s" and its copy "c"
    bool giveWrongID;
    int wantNo;             // error number, or 0
    Code wantCode;          // when no number: the code
    bool removed;
  };
  // The source is removed only when the copy exists with the same kind and size and the source's
  // id still matches the one recorded.
  const Case cases[] = {
      {"copy in place", [&] { t.file("s", "abc"); t.file("c", "abc"); }, false, 0, Code::E_IO,
       true},
      {"copy missing", [&] { t.file("s", "abc"); }, false, ENOENT, Code::E_NOT_FOUND, false},
      {"copy of another size", [&] { t.file("s", "abc"); t.file("c", "ab"); }, false, 0,
       Code::E_IO, false},
      {"copy of another kind", [&] { t.file("s", "abc"); t.dir("c"); }, false, 0, Code::E_IO,
       false},
      {"source changed", [&] { t.file("s", "abc"); t.file("c", "abc"); }, true, 0,
       Code::E_STALE, false},
      {"source is a folder", [&] { t.dir("s"); t.dir("c"); }, false, EISDIR, Code::E_IS_DIR,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // "1:1" does not match the real id of "s", so the call must report E_STALE and keep the
    // source.
    std::string id = c.giveWrongID ? "1:1" : idOf(t.p("s"));
    auto r = unlinkMovedSource(item("s"), id, item("c"));
    EXPECT_EQ(bool(r), c.removed);
    EXPECT_EQ(testutil::exists(t.p("s")), !c.removed);
    if (!r) {
      EXPECT_EQ(r.error().no, c.wantNo) << r.error().what();
      EXPECT_EQ(codeOf(r.error()), c.wantCode);
    }
    // Both names are reused by every case, so both are cleared each round.
    testutil::removeTree(t.p("s"));
    testutil::removeTree(t.p("c"));
  }
}

TEST_F(Prim, RmdirEmptyRemovesOnlyEmptyFolders) {
  t.file("f", "x");
  t.dir("full");
  t.file("full/x", "x");
  t.dir("empty");
  t.link("l", t.dir("target"));
  // Each tuple holds a name, the expected errno (0 for success) and whether the item stays. The
  // link "l" points at a folder, yet ENOTDIR is expected because it is not followed.
  const std::tuple<const char*, int, bool> cases[] = {
      {"f", ENOTDIR, true}, {"full", ENOTEMPTY, true}, {"l", ENOTDIR, true}, {"empty", 0, false}};
  for (const auto& [name, want, stays] : cases) {
    SCOPED_TRACE(name);
    auto r = rmdirEmpty(item(name));
    EXPECT_EQ(r ? 0 : r.error().no, want);
    EXPECT_EQ(testutil::exists(t.p(name)), stays);
  }
  // The link's target folder survives.
  EXPECT_TRUE(testutil::exists(t.p("target")));
}

// What the copying user may not do stays undone, and leaves nothing.
TEST_F(Prim, RefusalsAsAnUnprivilegedUser) {
  t.dir("ro", 0755);
  t.dir("rw", 0777);
  t.file("secret", "s", 0600);
  t.file("open", "o", 0644);
  SafePath roNew = item("ro/new"), rwTemp = temp("rw", 1), secret = item("secret"),
           open = item("open"), roTemp = temp("ro", 2);
  // Each operation counts only if it fails with EACCES specifically. A success or a different
  // error lowers the count below 3.
  int code = testutil::asNobody([&] {
    auto ctl = newCopyCtl(0);
    int fails = 0;
    auto r1 = createNew(roNew, 0644);
    fails += !r1 && r1.error().no == EACCES;
    // "secret" is 0600 and unreadable to others. "rw" is world-writable, so only reading the
    // source can fail.
    auto r2 = copyLeafExcl(secret, rwTemp, true, ctl.get(), kToken);
    fails += !r2 && r2.error().no == EACCES;
    // "open" is readable, but "ro" is 0755, so creating the temp there is what fails.
    auto r3 = copyLeafExcl(open, roTemp, true, ctl.get(), kToken);
    fails += !r3 && r3.error().no == EACCES;
    return fails;
  });
  EXPECT_EQ(code, 3);
  // Neither folder gains a partial file or temp from the refused calls.
  EXPECT_TRUE(namesIn(t.p("ro")).empty());
  EXPECT_TRUE(namesIn(t.p("rw")).empty());
}

TEST(FsprimNames, OwnTempNames) {
  const std::string tok(kToken);
  // The suffix after the token may be digits with an optional sign. An empty suffix fails, and so
  // do trailing letters or spaces and a value too large for int64. The token must equal the given
  // one exactly, and a 31-character token fails even when the name carries that same token.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {".vl-part-" + tok + "-1", tok, true},
      {".vl-part-" + tok + "-12345", tok, true},
      {".vl-part-" + tok + "-+7", tok, true},
      {".vl-part-" + tok + "--7", tok, true},
      {".vl-part-" + tok + "-", tok, false},
      {".vl-part-" + tok + "-1a", tok, false},
      {".vl-part-" + tok + "-1 ", tok, false},
      {".vl-part-" + tok + "-99999999999999999999999", tok, false},
      {".vl-part-" + tok + "-1", std::string(kOther), false},
      {".vl-part-" + tok + "-1", tok.substr(1), false},
      {".vl-part-" + tok.substr(1) + "-1", tok.substr(1), false},
      {"report.txt", tok, false},
  };
  for (const auto& [name, token, want] : cases) EXPECT_EQ(isOwnTempName(name, token), want) << name;
}

TEST(FsprimNames, TempChild) {
  TempTree t;
  App app;
  testutil::jailTestApp(app, t.root);
  SafePath dir = *safeDir(app, t.root);
  auto ok = tempChild(dir, kToken, 7);
  ASSERT_TRUE(ok);
  // The name is the folder path, then ".vl-part-", the token, "-" and the number, and it passes
  // isOwnTempName for that token.
  EXPECT_EQ(ok->String(), t.root + "/.vl-part-" + std::string(kToken) + "-7");
  EXPECT_TRUE(isOwnTempName(ok->Name(), kToken));
  // Each row must fail with E_PATH_INVALID: a zero folder, a token shorter than kToken, upper-case
  // letters, a non-hex character, or a number below 1.
  const std::tuple<const char*, SafePath, std::string, int64_t> bad[] = {
      {"zero folder", SafePath(), std::string(kToken), 1},
      {"short token", dir, std::string(kToken.substr(1)), 1},
      {"upper-case token", dir, "0123456789ABCDEF0123456789abcdef", 1},
      {"not hexadecimal", dir, "0123456789abcdeg0123456789abcdef", 1},
      {"number 0", dir, std::string(kToken), 0},
      {"negative number", dir, std::string(kToken), -3},
  };
  for (const auto& [name, d, token, n] : bad) {
    auto r = tempChild(d, token, n);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code, Code::E_PATH_INVALID) << name;
  }
}

TEST(FsprimNames, NFC) {
  // Names already in composed form, empty or plain ASCII, come back unchanged. Only decomposed
  // sequences are rewritten.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"report.txt", "report.txt"},
      {"Cafe\xCC\x81.txt", "Caf\xC3\xA9.txt"},                 // e + combining acute
      {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xED\x95\x9C"},  // conjoining jamo -> 한
      {"\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80"},  // already composed
      {"bad\xFF", "bad\xFF"},                                   // not UTF-8: unchanged
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(nameNFC(in), want) << in;
}
