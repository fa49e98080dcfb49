// Folder measuring: what is counted (hard links once, links as
// themselves, folders inside the roots, one volume per root), failed reads
// as errors, the request checks, progress and its addressing, and the
// silent end of a cancelled measurement. The progress period is shortened
// and the walker's folder hook holds a measurement where a test needs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/measure.hpp"
#include "core/native.hpp"
#include "core/perm.hpp"
#include "tests/core/activity_testutil.hpp"
#include "tests/core/deep_testutil.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
using namespace std::chrono_literals;
namespace bj = boost::json;

namespace {

using testutil::EventLog;
using testutil::Gate;

const EventLog::Ev* doneOf(const std::vector<EventLog::Ev>& evs, const std::string& id) {
  return EventLog::find(evs, "measure.done", "measureId", id);
}

class Measure : public testutil::ActivityTest<measureService, MeasureLimits> {
 protected:
  bj::object startReq(const std::vector<std::string>& paths, uint64_t win = 1) {
    bj::array a;
    for (auto& p : paths) a.emplace_back(p);
    return request("fs.measure", {{"paths", a}}, win);
  }
  std::string startOk(const std::vector<std::string>& paths, uint64_t win = 1) {
    auto r = startReq(paths, win);
    EXPECT_TRUE(r.at("ok").as_bool()) << bj::serialize(r);
    if (!r.at("ok").as_bool()) return {};
    return std::string(r.at("data").at("measureId").as_string());
  }
  // The final totals of a measurement that runs to its end.
  MeasureSnapshot measure(const std::vector<std::string>& paths) {
    std::string id = startOk(paths);
    MeasureSnapshot s{-1, -1, -1, -1};
    EXPECT_TRUE(log.waitFor([&](auto& evs) { return doneOf(evs, id) != nullptr; }));
    auto evs = log.copy();
    if (const EventLog::Ev* e = doneOf(evs, id)) {
      s.bytes = e->body.at("bytes").as_int64();
      s.files = e->body.at("files").as_int64();
      s.dirs = e->body.at("dirs").as_int64();
      s.errors = e->body.at("errors").as_int64();
    }
    return s;
  }
  void sized(const std::string& rel, off_t size) {
    tree.file(rel);
    ASSERT_EQ(::truncate(tree.p(rel).c_str(), size), 0);
  }
};

// ---- what is counted -------------------------------------------------------------------

TEST_F(Measure, Totals) {
  service();
  sized("one.bin", 1234);
  tree.dir("empty");
  // A tree with a hard-linked 1 MB file, a link to a big folder, a nested
  // folder and a second name of the big file outside the tree.
  tree.dir("big");
  sized("big/huge.bin", 50 << 20);
  tree.dir("t");
  tree.dir("t/sub");
  sized("t/sub/a.bin", 100);
  sized("t/mb.bin", 1 << 20);
  ASSERT_EQ(::link(tree.p("t/mb.bin").c_str(), tree.p("t/sub/mb-again.bin").c_str()), 0);
  const std::string target = tree.p("big");
  tree.link("t/to-big", target);
  const int64_t linkSize = static_cast<int64_t>(target.size());
  const int64_t tBytes = 100 + (1 << 20) + linkSize;

  struct Case {
    std::string what;
    std::vector<std::string> paths;
    MeasureSnapshot want;
  };
  const Case cases[] = {
      {"one file", {tree.p("one.bin")}, {1234, 1, 0, 0}},
      {"empty folder", {tree.p("empty")}, {0, 0, 0, 0}},
      // sub/ counted, the root itself not; the two names of mb.bin once; the
      // link as its own small size.
      {"tree", {tree.p("t")}, {tBytes, 3, 1, 0}},
      {"link itself", {tree.p("t/to-big")}, {linkSize, 1, 0, 0}},
      // Twice the same folder: folders and single-link files twice, the
      // hard-linked file once.
      {"twice", {tree.p("t"), tree.p("t")}, {2 * tBytes - (1 << 20), 5, 2, 0}},
      {"file and tree", {tree.p("one.bin"), tree.p("t/sub")}, {1234 + 100 + (1 << 20), 3, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(measure(c.paths), c.want) << c.what;
}

TEST_F(Measure, DanglingLinkIsMeasuredAsALink) {
  service();
  tree.link("dangling", tree.p("nowhere"));
  auto s = measure({tree.p("dangling")});
  EXPECT_EQ(s, (MeasureSnapshot{static_cast<int64_t>(tree.p("nowhere").size()), 1, 0, 0}));
}

TEST_F(Measure, OtherVolumeCountedAsOneFolderNotEntered) {
  service();
  tree.dir("m");
  tree.dir("m/mnt");
  if (::mount("tmpfs", tree.p("m/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{tree.p("m/mnt")};
  sized("m/mnt/inside.bin", 999);
  sized("m/outside.bin", 10);
  EXPECT_EQ(measure({tree.p("m")}), (MeasureSnapshot{10, 1, 1, 0}));
  // Measured as a root of its own, the volume is walked.
  EXPECT_EQ(measure({tree.p("m/mnt")}), (MeasureSnapshot{999, 1, 0, 0}));
}

// 30 folders of 200-byte names: the deepest path is over 6,000 bytes.
TEST_F(Measure, TreeDeeperThanAPathMayBeLong) {
  service();
  testutil::DeepCleanup cleanup{tree.p("deep")};
  tree.dir("deep");
  testutil::makeChain(tree.p("deep"), 30, std::string(200, 'd'), [](int fd) {
    int f = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(f, "abc", 3), 3);
    ::close(f);
  });
  EXPECT_EQ(measure({tree.p("deep")}), (MeasureSnapshot{90, 30, 30, 0}));
}

TEST_F(Measure, RootsInProtectedPlacesAreRecorded) {
  service();
  auto reads = std::make_shared<protectedReads>(protectedBasesIn(tree.root), true);
  app.setService(reads);
  tree.dir("Documents");
  sized("Documents/a.bin", 1);
  measure({tree.p("Documents")});
  auto got = reads->reads();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].op, "fs.measure");
  EXPECT_EQ(got[0].path, tree.p("Documents"));
}

// ---- failed reads ----------------------------------------------------------------------------

TEST_F(Measure, RefusedFolderIsAnErrorAndTheRestCounts) {
  service();
  tree.dir("r");
  tree.dir("r/Secret");  // refused by the test layer's privacy rules
  sized("r/Secret/x.bin", 5);
  sized("r/y.bin", 7);
  EXPECT_EQ(measure({tree.p("r")}), (MeasureSnapshot{7, 1, 1, 1}));
}

TEST_F(Measure, UnreadableFolderAsUnprivilegedUser) {
  // Root reads everything; the walk runs in a child that dropped to nobody.
  ASSERT_EQ(::chmod(tree.root.c_str(), 0755), 0);
  tree.dir("u");
  tree.dir("u/locked", 0700);
  sized("u/locked/x.bin", 5);
  tree.dir("u/open");
  sized("u/open/y.bin", 7);
  auto root = safeDir(app, tree.p("u"));
  ASSERT_TRUE(root.has_value());
  int rc = testutil::asNobody([&] {
    measureTotals totals;
    std::stop_source src;
    measureTree(app, *root, totals, src.get_token());
    auto s = totals.snapshot();
    if (s.errors != 1) return 1;
    if (s.files != 1 || s.bytes != 7 || s.dirs != 2) return 2;
    return 0;
  });
  ASSERT_NE(rc, -1) << "could not run as nobody";
  EXPECT_EQ(rc, 0);
}

TEST_F(Measure, VanishedRootIsAnError) {
  tree.dir("gone");
  auto root = safeDir(app, tree.p("gone"));
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(::rmdir(tree.p("gone").c_str()), 0);
  measureTotals totals;
  std::stop_source src;
  measureTree(app, *root, totals, src.get_token());
  EXPECT_EQ(totals.snapshot(), (MeasureSnapshot{0, 0, 0, 1}));
}

// ---- the request ---------------------------------------------------------------------------

TEST_F(Measure, RequestChecks) {
  service();
  tree.file("ok.txt");
  tree.link("out-link", "/etc");
  std::vector<std::string> tooMany(10001, tree.p("ok.txt"));
  struct Case {
    std::string what;
    std::vector<std::string> paths;
    std::string code, detail;
  };
  const Case cases[] = {
      {"none", {}, "E_INVALID_ARG", "paths 는 1~10000개"},
      {"10001", tooMany, "E_INVALID_ARG", "paths 는 1~10000개"},
      {"one missing", {tree.p("ok.txt"), tree.p("missing"), tree.p("ok.txt")}, "E_NOT_FOUND", ""},
      {"link out of the jail", {tree.p("out-link")}, "E_OUTSIDE", ""},
      {"outside", {"/etc"}, "E_OUTSIDE", ""},
  };
  for (const auto& c : cases) {
    auto r = startReq(c.paths);
    ASSERT_FALSE(r.at("ok").as_bool()) << c.what;
    EXPECT_EQ(r.at("error").at("code").as_string(), c.code) << c.what;
    if (!c.detail.empty()) {
      EXPECT_EQ(r.at("error").at("detail").as_string(), c.detail) << c.what;
    }
  }
  // 10,000 paths are accepted.
  std::vector<std::string> most(10000, tree.p("ok.txt"));
  EXPECT_EQ(startOk(most), "m1");

  auto empty = request("fs.measureCancel", {{"measureId", ""}});
  ASSERT_FALSE(empty.at("ok").as_bool());
  EXPECT_EQ(empty.at("error").at("detail").as_string(), "measureId 가 비었다");
  EXPECT_TRUE(request("fs.measureCancel", {{"measureId", "m77"}}).at("ok").as_bool());
}

TEST(MeasureService, ProductLimitsFromTheStartHook) {
  App app;
  ASSERT_FALSE(startHooks()[static_cast<int>(HookSlot::measuring)](app).has_value());
  auto svc = app.getService<measureService>();
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->limits().period, 250ms);
  EXPECT_EQ(svc->limits().chunk, 512u);
  app.close();
}

// ---- progress, cancellation, addressing ------------------------------------------------------

TEST_F(Measure, ProgressGoesToTheStartingWindowOnly) {
  Gate gate;
  service(fastLimits(), gate.hook());
  tree.dir("p");
  sized("p/a.bin", 3);
  tree.dir("p/hold");
  sized("p/hold/b.bin", 4);
  auto id = startOk({tree.p("p")}, 2);
  gate.waitReached();
  // Held inside the walk, progress keeps coming with the totals so far.
  ASSERT_TRUE(log.waitFor([&](auto& evs) {
    for (auto& e : evs)
      if (e.name == "measure.progress") return true;
    return false;
  }));
  gate.release();
  ASSERT_TRUE(log.waitFor([&](auto& evs) { return doneOf(evs, id) != nullptr; }));
  for (auto& e : log.copy()) {
    EXPECT_EQ(e.win, 2u) << e.name;
    EXPECT_EQ(e.body.at("measureId").as_string(), id);
    if (e.name == "measure.progress") {
      EXPECT_FALSE(e.body.contains("errors"));
      EXPECT_LE(e.body.at("bytes").as_int64(), 7);
    }
  }
  EXPECT_EQ(log.copy().back().name, "measure.done");
}

TEST_F(Measure, CancelSendsNoDone) {
  Gate gate;
  auto& s = service(fastLimits(), gate.hook());
  tree.dir("c");
  tree.dir("c/hold");
  sized("c/hold/b.bin", 4);
  auto id = startOk({tree.p("c")});
  gate.waitReached();
  EXPECT_TRUE(request("fs.measureCancel", {{"measureId", id}}).at("ok").as_bool());
  gate.release();
  // cancelAll waits for the run to end; an already cancelled one included.
  s.cancelAll();
  EXPECT_EQ(s.running(), 0u);
  for (auto& e : log.copy()) EXPECT_NE(e.name, "measure.done");
  // After shutdown nothing new starts.
  auto r = startReq({tree.p("c")});
  EXPECT_FALSE(r.at("ok").as_bool());
}

}  // namespace

namespace vl {
void PrintTo(const MeasureSnapshot& s, std::ostream* o) {
  *o << "{bytes " << s.bytes << ", files " << s.files << ", dirs " << s.dirs << ", errors "
     << s.errors << "}";
}
}  // namespace vl
