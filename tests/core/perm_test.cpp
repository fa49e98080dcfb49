// Permission status: the launch classification, the full-disk probe, the
// folder access probe, "perm.status" in test and normal mode, the helper
// panel's ownership and the relaunch guards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/native.hpp"
#include "core/perm.hpp"
#include "core/windows.hpp"
#include "tests/core/windows_testutil.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;

// 'bundle' is an .app, in any case, under /Applications or under an absolute home's Applications,
// with both spellings cleaned first; any AppTranslocation component gives 'translocated'; other
// .app paths, also with an empty or relative home, give 'notInApplications'; a non-absolute path,
// a non-.app path or an empty id gives 'notBundle'.
TEST(PermLaunch, Classify) {
  struct Case {
    const char* path;
    const char* id;
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      {"/Applications/X.app", "a.b", "/Users/u", "bundle"},
      {"/Users/u/Applications/X.app", "a.b", "/Users/u", "bundle"},
      {"/Users/u/Applications/X.app", "a.b", "", "notInApplications"},
      {"/Users/u/Applications/X.app", "a.b", "Users/u", "notInApplications"},
      {"/Users/u/../u/Applications/X.app", "a.b", "/Users/u/", "bundle"},
      {"/tmp/X.app", "a.b", "/Users/u", "notInApplications"},
      {"/Applications/X.APP", "a.b", "/Users/u", "bundle"},
      {"/private/var/folders/x/AppTranslocation/1234/d/X.app", "a.b", "/Users/u", "translocated"},
      {"/Applications/AppTranslocation/X.app", "a.b", "/Users/u", "translocated"},
      {"/usr/bin/vostrel", "a.b", "/Users/u", "notBundle"},
      {"/Applications/X.app", "", "/Users/u", "notBundle"},
      {"", "a.b", "/Users/u", "notBundle"},
      {"Applications/X.app", "a.b", "/Users/u", "notBundle"},
      {"/Applications/X.apps", "a.b", "/Users/u", "notBundle"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classifyLaunch(c.path, c.id, c.home).str(), c.want) << c.path << " home " << c.home;
}

// The Safari folder in the home is probed first and .Trash only when it is absent: a read gives
// 'granted', EPERM gives 'missing', and any other error, or neither place present, gives
// 'unknown'. A relative or empty home is always 'unknown'.
TEST(PermProbe, FullDisk) {
  using Answers = std::map<std::string, int>;  // probe place -> errno; absent ENOENT
  struct Case {
    const char* name;
    const char* home;
    Answers answers;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"readable Safari", "/h", {{"/h/Library/Safari", 0}}, "granted"},
      {"refused Safari", "/h", {{"/h/Library/Safari", EPERM}, {"/h/.Trash", 0}}, "missing"},
      {"neither present", "/h", {}, "unknown"},
      {"missing first, refused trash", "/h", {{"/h/.Trash", EPERM}}, "missing"},
      {"missing first, readable trash", "/h", {{"/h/.Trash", 0}}, "granted"},
      {"other failure is not a refusal", "/h", {{"/h/Library/Safari", EACCES}}, "unknown"},
      {"relative home", "h", {{"h/Library/Safari", 0}}, "unknown"},
      {"no home", "", {}, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    // Answers each probe from the table, with ENOENT for any place not listed.
    auto read = [&](const std::string& p) {
      asked.push_back(p);
      auto it = c.answers.find(p);
      return it == c.answers.end() ? ENOENT : it->second;
    };
    EXPECT_EQ(probeFullDiskWith(c.home, read).str(), c.want);
  }
}

// readOneName returns 0 for a readable folder whether or not it has entries, and the errno
// otherwise.
TEST(PermProbe, ReadOneName) {
  testutil::TempTree tree;
  tree.dir("empty");
  tree.dir("full");
  tree.file("full/a");
  tree.file("file");
  tree.dir("closed", 0);
  EXPECT_EQ(readOneName(tree.p("empty")), 0);
  EXPECT_EQ(readOneName(tree.p("full")), 0);
  EXPECT_EQ(readOneName(tree.p("nope")), ENOENT);
  EXPECT_EQ(readOneName(tree.p("file")), ENOTDIR);
  // Root reads everything; the refusal only shows for another user.
  std::string closed = tree.p("closed");
  ASSERT_EQ(::chmod(tree.root.c_str(), 0755), 0);
  int r = testutil::asNobody([&] { return readOneName(closed); });
  // A negative result means the child could not run as nobody, so the refusal is not checked.
  if (r >= 0) {
    EXPECT_EQ(r, EACCES);
  }
}

namespace {

// Busy returns whatever the test sets, so the relaunch guard can be driven into and out of E_BUSY.
struct CountingJobs : JobRunner {
  int busy = 0;
  int Busy() override { return busy; }
  bool CancelAllAndWait(std::chrono::milliseconds) override { return true; }
};

// Records what the relaunch path asks of the primary window.
class PermCmd : public ::testing::Test {
 protected:
  // Starts the app with only the protectedReads hook, so its read log can be queried, and
  // registers two windows, so ownership by window id can be told apart.
  void SetUp() override {
    ASSERT_EQ(::chmod(tree.root.c_str(), 0755), 0);
    app.TestMode = true;
    app.EnableTestCmds = true;
    app.Home = tree.root;
    app.Jail = tree.root;
    app.Jobs = &jobs;
    fake = std::make_shared<fakeNative>(tree.root);
    app.native = fake;
    const auto& hooks = startHooks();
    ASSERT_EQ(app.startWith({hooks[static_cast<std::size_t>(HookSlot::protectedReads)]}),
              std::nullopt);
    addWindow(app, 1, nullptr, "vl:home");
    addWindow(app, 2, nullptr, "vl:home");
  }
  // Wraps cmd and args in a version 1 request sent from window win.
  std::string call(uint64_t win, const std::string& cmd, const std::string& args = "{}") {
    return DispatchFrom(app, win, R"({"v":1,"cmd":")" + cmd + R"(","args":)" + args + "}");
  }
  static bool has(const std::string& reply, const std::string& frag) {
    return reply.find(frag) != std::string::npos;
  }
  testutil::TempTree tree;
  App app;
  CountingJobs jobs;
  std::shared_ptr<fakeNative> fake;
};

}  // namespace

// denyDirs makes the folder probe report Secret as missing; with no arguments the reply shows the
// fake's default launch, a bundle under /Applications, and full disk as missing.
TEST_F(PermCmd, StatusFollowsTheSimulatedPermission) {
  tree.dir("Documents");
  tree.dir("Secret");
  const std::string secret = R"({"path":")" + tree.p("Secret") + R"("})";
  const std::string docs = R"({"path":")" + tree.p("Documents") + R"("})";
  ASSERT_TRUE(has(call(1, "test.setPerm", R"({"denyDirs":["Secret"]})"), "\"ok\":true"));

  std::string r = call(1, "perm.status");
  EXPECT_EQ(r, R"({"ok":true,"data":{"fullDisk":"missing","launch":{"kind":"bundle","path":"/Applications/Vostrel.app"}}})");
  EXPECT_TRUE(has(call(1, "perm.status", secret), R"("access":"missing")"));
  EXPECT_TRUE(has(call(1, "perm.status", docs), R"("access":"granted")"));
  EXPECT_TRUE(has(call(1, "perm.status", R"({"path":")" + tree.p("gone") + R"("})"),
                  R"("access":"unknown")"));
  EXPECT_TRUE(has(call(1, "perm.status", R"({"path":"rel"})"), R"("code":"E_PATH_INVALID")"));

  // Only the Documents probe is logged, since Documents is a protected folder and Secret, gone and
  // the refused relative path are not.
  auto reads = app.need<protectedReads>().reads();
  ASSERT_EQ(reads.size(), 1u) << "the probe of Documents is a protected read";
  EXPECT_EQ(reads[0].op, "perm.probe");
  EXPECT_EQ(reads[0].kind, "documents");

  // Setting parentPid makes the status report fromTerminal.
  call(1, "test.setPerm", R"({"fullDisk":"granted","parentPid":4242})");
  r = call(1, "perm.status", secret);
  EXPECT_TRUE(has(r, R"("fullDisk":"granted")")) << r;
  EXPECT_TRUE(has(r, R"("access":"granted")")) << "granted access lifts the folder denials";
  EXPECT_TRUE(has(r, R"("fromTerminal":true)")) << r;

  call(1, "test.setPerm", R"({"bundlePath":"/usr/local/bin/vostrel"})");
  r = call(1, "perm.status");
  EXPECT_TRUE(has(r, R"("launch":{"kind":"notBundle","path":"/usr/local/bin/vostrel"})")) << r;
}

// The window that showed the panel owns it: a hide from another window answers shown:false but
// neither calls the native side nor clears the owner, while a hide from the owner does both.
TEST_F(PermCmd, HelperBelongsToTheWindowThatShowedIt) {
  std::string r = call(1, "perm.helper", R"({"show":true})");
  EXPECT_EQ(r, R"({"ok":true,"data":{"shown":true}})");
  EXPECT_EQ(helperOwner(app), 1u);
  int calls = fake->Calls("PermHelper");

  r = call(2, "perm.helper", R"({"show":false})");
  EXPECT_EQ(r, R"({"ok":true,"data":{"shown":false}})");
  EXPECT_EQ(fake->Calls("PermHelper"), calls) << "another window hid the panel";
  EXPECT_EQ(helperOwner(app), 1u);

  r = call(1, "perm.helper", R"({"show":false})");
  EXPECT_EQ(r, R"({"ok":true,"data":{"shown":false}})");
  EXPECT_EQ(fake->Calls("PermHelper"), calls + 1);
  EXPECT_EQ(helperOwner(app), 0u);

  // A launch that cannot be granted shows nothing and keeps the owner.
  call(1, "test.setPerm", R"({"bundleId":""})");
  r = call(2, "perm.helper", R"({"show":true})");
  EXPECT_EQ(r, R"({"ok":true,"data":{"shown":false}})");
  EXPECT_EQ(fake->Calls("PermHelper"), calls + 1);
  EXPECT_EQ(helperOwner(app), 0u);
}

// The guards apply in order: running jobs give E_BUSY with their count, then a launch that is not
// a bundle gives E_UNSUPPORTED with its path, and once a relaunch has started any further request
// is refused without a second native call.
TEST_F(PermCmd, RelaunchGuards) {
  auto ops = std::make_shared<testutil::StubOps>();
  addWindow(app, 1, ops, "vl:home");
  jobs.busy = 2;
  std::string r = call(1, "perm.relaunch");
  EXPECT_TRUE(has(r, R"("code":"E_BUSY")")) << r;
  EXPECT_TRUE(has(r, "진행 중인 작업 2개")) << r;
  jobs.busy = 0;

  call(1, "test.setPerm", R"({"bundlePath":"/opt/vostrel"})");
  r = call(1, "perm.relaunch");
  EXPECT_TRUE(has(r, R"("code":"E_UNSUPPORTED")")) << r;
  EXPECT_TRUE(has(r, "실행 형태 notBundle 는 다시 열 수 없다")) << r;
  EXPECT_TRUE(has(r, R"("path":"/opt/vostrel")")) << r;

  call(1, "test.setPerm", R"({"bundlePath":"/Applications/Vostrel.app"})");
  EXPECT_EQ(call(1, "perm.relaunch"), R"({"ok":true,"data":{}})");
  EXPECT_EQ(fake->Calls("Relaunch"), 1);
  EXPECT_EQ(ops->terminated, 0) << "test mode never quits for a relaunch";
  r = call(2, "perm.relaunch");
  EXPECT_TRUE(has(r, "이미 다시 여는 중이다")) << r;
  EXPECT_EQ(fake->Calls("Relaunch"), 1);
}

// Normal mode on Linux: no privacy layer, no bundles.
TEST(PermNormal, StatusWithoutPrivacyLayer) {
  testutil::TempTree tree;
  ASSERT_EQ(::chmod(tree.root.c_str(), 0755), 0);
  tree.dir("open");
  tree.dir("closed", 0);
  App app;
  app.Home = tree.root;
  auto& hooks = startHooks();
  // Outside test mode there is no fake: full disk reads as granted, there is no bundle path,
  // relaunch is unsupported and the helper panel never shows.
  ASSERT_EQ(app.startWith({hooks[static_cast<std::size_t>(HookSlot::protectedReads)]}), std::nullopt);

  std::string r = DispatchFrom(app, 0, R"({"v":1,"cmd":"perm.status","args":{}})");
  EXPECT_EQ(r, R"({"ok":true,"data":{"fullDisk":"granted","launch":{"kind":"notBundle","path":""}}})");
  r = DispatchFrom(app, 0, R"({"v":1,"cmd":"perm.status","args":{"path":")" + tree.p("open") + "\"}}");
  EXPECT_NE(r.find(R"("access":"granted")"), std::string::npos) << r;
  r = DispatchFrom(app, 0, R"({"v":1,"cmd":"perm.relaunch","args":{}})");
  EXPECT_NE(r.find(R"("code":"E_UNSUPPORTED")"), std::string::npos) << r;
  EXPECT_EQ(DispatchFrom(app, 0, R"({"v":1,"cmd":"perm.helper","args":{"show":true}})"),
            R"({"ok":true,"data":{"shown":false}})");
}
