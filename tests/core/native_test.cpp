// The recording fake of the desktop services, the mixed variant, the
// simulated privacy layer and the protected-read log.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/err.hpp"
#include "core/native.hpp"
#include "core/perm.hpp"
#include "tests/core/paths_testutil.hpp"
#include "tests/core/windows_testutil.hpp"

using namespace vl;
using vl::testutil::TempTree;

namespace {

// lstat reports the link itself, so a moved link or a dangling one is still seen without following
// it.
bool exists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// A test-mode App over a fake bound to the tree's root.
struct FakeApp {
  TempTree tree;
  App app;
  std::shared_ptr<fakeNative> fake;
  // Installs a fake bound to the tree root as the app's native service. Test mode plus
  // EnableTestCmds let test.* commands dispatch. A protectedReads registered with recording on
  // lets tests read back what was logged.
  FakeApp() {
    fake = std::make_shared<fakeNative>(tree.root);
    app.native = fake;
    app.TestMode = true;
    app.EnableTestCmds = true;
    app.Jail = tree.root;
    app.Home = tree.root;
    app.setService(std::make_shared<protectedReads>(protectedBasesIn(tree.root), true));
  }
  // Wraps cmd and args in a version-1 request and dispatches it as window 1, returning the reply
  // text. args is pasted in raw, so it must already be valid JSON.
  std::string call(std::string_view cmd, std::string_view args = "{}") {
    return DispatchFrom(app, 1,
                        std::string(R"({"v":1,"cmd":")") + std::string(cmd) + R"(","args":)" +
                            std::string(args) + "}");
  }
};

// A desktop service that does nothing but count what reached it.
struct CountingReal : Native {
  // Calls are appended in order; methods taking a path append it, so routing tests can tell which
  // call arrived.
  std::vector<std::string> seen;
  NResult<> DragFiles(uint64_t, const std::vector<std::string>&) override { return note("DragFiles"); }
  NResult<> Eject(const std::string&) override { return note("Eject"); }
  NResult<std::vector<uint8_t>> IconPNG(const std::string&, int) override {
    seen.push_back("IconPNG");
    return std::vector<uint8_t>{};
  }
  bool IsPackage(const std::string&) override {
    seen.push_back("IsPackage");
    return false;
  }
  BundleFacts LaunchFacts() override {
    seen.push_back("LaunchFacts");
    return {};
  }
  NResult<> OpenDefault(const std::string& p) override { return note("OpenDefault " + p); }
  NResult<> OpenFinderTrash() override { return note("OpenFinderTrash"); }
  NResult<> OpenSettingsPane(const std::string&) override { return note("OpenSettingsPane"); }
  NResult<> OpenTerminal(const std::string& p) override { return note("OpenTerminal " + p); }
  NResult<> PasteboardWriteFiles(const std::vector<std::string>&, bool) override {
    return note("PasteboardWriteFiles");
  }
  NResult<> PasteboardWriteText(const std::string&) override { return note("PasteboardWriteText"); }
  NResult<> PermHelper(bool, const std::string&) override { return note("PermHelper"); }
  NResult<> Relaunch(const std::string&) override { return note("Relaunch"); }
  AliasResult ResolveAlias(const std::string&) override {
    seen.push_back("ResolveAlias");
    return {};
  }
  NResult<std::string> Trash(const std::string& p) override {
    seen.push_back("Trash " + p);
    return std::string("/real-trash/x");
  }
  NResult<> note(std::string s) {
    seen.push_back(std::move(s));
    return {};
  }
};

struct PngInfo {
  png_uint_32 w = 0, h = 0;
  std::vector<uint8_t> firstPixel, lastPixel;
};

// Decodes with libpng's simplified API into RGBA, 4 bytes per pixel. On any read failure it
// returns zero sizes and empty pixels, so the comparisons in the caller fail.
PngInfo readPng(const std::vector<uint8_t>& bytes) {
  PngInfo info;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return info;
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return info;
  info.w = img.width;
  info.h = img.height;
  // The first and last 4 bytes are the top-left and bottom-right pixels.
  info.firstPixel.assign(px.begin(), px.begin() + 4);
  info.lastPixel.assign(px.end() - 4, px.end());
  return info;
}

}  // namespace

// ---- the call log ---------------------------------------------------------------

TEST(Native, FakeRecordsEveryCallInOrder) {
  FakeApp f;
  auto& n = *f.fake;
  std::string a = f.tree.file("a.txt");
  struct Case {
    std::function<void()> call;
    std::string method;
    std::vector<std::string> args;
  };
  // Each case makes one call and gives the expected log entry. Numbers are in decimal, a boolean
  // comes first as "true"/"false", then the paths. An empty method means nothing is logged.
  std::vector<Case> cases = {
      {[&] { (void)n.DragFiles(7, {a}); }, "DragFiles", {"7", a}},
      {[&] { (void)n.Eject("/media/x"); }, "Eject", {"/media/x"}},
      {[&] { (void)n.IconPNG(a, 16); }, "IconPNG", {a, "16"}},
      {[&] { (void)n.IsPackage(a); }, "IsPackage", {a}},
      {[&] { (void)n.OpenDefault("/as/sent"); }, "OpenDefault", {"/as/sent"}},
      {[&] { (void)n.OpenFinderTrash(); }, "OpenFinderTrash", {}},
      {[&] { (void)n.OpenSettingsPane("allFiles"); }, "OpenSettingsPane", {"allFiles"}},
      {[&] { (void)n.OpenTerminal(f.tree.root); }, "OpenTerminal", {f.tree.root}},
      {[&] { (void)n.PasteboardWriteFiles({a, "/b"}, true); }, "PasteboardWriteFiles", {"true", a, "/b"}},
      {[&] { (void)n.PasteboardWriteFiles({}, false); }, "PasteboardWriteFiles", {"false"}},
      {[&] { (void)n.PasteboardWriteText("글자"); }, "PasteboardWriteText", {"글자"}},
      {[&] { (void)n.PermHelper(false, ""); }, "PermHelper", {"false", ""}},
      {[&] { (void)n.Relaunch("/Applications/Vostrel.app"); }, "Relaunch", {"/Applications/Vostrel.app"}},
      {[&] { (void)n.ResolveAlias(a); }, "ResolveAlias", {a}},
      // Not recorded: a pure query of the launch facts.
      {[&] { (void)n.LaunchFacts(); }, "", {}},
  };
  // want is built in call order, so the log is compared position by position.
  std::vector<NativeCall> want;
  for (const auto& c : cases) {
    c.call();
    if (!c.method.empty()) want.push_back(NativeCall{c.method, c.args});
  }
  auto log = n.NativeLog();
  ASSERT_EQ(log.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(log[i].method, want[i].method) << i;
    EXPECT_EQ(log[i].args, want[i].args) << want[i].method;
  }
  // Calls counts log entries by method name; LaunchFacts stays at zero because it is never logged.
  EXPECT_EQ(n.Calls("PasteboardWriteFiles"), 2);
  EXPECT_EQ(n.Calls("LaunchFacts"), 0);
  // Nothing happened outside the log.
  EXPECT_TRUE(exists(a));
}

TEST(Native, FakeSucceedsWithoutActing) {
  FakeApp f;
  auto& n = *f.fake;
  std::string a = f.tree.file("a.txt");
  // These report success although nothing is opened or ejected.
  EXPECT_TRUE(n.OpenDefault(a).has_value());
  EXPECT_TRUE(n.OpenTerminal(f.tree.root).has_value());
  EXPECT_TRUE(n.Eject("/").has_value());
  AliasResult r = n.ResolveAlias(a);
  EXPECT_FALSE(r.isAlias);
  EXPECT_TRUE(r.target.empty());
  EXPECT_FALSE(r.error);
  BundleFacts facts = n.LaunchFacts();
  EXPECT_EQ(facts.bundlePath, "/Applications/Vostrel.app");
  EXPECT_EQ(facts.bundleId, appBundleID);
}

TEST(Native, IconPNGSizes) {
  FakeApp f;
  // Sizes outside 1 to 1024 are refused, with the size in the error text.
  for (int bad : {0, -1, 1025}) {
    auto r = f.fake->IconPNG("/x", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "잘못된 크기 " + std::to_string(bad));
  }
  // Each valid size gives a square PNG whose corner pixels are opaque mid-grey.
  for (int size : {1, 64, 1024}) {
    auto r = f.fake->IconPNG("/x", size);
    ASSERT_TRUE(r) << size;
    PngInfo info = readPng(*r);
    EXPECT_EQ(info.w, static_cast<png_uint_32>(size));
    EXPECT_EQ(info.h, static_cast<png_uint_32>(size));
    std::vector<uint8_t> grey{128, 128, 128, 255};
    EXPECT_EQ(info.firstPixel, grey);
    EXPECT_EQ(info.lastPixel, grey);
  }
}

TEST(Native, IsPackageNeedsFolderAndKnownExtension) {
  FakeApp f;
  struct Case {
    std::string name;
    bool folder;
    bool want;
  };
  // A package needs an existing folder with an app or bundle extension, matched without regard to
  // case; a file with the same name is not one.
  for (const Case& c : std::vector<Case>{
           {"x.app", true, true},
           {"x.app", false, false},
           {"Y.APP", true, true},
           {"z.Bundle", true, true},
           {"n.txt", true, false},
           {"plain", true, false},
       }) {
    // Folder cases live under d/ and file cases under f/, so the same name can be tested as both.
    std::string sub = f.tree.dir(c.folder ? "d" : "f");
    std::string p = sub + "/" + c.name;
    if (c.folder)
      ::mkdir(p.c_str(), 0755);
    else
      f.tree.file((c.folder ? "d/" : "f/") + c.name);
    EXPECT_EQ(f.fake->IsPackage(p), c.want) << c.name << (c.folder ? " folder" : " file");
  }
  // A missing path is no package even with a package extension.
  EXPECT_FALSE(f.fake->IsPackage(f.tree.root + "/missing.app"));
}

// ---- the fake trash ---------------------------------------------------------------

TEST(Native, TrashNumbersItemsWithTheSameName) {
  FakeApp f;
  std::string one = f.tree.dir("one") + "/a";
  std::string two = f.tree.dir("two") + "/a";
  f.tree.file("one/a", "1");
  f.tree.dir("two/a");
  // Trash moves each item into .vl-test-trash under the bound with a running number and a hyphen
  // in front. Two items named "a", a file and a folder, become 1-a and 2-a.
  auto r1 = f.fake->Trash(one);
  auto r2 = f.fake->Trash(two);
  ASSERT_TRUE(r1) << r1.error();
  ASSERT_TRUE(r2) << r2.error();
  std::string trash = f.tree.root + "/.vl-test-trash";
  EXPECT_EQ(*r1, trash + "/1-a");
  EXPECT_EQ(*r2, trash + "/2-a");
  EXPECT_TRUE(exists(trash + "/1-a"));
  EXPECT_TRUE(exists(trash + "/2-a"));
  EXPECT_FALSE(exists(one));
  EXPECT_FALSE(exists(two));
  EXPECT_EQ(f.fake->testTrashDir(), trash);
  EXPECT_EQ(f.fake->Calls("Trash"), 2);
}

TEST(Native, TrashNeverReplacesAnEarlierRunsItem) {
  FakeApp f;
  // A previous process left "1-a" behind; this fake's numbers start at 1 again.
  f.tree.dir(".vl-test-trash");
  // A leftover 1-a from an earlier run already sits in the trash folder while this fake's
  // numbering starts at 1 again.
  f.tree.file(".vl-test-trash/1-a", "old");
  f.tree.file("a", "new");
  auto r = f.fake->Trash(f.tree.p("a"));
  ASSERT_TRUE(r) << r.error();
  // The taken number is skipped rather than overwritten, and the old item keeps its 3 bytes.
  EXPECT_EQ(*r, f.tree.p(".vl-test-trash/2-a"));
  FILE* old = std::fopen(f.tree.p(".vl-test-trash/1-a").c_str(), "r");
  ASSERT_TRUE(old);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, old), 3u);
  std::fclose(old);
  EXPECT_STREQ(buf, "old");
}

TEST(Native, TrashOfAMissingItemFails) {
  FakeApp f;
  auto r = f.fake->Trash(f.tree.p("nothing"));
  ASSERT_FALSE(r);
  // The error text carries the system's message for a missing file.
  EXPECT_NE(r.error().find("no such file or directory"), std::string::npos) << r.error();
}

TEST(Native, TrashThroughALinkedJailUsesTheResolvedFolder) {
  TempTree tree;
  std::string real = tree.dir("real");
  std::string linked = tree.link("linked", real);
  tree.file("real/x");
  // The bound is a link to real; the trash folder is made under the resolved folder, and the
  // returned path uses it.
  fakeNative fake(linked);
  auto r = fake.Trash(linked + "/x");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, real + "/.vl-test-trash/1-x");
}

// ---- the guards -----------------------------------------------------------------------

// The forking style runs each statement in a copy of this process, so the
// trees made here are removed by this process once all cases are done.
TEST(NativeDeath, BoundViolationsEndTheProcess) {
  TempTree tree;
  TempTree other;
  tree.file("in");
  other.file("out");
  tree.link("escape", other.root);
  // One fake with a normal bound, one with an empty bound, and one whose bound does not exist.
  fakeNative fake(tree.root);
  fakeNative empty("");
  fakeNative dangling(tree.root + "/nowhere");
  struct Case {
    std::string name;
    std::function<void()> act;
    std::string message;  // a regular expression
  };
  // Each violation ends the process with a message matching the regex. Paths must be canonical and
  // absolute, with no trailing slash and no "..". They must lie strictly inside the bound, so the
  // bound itself is outside, and their resolved parent must stay inside.
  std::vector<Case> cases = {
      {"trash outside", [&] { (void)fake.Trash(other.root + "/out"); }, "Trash: Bound\\(.*\\) 밖 쓰기"},
      {"trailing slash", [&] { (void)fake.Trash(tree.root + "/in/"); }, "정규형 절대 경로가 아니다"},
      {"relative", [&] { (void)fake.Trash("in"); }, "정규형 절대 경로가 아니다"},
      {"dot-dot", [&] { (void)fake.Trash(tree.root + "/../x"); }, "정규형 절대 경로가 아니다"},
      {"the jail itself", [&] { (void)fake.Trash(tree.root); }, "밖 쓰기"},
      {"through a link out", [&] { (void)fake.Trash(tree.root + "/escape/out"); }, "밖 쓰기"},
      {"missing parent", [&] { (void)fake.Trash(tree.root + "/no/such"); }, "부모를 풀 수 없다"},
      {"empty bound", [&] { (void)empty.Trash("/tmp/x"); }, "fakeNative.Trash: Bound 가 비어 있다"},
      {"unresolvable bound", [&] { (void)dangling.Trash("/tmp/x"); }, "Bound 를 풀 수 없다"},
      {"drag outside", [&] { (void)fake.DragFiles(1, {tree.root + "/in", other.root + "/out"}); },
       "fakeNative.DragFiles: Bound\\(.*\\) 밖 경로"},
      {"drag climbing out", [&] { (void)fake.DragFiles(1, {tree.root + "/../etc"}); }, "밖 경로"},
      {"drag of the jail", [&] { (void)fake.DragFiles(1, {tree.root}); }, "밖 경로"},
  };
  // EXPECT_DEATH runs the call in a child process, so the fakes here keep no record of it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.act(), c.message);
  }
  // A refused drag records nothing.
  EXPECT_EQ(fake.Calls("DragFiles"), 0);
  // The file outside is still in place, so the refused trash moved nothing.
  EXPECT_TRUE(exists(other.root + "/out"));
}

// ---- mixed routing ------------------------------------------------------------------------

TEST(Native, MixedRoutesOnlyWhatWasAskedForToTheRealService) {
  // realTrash and realOpen choose which calls go to the real service. The fake still logs every
  // call, marking routed ones with "(real)", and Eject always stays with the fake.
  struct Case {
    bool realTrash, realOpen;
    std::vector<std::string> methods;  // the fake's log after the calls below
    std::vector<std::string> real;     // what reached the real service
    bool trashedInJail;
  };
  for (const Case& c : std::vector<Case>{
           {false, true, {"Trash", "OpenDefault(real)", "OpenTerminal(real)", "Eject"}, {"OpenDefault /f", "OpenTerminal /d"}, true},
           {true, false, {"Trash(real)", "OpenDefault", "OpenTerminal", "Eject"}, {"Trash PATH"}, false},
           {true, true, {"Trash(real)", "OpenDefault(real)", "OpenTerminal(real)", "Eject"}, {"Trash PATH", "OpenDefault /f", "OpenTerminal /d"}, false},
       }) {
    TempTree tree;
    std::string item = tree.file("item");
    auto real = std::make_shared<CountingReal>();
    // Asking for any real route gives a mixedNative.
    auto n = makeTestNative(tree.root, real, c.realTrash, c.realOpen);
    ASSERT_TRUE(dynamic_cast<mixedNative*>(n.get()));
    ASSERT_TRUE(n->Trash(item));
    ASSERT_TRUE(n->OpenDefault("/f"));
    ASSERT_TRUE(n->OpenTerminal("/d"));
    ASSERT_TRUE(n->Eject("/m"));
    std::vector<std::string> methods;
    // The call log is reached through the NativeLogger capability of the mixed object.
    for (const auto& call : capability<NativeLogger>(n)->NativeLog()) methods.push_back(call.method);
    EXPECT_EQ(methods, c.methods);
    std::vector<std::string> wantReal;
    // "Trash PATH" stands for the item's path, which CountingReal records as given.
    for (auto s : c.real) wantReal.push_back(s == "Trash PATH" ? "Trash " + item : s);
    EXPECT_EQ(real->seen, wantReal);
    // The item lands in the jail's fake trash only when trash was not routed to the real service.
    EXPECT_EQ(exists(tree.root + "/.vl-test-trash/1-item"), c.trashedInJail);
    ASSERT_TRUE(fakeOf(n));
    EXPECT_EQ(fakeOf(n)->Bound, tree.root);
    // Without the real clipboard option no clipboard change counter is exposed.
    EXPECT_FALSE(capability<PasteboardCounter>(n));
  }
}

// With the real clipboard, clipboard writes and the change counter are the
// real service's; the rest stays the fake's.
TEST(Native, MixedWithTheRealClipboard) {
  TempTree tree;
  // The counter returns a fixed 7, so a reading of 7 proves the count came from the real service.
  struct CountedReal : CountingReal, PasteboardCounter {
    int64_t PasteboardChangeCount() override { return 7; }
  };
  auto real = std::make_shared<CountedReal>();
  // The last argument routes clipboard writes to the real service; trash and open stay with the
  // fake.
  auto n = makeTestNative(tree.root, real, false, false, {}, true);
  ASSERT_TRUE(n->PasteboardWriteFiles({tree.root + "/f"}, true));
  ASSERT_TRUE(n->PasteboardWriteText("t"));
  ASSERT_TRUE(n->OpenDefault("/f"));
  EXPECT_EQ(real->seen, (std::vector<std::string>{"PasteboardWriteFiles", "PasteboardWriteText"}));
  auto* counter = capability<PasteboardCounter>(n);
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->PasteboardChangeCount(), 7);
  ASSERT_TRUE(fakeOf(n));
  // OpenDefault did not reach the real service but was logged by the fake.
  EXPECT_EQ(fakeOf(n)->Calls("OpenDefault"), 1);
  // Without a real service the write fails rather than pretending.
  auto none = makeTestNative(tree.root, nullptr, false, false, {}, true);
  // With no real service, a clipboard write routed to it fails.
  EXPECT_FALSE(none->PasteboardWriteFiles({tree.root + "/f"}, false));
}

TEST(Native, TestNativeChoosesFakeOrMixed) {
  TempTree tree;
  // With no real route the result is the plain fake, and fakeOf returns that same object.
  auto plain = makeTestNative(tree.root, nullptr, false, false);
  EXPECT_TRUE(dynamic_cast<fakeNative*>(plain.get()));
  EXPECT_EQ(fakeOf(plain), plain.get());
  // Asking for a real effect where the build has no real service fails
  // rather than pretending.
  auto noReal = makeTestNative(tree.root, nullptr, true, true);
  // Real routes were asked for but no real service exists: trash and open both fail, and the item
  // stays where it was.
  std::string item = tree.file("x");
  EXPECT_FALSE(noReal->Trash(item));
  EXPECT_FALSE(noReal->OpenDefault(item));
  EXPECT_TRUE(exists(item));
  // A native that is neither the fake nor the mixed variant has no fake inside.
  EXPECT_EQ(fakeOf(std::make_shared<CountingReal>()), nullptr);
}

// ---- bridge commands and the simulated privacy layer --------------------------------------------

TEST(Native, NativeLogCommand) {
  FakeApp f;
  (void)f.fake->OpenDefault("/x y");
  // With RecordClose set, closing the window is logged as win.close instead of being carried out.
  f.app.RecordClose = true;
  addWindow(f.app, 1, std::make_shared<testutil::StubOps>(), "vl:home");
  ASSERT_TRUE(closeWindow(f.app, 1));  // recorded, not performed
  // The reply lists the logged calls in order as method and args, with the path kept as sent.
  EXPECT_EQ(f.call("test.nativeLog"),
            R"({"ok":true,"data":{"calls":[{"method":"OpenDefault","args":["/x y"]},{"method":"win.close","args":[]}]}})");

  // An App whose native keeps no log answers E_UNSUPPORTED.
  App real;
  real.EnableTestCmds = true;
  real.native = std::make_shared<CountingReal>();
  std::string r = DispatchFrom(real, 1, R"({"v":1,"cmd":"test.nativeLog","args":{}})");
  EXPECT_NE(r.find(R"("code":"E_UNSUPPORTED")"), std::string::npos) << r;
  EXPECT_NE(r.find("기록을 남기지 않는 Native"), std::string::npos) << r;
}

TEST(Native, SetPermChangesOnlyWhatIsGiven) {
  FakeApp f;
  // Only the given fields change; FullDisk and BundlePath keep their defaults.
  EXPECT_EQ(f.call("test.setPerm", R"({"denyDirs":["A","B"],"parentPid":42})"), R"({"ok":true,"data":{}})");
  fakePerm p = f.fake->Perm();
  EXPECT_EQ(p.DenyDirs, (std::set<std::string>{"A", "B"}));
  EXPECT_EQ(p.ParentPID, 42);
  EXPECT_EQ(p.FullDisk, "missing");
  EXPECT_EQ(p.BundlePath, "/Applications/Vostrel.app");

  // denyDirs is replaced as a whole, an empty bundlePath counts as given, and ParentPID keeps its
  // earlier 42.
  EXPECT_EQ(f.call("test.setPerm", R"({"fullDisk":"granted","denyDirs":["C"],"denyTrash":true,"bundlePath":"","bundleId":"x.y"})"),
            R"({"ok":true,"data":{}})");
  p = f.fake->Perm();
  EXPECT_EQ(p.DenyDirs, (std::set<std::string>{"C"}));
  EXPECT_EQ(p.FullDisk, "granted");
  EXPECT_TRUE(p.DenyTrash);
  EXPECT_EQ(p.BundlePath, "");
  EXPECT_EQ(p.BundleID, "x.y");
  EXPECT_EQ(p.ParentPID, 42);
  // The bundle id set here is what LaunchFacts reports.
  EXPECT_EQ(f.fake->LaunchFacts().bundleId, "x.y");

  // fullDisk accepts only known values.
  std::string bad = f.call("test.setPerm", R"({"fullDisk":"maybe"})");
  EXPECT_NE(bad.find("E_INVALID_ARG"), std::string::npos) << bad;

  // test.setPerm needs the test-mode fake; any other native is refused.
  App normal;
  normal.EnableTestCmds = true;
  normal.native = std::make_shared<CountingReal>();
  std::string r = DispatchFrom(normal, 1, R"({"v":1,"cmd":"test.setPerm","args":{}})");
  EXPECT_NE(r.find("E_UNSUPPORTED"), std::string::npos) << r;
  EXPECT_NE(r.find("시험 모드의 fakeNative 가 아니다"), std::string::npos) << r;
}

TEST(Native, DeniedFoldersReadAsPrivacyRefusals) {
  FakeApp f;
  std::string secret = f.tree.dir("Secret");
  std::string open = f.tree.dir("Open");
  (void)f.call("test.setPerm", R"({"denyDirs":["Secret"],"denyTrash":true})");
  // A folder named in denyDirs reads as refused by the privacy layer, and denyTrash refuses the
  // trash.
  EXPECT_TRUE(fakeTCCDenied(f.app, secret));
  EXPECT_FALSE(fakeTCCDenied(f.app, open));
  EXPECT_TRUE(fakeTrashDenied(f.app));
  // In test mode, EPERM on a denied folder becomes E_TCC and keeps the folder's path.
  Err e = toDirReadErr(EPERM, secret, f.app.TestMode);
  EXPECT_EQ(e.code, Code::E_TCC);
  EXPECT_EQ(e.path, secret);

  // Granted full-disk access lifts every simulated refusal.
  (void)f.call("test.setPerm", R"({"fullDisk":"granted"})");
  EXPECT_FALSE(fakeTCCDenied(f.app, secret));
  EXPECT_FALSE(fakeTrashDenied(f.app));

  // Outside test mode there is no simulated layer, and EPERM is plain.
  f.app.TestMode = false;
  (void)f.call("test.setPerm", R"({"fullDisk":"missing"})");
  EXPECT_FALSE(fakeTCCDenied(f.app, secret));
  EXPECT_EQ(toDirReadErr(EPERM, secret, f.app.TestMode).code, Code::E_PERMISSION);
}

TEST(Native, ParentPIDFromTheFakeInTestMode) {
  FakeApp f;
  // The fake's parent pid defaults to 1 and follows test.setPerm. Outside test mode it is the real
  // getppid.
  EXPECT_EQ(parentPID(f.app), 1);
  (void)f.call("test.setPerm", R"({"parentPid":77})");
  EXPECT_EQ(parentPID(f.app), 77);
  f.app.TestMode = false;
  EXPECT_EQ(parentPID(f.app), static_cast<int64_t>(::getppid()));
}

// ---- the protected-read log ----------------------------------------------------------------------

TEST(ProtectedReads, PlacesOfPaths) {
  // Bases under the home folder are Desktop, Documents, Downloads and the iCloud folder in
  // Library, plus each folder directly under /Volumes.
  ProtectedBases b = protectedBasesIn("/home/u");
  struct Case {
    std::string path;
    std::string base, kind;
    bool below;
  };
  // below is set only for paths strictly inside the base. The base itself, with or without a
  // trailing slash, is not below. A name that only starts like a base, /Volumes itself, and paths
  // outside the home folder match nothing.
  for (const Case& c : std::vector<Case>{
           {"/home/u/Desktop", "/home/u/Desktop", "desktop", false},
           {"/home/u/Desktop/a/b", "/home/u/Desktop", "desktop", true},
           {"/home/u/Documents/x", "/home/u/Documents", "documents", true},
           {"/home/u/Downloads", "/home/u/Downloads", "downloads", false},
           {"/home/u/Library/Mobile Documents/c", "/home/u/Library/Mobile Documents", "icloud", true},
           {"/Volumes/Backup", "/Volumes/Backup", "volume", false},
           {"/Volumes/Backup/", "/Volumes/Backup", "volume", false},
           {"/Volumes/Backup/x", "/Volumes/Backup", "volume", true},
           {"/home/u/DesktopX", "", "", false},
           {"/home/u", "", "", false},
           {"/Volumes/", "", "", false},
           {"/Volumes", "", "", false},
           {"/other/Desktop", "", "", false},
       }) {
    auto place = protectedPlace(b, c.path);
    if (c.base.empty()) {
      EXPECT_FALSE(place) << c.path;
      continue;
    }
    ASSERT_TRUE(place) << c.path;
    EXPECT_EQ(place->base, c.base) << c.path;
    EXPECT_EQ(place->kind, c.kind) << c.path;
    EXPECT_EQ(place->below, c.below) << c.path;
  }
  // Without a home folder only volumes are protected.
  ProtectedBases none = protectedBasesIn("");
  EXPECT_FALSE(protectedPlace(none, "/Desktop"));
  EXPECT_TRUE(protectedPlace(none, "/Volumes/X"));
}

TEST(ProtectedReads, RecordsAndOpenedBases) {
  // The second argument turns recording on.
  protectedReads log(protectedBasesIn("/h"), true);
  // Each call records at most one read, for the first listed path that lies in a protected place.
  log.noteDirRead("fs.list", {"/h/Documents", "/real/Documents"});
  log.noteDirRead("search", {"/elsewhere", "/h/Desktop/a"});
  log.noteDirRead("fs.children", {"/h/Downloads/x", "/h/Documents/y"});  // first only
  // Opening a path records nothing but marks its base as seen.
  log.noteOpen("/Volumes/Stick/dir");
  log.noteStat("pins", "/h/Desktop");      // the base itself: not recorded
  log.noteStat("pins", "/h/Desktop/pin");  // below: recorded, base not marked by it
  log.noteStat("pins", "/nowhere");
  auto reads = log.reads();
  std::vector<std::tuple<std::string, std::string, std::string>> got;
  for (const auto& r : reads) got.emplace_back(r.op, r.kind, r.path);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, std::string>>{
                     {"fs.list", "documents", "/h/Documents"},
                     {"search", "desktop", "/h/Desktop/a"},
                     {"fs.children", "downloads", "/h/Downloads/x"},
                     {"pins", "desktop", "/h/Desktop/pin"},
                 }));
  // Bases are marked seen by listings and opens. The stat below Desktop does not mark it; the
  // directory read under it in search does.
  for (std::string base : {"/h/Documents", "/h/Desktop", "/h/Downloads", "/Volumes/Stick"})
    EXPECT_TRUE(log.seen(base)) << base;
  EXPECT_FALSE(log.seen("/h/Library/Mobile Documents"));
  EXPECT_FALSE(log.seen("/h"));
}

TEST(ProtectedReads, NormalModeMarksButNeverRecords) {
  // With recording off nothing is kept, yet directory reads still mark bases; the stat marks
  // nothing.
  protectedReads log(protectedBasesIn("/h"), false);
  log.noteDirRead("fs.list", {"/h/Documents/a"});
  log.noteStat("pins", "/h/Desktop/b");
  EXPECT_TRUE(log.reads().empty());
  EXPECT_TRUE(log.seen("/h/Documents"));
  EXPECT_FALSE(log.seen("/h/Desktop"));
}

TEST(ProtectedReads, CappedAndResetThroughTheBridge) {
  FakeApp f;
  auto& log = f.app.need<protectedReads>();
  std::string docs = f.tree.root + "/Documents";
  // The log holds at most maxReads entries; later reads are not kept.
  for (std::size_t i = 0; i < protectedReads::maxReads + 5; ++i) log.noteDirRead("fs.list", {docs});
  EXPECT_EQ(log.reads().size(), protectedReads::maxReads);

  // reset:true returns the entries held so far and then empties the log.
  std::string first = f.call("test.protectedReads", R"({"reset":true})");
  EXPECT_TRUE(first.starts_with(R"({"ok":true,"data":{"reads":[{"op":"fs.list","kind":"documents","path":")" + docs + "\"}"))
      << first.substr(0, 200);
  // After the reset the list is empty.
  EXPECT_EQ(f.call("test.protectedReads"), R"({"ok":true,"data":{"reads":[]}})");
  // Emptied, so recording starts again.
  log.noteDirRead("fs.list", {docs});
  // Emptying the log frees room, so the next read is recorded again.
  EXPECT_EQ(log.reads().size(), 1u);
  EXPECT_TRUE(log.seen(docs));
}
