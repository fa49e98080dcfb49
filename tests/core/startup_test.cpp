#include "core/startup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "core/faults.hpp"
#include "core/native.hpp"
#include "core/pathsafe.hpp"
#include "core/windows.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
namespace fs = std::filesystem;

namespace {

using testutil::readFile;
using testutil::exists;
using testutil::ScopedEnv;

void writeFile(const std::string& p, std::string_view text = {}) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}


// A private temporary folder that is also TMPDIR, so that every temporary
// root the start-up makes lands in it and leftovers can be counted.
class StartupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/vl-startup-XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    char* r = ::realpath(t, nullptr);
    dir = r;
    std::free(r);
    env.emplace("TMPDIR", dir.c_str());
  }
  void TearDown() override {
    env.reset();
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }

  std::string p(std::string_view rel) const { return dir + "/" + std::string(rel); }
  std::string mkdir(std::string_view rel) const {
    fs::create_directories(p(rel));
    return p(rel);
  }
  std::string markedDir(std::string_view rel) const {
    auto d = mkdir(rel);
    EXPECT_EQ(writeFixtureMarker(d), std::nullopt);
    return d;
  }
  // Folders the start-up made in TMPDIR and left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      auto name = e.path().filename().string();
      if (name.starts_with("vostrel-")) out.push_back(name);
    }
    return out;
  }

  std::string dir;
  std::optional<ScopedEnv> env;
};

// A window host that attaches like the real ones and returns from its loop
// at once (or when the test lets it).
struct HostProbe {
  bool attached = false;
  bool ran = false;
  WindowOptions opts;
  std::function<int(App&)> loop;  // the loop's body; returns the exit code
  // What the App looked like while the loop ran.
  bool testMode = false, recordClose = false;
  std::string jail, home, dataDir, startLoc, outDir;
  uint64_t primary = 0;
};

class ProbeHost : public WindowHost {
 public:
  explicit ProbeHost(HostProbe& probe) : probe_(probe) {}
  void attach(App& app) override {
    probe_.attached = true;
    registerWindow(app, app.StartLoc, nullptr);
  }
  int run(App& app, const WindowOptions& opts) override {
    probe_.ran = true;
    probe_.opts = opts;
    probe_.testMode = app.TestMode;
    probe_.recordClose = app.RecordClose;
    probe_.jail = app.Jail;
    probe_.home = app.Home;
    probe_.dataDir = app.DataDir;
    probe_.startLoc = app.StartLoc;
    probe_.outDir = app.OutDir;
    probe_.primary = primaryWindow(app);
    int code = probe_.loop ? probe_.loop(app) : 0;
    app.close();
    return code;
  }

 private:
  HostProbe& probe_;
};

Platform probePlatform(HostProbe& probe, const std::string& scratch) {
  Platform p;
  p.makeHost = [&probe] { return std::make_unique<ProbeHost>(probe); };
  // Normal-mode runs in tests must not reach the desktop.
  p.realNative = [scratch] { return std::make_shared<fakeNative>(scratch); };
  p.makeFixture = [](const std::string& dir, bool) -> std::optional<std::string> {
    if (dir.ends_with("bad")) return "픽스처를 만들 수 없다:\n" + dir;
    return std::nullopt;
  };
  return p;
}

struct RunResult {
  int code = -1;
  std::vector<std::string> diags;
};

RunResult run(const std::vector<std::string>& args, const Platform& p) {
  RunResult r;
  r.code = runMain(args, p, [&](std::string_view m) { r.diags.emplace_back(m); });
  return r;
}

}  // namespace

// ---- the command line ---------------------------------------------------------------

TEST(Startup, ParsedConfig) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(cliConfig&)> expect;  // applied to the defaults
  };
  const std::vector<Case> cases = {
      {{}, [](cliConfig&) {}},
      {{"--root=/tmp/r"}, [](cliConfig& c) { c.root = "/tmp/r"; }},
      {{"-root", "/tmp/r"}, [](cliConfig& c) { c.root = "/tmp/r"; }},
      {{"--root", "--mock"}, [](cliConfig& c) { c.root = "--mock"; }},
      {{"--root=a=b"}, [](cliConfig& c) { c.root = "a=b"; }},
      {{"--root="}, [](cliConfig&) {}},
      {{"--root=/a", "--root=/b"}, [](cliConfig& c) { c.root = "/b"; }},
      {{"/start", "--mock"},
       [](cliConfig& c) {
         c.startPath = "/start";
         c.mock = true;
       }},
      {{"--mock", "/start", "-scale", "2"},
       [](cliConfig& c) {
         c.mock = true;
         c.startPath = "/start";
         c.scale = 2;
       }},
      // A boolean flag takes no separate value: "true" is the start path.
      {{"--mock", "true"},
       [](cliConfig& c) {
         c.mock = true;
         c.startPath = "true";
       }},
      {{"--mock=false"}, [](cliConfig&) {}},
      {{"-mock=1", "--large=TRUE"},
       [](cliConfig& c) {
         c.mock = true;
         c.large = true;
       }},
      {{"--", "--mock"}, [](cliConfig& c) { c.startPath = "--mock"; }},
      {{"-"}, [](cliConfig& c) { c.startPath = "-"; }},
      {{""}, [](cliConfig& c) { c.startPath = ""; }},
      {{"--wait-ms=-5", "--scale=+2"},
       [](cliConfig& c) {
         c.waitMs = -5;
         c.scale = 2;
       }},
      {{"-psn_0_12345", "/a", "-psn_"}, [](cliConfig& c) { c.startPath = "/a"; }},
      // Removed before parsing, even where a value was expected.
      {{"--root", "-psn_0_1", "/r"}, [](cliConfig& c) { c.root = "/r"; }},
      {{"--size", "800X600", "--appearance", "both", "--screenshot", "all"},
       [](cliConfig& c) {
         c.size = "800X600";
         c.appearance = "both";
         c.screenshot = "all";
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    auto got = parseCommandLine(tc.args);
    ASSERT_TRUE(got.has_value()) << got.error();
    cliConfig want;
    tc.expect(want);
    EXPECT_TRUE(*got == want);
  }
}

TEST(Startup, OptionTableMatchesConfig) {
  auto table = optionTable();
  EXPECT_EQ(table.size(), 28u);
  // Every default written out in the table is the config's own default.
  std::vector<std::string> defaults;
  for (const auto& o : table) defaults.push_back(fmt::format("--{}={}", o.name, o.defaultText));
  auto parsed = parseCommandLine(defaults);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_TRUE(*parsed == cliConfig{});

  // Each option reaches a field of its own: setting two different options
  // never gives the same config.
  std::set<std::string> names;
  std::vector<cliConfig> singles;
  for (const auto& o : table) {
    EXPECT_TRUE(names.insert(std::string(o.name)).second) << o.name;
    EXPECT_FALSE(o.help.empty()) << o.name;
    std::string value = o.kind == OptKind::boolean ? "true" : o.kind == OptKind::integer ? "7" : "v";
    auto c = parseCommandLine(std::vector<std::string>{fmt::format("--{}={}", o.name, value)});
    ASSERT_TRUE(c.has_value()) << o.name;
    EXPECT_FALSE(*c == cliConfig{}) << o.name;
    for (const auto& other : singles) EXPECT_FALSE(*c == other) << o.name;
    singles.push_back(*c);
  }
}

TEST(Startup, SizeParsing) {
  struct Case {
    std::string size;
    int w, h;  // 0: refused
    std::string message;
  };
  const std::vector<Case> cases = {
      {"1024x768", 1024, 768, ""},
      {"800X600", 800, 600, ""},
      {"200x10000", 200, 10000, ""},
      {"199x600", 0, 0, R"(--size 는 WxH(200~10000): "199x600")"},
      {"800x10001", 0, 0, R"(--size 는 WxH(200~10000): "800x10001")"},
      {"800", 0, 0, R"(--size 는 WxH: "800")"},
      {"", 0, 0, R"(--size 는 WxH: "")"},
      {"x600", 0, 0, R"(--size 는 WxH(200~10000): "x600")"},
      {"800x600x2", 0, 0, R"(--size 는 WxH(200~10000): "800x600x2")"},
      {"-800x600", 0, 0, R"(--size 는 WxH(200~10000): "-800x600")"},
      {"99999999999999999999x600", 0, 0,
       R"(--size 는 WxH(200~10000): "99999999999999999999x600")"},
      {" 800x600", 0, 0, R"(--size 는 WxH(200~10000): " 800x600")"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.size);
    auto got = parseSize(tc.size);
    if (tc.w == 0) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), tc.message);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->w, tc.w);
      EXPECT_EQ(got->h, tc.h);
    }
  }
}

TEST(Startup, ToolSelectionAndMode) {
  auto cfg = [](std::vector<std::string> args) { return *parseCommandLine(args); };
  EXPECT_EQ(selectTool(cfg({"--self-test", "--render-icon=/i.png", "--compare"})), Tool::renderIcon);
  EXPECT_EQ(selectTool(cfg({"--self-test", "--compare", "--make-fixture=/f"})), Tool::compare);
  EXPECT_EQ(selectTool(cfg({"--self-test", "--make-fixture=/f"})), Tool::makeFixture);
  EXPECT_EQ(selectTool(cfg({"--perm-helper-selftest", "--self-test"})), Tool::selfTest);
  EXPECT_EQ(selectTool(cfg({"--perm-helper-selftest"})), Tool::permHelperSelfTest);
  EXPECT_EQ(selectTool(cfg({"--mock"})), Tool::none);

  for (auto args : std::vector<std::vector<std::string>>{
           {"--ui-self-test"}, {"--screenshot=all"}, {"--mock"}, {"--snapshot=/s.png"}})
    EXPECT_TRUE(wantsTestMode(cfg(args))) << args[0];
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"--root=/tmp/x"}, {"--web-dir=/w"}, {"--screenshot="}, {"--real-mouse"}})
    EXPECT_FALSE(wantsTestMode(cfg(args)));
}

TEST(Startup, WindowOptions) {
  auto c = *parseCommandLine(std::vector<std::string>{"--size=800X600", "--no-activate", "--mock",
                                                      "--appearance=both", "--screenshot=all"});
  auto o = windowOptions(c, true);
  EXPECT_EQ(o.width, 800);
  EXPECT_EQ(o.height, 600);
  EXPECT_FALSE(o.activate);
  EXPECT_EQ(o.url, "app://local/index.html?mock=1");
  EXPECT_EQ(o.appearance, "");  // "both" is the screenshot tool's, not the window's
  EXPECT_TRUE(o.testMode);

  auto d = windowOptions(cliConfig{}, false);
  EXPECT_EQ(d.width, 1024);
  EXPECT_EQ(d.height, 768);
  EXPECT_TRUE(d.activate);
  EXPECT_EQ(d.url, "app://local/index.html");
  EXPECT_FALSE(d.testMode);

  cliConfig dark;
  dark.appearance = "dark";
  EXPECT_EQ(windowOptions(dark, false).appearance, "dark");
}

TEST(Startup, StartLocation) {
  struct Case {
    std::optional<std::string> path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "vl:home"},
      {"/abs/./x//y/", "/abs/x/y"},
      {"rel", "/w/d/rel"},
      {"a/../b/./c/", "/w/d/b/c"},
      {"..", "/w"},
      {"../../../..", "/"},
      {"", "/w/d"},
      {"없는 폴더", "/w/d/없는 폴더"},
  };
  for (const auto& tc : cases) {
    cliConfig c;
    c.startPath = tc.path;
    auto got = startLocation(c, "/w/d");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, tc.want) << tc.path.value_or("<none>");
  }
}

TEST(Startup, DiagnosticIsOneLine) {
  ::testing::internal::CaptureStderr();
  printDiag("첫 줄\n둘째 줄");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vostrel: 첫 줄 둘째 줄\n");
}

// ---- marked temporary folders --------------------------------------------------------

TEST_F(StartupRun, MarkedTempRootCreatedAndRemoved) {
  mode_t old = ::umask(077);  // the marker's mode must not depend on the umask
  auto root = createMarkedTempRoot("vostrel-mock-");
  ::umask(old);
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_TRUE(root->starts_with(dir + "/vostrel-mock-")) << *root;
  EXPECT_TRUE(isStrictTempSub(*root));

  const std::string marker = *root + "/.vostrel-fixture";
  struct stat st {};
  ASSERT_EQ(::lstat(marker.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(readFile(marker), std::string("vostrel fixture\n", 16));

  auto second = createMarkedTempRoot("vostrel-mock-");
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *root);

  // A tree with everything a fixture holds, including a folder nobody may
  // enter and links that lead out of it: only the tree itself goes.
  const std::string victim = markedDir("victim");
  writeFile(victim + "/keep.txt", "keep");
  fs::create_directories(*root + "/a/b/c");
  writeFile(*root + "/a/b/c/f.txt", "x");
  fs::create_directory_symlink(victim, *root + "/a/out-dir");
  fs::create_symlink(victim + "/keep.txt", *root + "/a/out-file");
  fs::create_symlink(*root + "/missing", *root + "/dangling");
  fs::create_directories(*root + "/locked/inner");
  writeFile(*root + "/locked/inner/f", "x");
  ::chmod((*root + "/locked/inner").c_str(), 0);
  ::chmod((*root + "/locked").c_str(), 0);

  EXPECT_EQ(removeFixture(*root), std::nullopt);
  EXPECT_FALSE(exists(*root));
  EXPECT_EQ(readFile(victim + "/keep.txt"), "keep");
  EXPECT_TRUE(exists(victim + "/.vostrel-fixture"));

  // Reached through a link, the resolved folder is the one removed.
  fs::create_directory_symlink(*second, p("to-second"));
  EXPECT_EQ(removeFixture(p("to-second")), std::nullopt);
  EXPECT_FALSE(exists(*second));
}

TEST_F(StartupRun, RemoveFixtureRefusals) {
  // /var/tmp is not one of the temporary folders the test roots must lie in
  // (TMPDIR and /tmp); the working folder may well be under /tmp.
  char outsideTmpl[] = "/var/tmp/vl-startup-outside-XXXXXX";
  ASSERT_NE(::mkdtemp(outsideTmpl), nullptr);
  const std::string outside = fs::canonical(outsideTmpl).string();
  ASSERT_EQ(writeFixtureMarker(outside), std::nullopt);
  ASSERT_FALSE(isStrictTempSub(outside)) << "the test needs a working folder outside the temporary ones";

  const std::string plain = mkdir("plain");
  writeFile(plain + "/f", "x");
  const std::string markerDir = mkdir("marker-is-dir");
  fs::create_directory(markerDir + "/.vostrel-fixture");
  const std::string markerLink = mkdir("marker-is-link");
  const std::string real = markedDir("real");
  fs::create_symlink(real + "/.vostrel-fixture", markerLink + "/.vostrel-fixture");
  const std::string file = p("file");
  writeFile(file, "x");

  struct Case {
    std::string path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {outside, "removeFixture: 임시 디렉터리의 하위가 아니다: " + outside},
      {dir, "removeFixture: 임시 디렉터리의 하위가 아니다: " + dir},
      {"/tmp", "removeFixture: 임시 디렉터리의 하위가 아니다: " + fs::canonical("/tmp").string()},
      {plain, "removeFixture: 표식이 없다: " + plain},
      {markerDir, "removeFixture: 표식이 없다: " + markerDir},
      {markerLink, "removeFixture: 표식이 없다: " + markerLink},
      {file, "removeFixture: 표식이 없다: " + file},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(removeFixture(tc.path), tc.want);
    EXPECT_TRUE(exists(tc.path)) << tc.path;
  }
  EXPECT_TRUE(exists(plain + "/f"));
  EXPECT_TRUE(exists(real + "/.vostrel-fixture"));

  auto missing = removeFixture(p("nope"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(missing->find("no such file or directory"), std::string::npos) << *missing;

  fs::remove_all(outside);
}

TEST_F(StartupRun, RemoveFixtureLeavesMountsAlone) {
  const std::string root = markedDir("fx");
  const std::string mnt = mkdir("fx/mnt");
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount here: " << errnoText(errno);
  writeFile(mnt + "/precious", "x");
  auto err = removeFixture(root);
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->find(mnt), std::string::npos) << *err;
  EXPECT_TRUE(exists(mnt + "/precious"));
  // Stopped part-way, the marker stays so that the removal can be repeated.
  EXPECT_TRUE(exists(root + "/.vostrel-fixture"));
  ASSERT_EQ(::umount(mnt.c_str()), 0);
  EXPECT_EQ(removeFixture(root), std::nullopt);
  EXPECT_FALSE(exists(root));
}

TEST_F(StartupRun, CheckTestRoot) {
  const std::string ok = markedDir("ok");
  const std::string plain = mkdir("plain");
  const std::string markerDir = mkdir("marker-is-dir");
  fs::create_directory(markerDir + "/.vostrel-fixture");
  const std::string markerLink = mkdir("marker-is-link");
  fs::create_symlink(ok + "/.vostrel-fixture", markerLink + "/.vostrel-fixture");
  const std::string file = p("file");
  writeFile(file, "x");
  fs::create_directory_symlink(ok, p("link-to-ok"));

  struct Case {
    std::string arg;
    std::string root;     // the resolved root on success
    std::string message;  // on failure
  };
  const std::vector<Case> cases = {
      {ok, ok, ""},
      {ok + "/", ok, ""},
      {p("link-to-ok"), ok, ""},
      {p("plain/../ok"), ok, ""},
      {"/", "", "--root 는 임시 디렉터리의 하위여야 한다: /"},
      {dir, "", "--root 는 임시 디렉터리의 하위여야 한다: " + dir},
      {plain, "", "--root 에 표식 .vostrel-fixture 가 없다: " + plain},
      {markerDir, "", "--root 에 표식 .vostrel-fixture 가 없다: " + markerDir},
      {markerLink, "", "--root 에 표식 .vostrel-fixture 가 없다: " + markerLink},
      {file, "", "--root 가 폴더가 아니다: " + file},
      {p("nope"), "", "stat " + p("nope") + ": no such file or directory"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.arg);
    auto got = checkTestRoot(tc.arg);
    if (tc.root.empty()) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error(), tc.message);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, tc.root);
    }
  }
}

// ---- the App: start hooks and shutdown ---------------------------------------------

TEST(Startup, HooksInOrderClosersInReverse) {
  std::vector<std::string> events;
  auto hook = [&](std::string name, bool fail = false) -> StartHook {
    return [&events, name, fail](App& app) -> std::optional<std::string> {
      events.push_back("start " + name);
      app.addCloser([&events, name] { events.push_back("close " + name); });
      if (fail) return name + " 실패";
      return std::nullopt;
    };
  };

  {
    App app;
    EXPECT_EQ(app.startWith({hook("a"), nullptr, hook("b"), hook("c")}), std::nullopt);
    EXPECT_EQ(app.startWith({hook("again")}), "시작: 이미 시작한 App 이다");
    app.close();
    EXPECT_EQ(events, (std::vector<std::string>{"start a", "start b", "start c", "close c",
                                                "close b", "close a"}));
    events.clear();
    app.close();  // the steps ran once; a second close finds none
    EXPECT_TRUE(events.empty());
  }

  {
    App app;
    auto thrower = [](App&) -> std::optional<std::string> { throw std::runtime_error("터짐"); };
    EXPECT_EQ(app.startWith({hook("a"), hook("b", true), hook("c")}), "시작: b 실패");
    // The failed start closed the App: the steps registered so far ran.
    EXPECT_EQ(events, (std::vector<std::string>{"start a", "start b", "close b", "close a"}));
    events.clear();
    App other;
    EXPECT_EQ(other.startWith({thrower}), "시작: 터짐");
  }

  {
    // A failing step does not keep the earlier-registered ones from running.
    App app;
    app.addCloser([&] { events.push_back("first"); });
    app.addCloser([] { throw std::runtime_error("정리 실패"); });
    app.addCloser([&] { events.push_back("last"); });
    ::testing::internal::CaptureStderr();
    app.close();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(events, (std::vector<std::string>{"last", "first"}));
    EXPECT_NE(err.find("[vostrel]"), std::string::npos);
  }
}

TEST(Startup, RegisteredHooksRunInSlotOrder) {
  // The units fill their slots in whatever order the program initialises
  // them; start runs them in slot order all the same.
  const std::vector<StartHook> saved = startHooks();
  std::vector<int> order;
  for (int slot = static_cast<int>(HookSlot::count) - 1; slot >= 0; --slot)
    setStartHook(static_cast<HookSlot>(slot), [&order, slot](App&) -> std::optional<std::string> {
      order.push_back(slot);
      return std::nullopt;
    });
  App app;
  auto err = app.start();
  for (std::size_t i = 0; i < saved.size(); ++i) setStartHook(static_cast<HookSlot>(i), saved[i]);
  EXPECT_EQ(err, std::nullopt);
  std::vector<int> want;
  for (int slot = 0; slot < static_cast<int>(HookSlot::count); ++slot) want.push_back(slot);
  EXPECT_EQ(order, want);
}

// ---- building the App ---------------------------------------------------------------------

TEST_F(StartupRun, TestModeAppHasFreshFoldersRemovedAtClose) {
  HostProbe probe;
  auto c = *parseCommandLine(std::vector<std::string>{"--mock"});
  auto built = buildApp(c, probePlatform(probe, dir), false);
  ASSERT_TRUE(built.has_value()) << built.error();
  App& app = **built;
  EXPECT_TRUE(app.TestMode);
  EXPECT_TRUE(app.EnableTestCmds);
  EXPECT_FALSE(app.OpenReal);
  EXPECT_EQ(app.Jail, app.Home);
  EXPECT_TRUE(app.Jail.starts_with(dir + "/vostrel-mock-")) << app.Jail;
  EXPECT_TRUE(app.DataDir.starts_with(dir + "/vostrel-data-")) << app.DataDir;
  EXPECT_TRUE(exists(app.Jail + "/.vostrel-fixture"));
  EXPECT_TRUE(exists(app.DataDir + "/.vostrel-fixture"));
  std::vector<std::string> inData;
  for (const auto& e : fs::directory_iterator(app.DataDir)) inData.push_back(e.path().filename());
  EXPECT_EQ(inData, std::vector<std::string>{".vostrel-fixture"});
  auto* fake = fakeOf(app.native);
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->Bound, app.Jail);
  auto perm = fake->Perm();
  EXPECT_EQ(perm.FullDisk, "missing");
  EXPECT_EQ(perm.BundlePath, "/Applications/Vostrel.app");
  EXPECT_EQ(perm.ParentPID, 1);
  EXPECT_EQ(app.StartLoc, "vl:home");

  // A second test App gets folders of its own.
  auto again = buildApp(c, probePlatform(probe, dir), false);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE((*again)->DataDir, app.DataDir);
  EXPECT_NE((*again)->Jail, app.Jail);
  (*again)->close();

  app.close();
  EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

// A test restarts on the same data folder by naming it; it may never be a
// folder outside the temporary ones, where a user's real one could be.
TEST_F(StartupRun, TestModeDataDirOnlyInsideATemporaryFolder) {
  HostProbe probe;
  writeFile(p("plain-file"));
  struct Case {
    std::string arg;
    std::string dataDir;  // empty: refused with `error`
    std::string error;
  };
  const Case cases[] = {
      {p("data"), p("data"), ""},
      {p("data/../data/"), p("data"), ""},
      {dir, "", "시험 모드의 --data-dir 는 임시 디렉터리의 하위여야 한다: " + dir},
      {"/var/lib/vl-no-such-data", "",
       "시험 모드의 --data-dir 는 임시 디렉터리의 하위여야 한다: /var/lib/vl-no-such-data"},
      {p("plain-file"), "", "--data-dir 가 폴더가 아니다: " + p("plain-file")},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.arg);
    auto c = *parseCommandLine(std::vector<std::string>{"--mock", "--data-dir", tc.arg});
    auto built = buildApp(c, probePlatform(probe, dir), false);
    if (tc.dataDir.empty()) {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error(), tc.error);
      continue;
    }
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ((*built)->DataDir, tc.dataDir);
    writeFile(tc.dataDir + "/kept");
    (*built)->close();
    // The test's own folder outlives the run; the temporary root does not.
    EXPECT_TRUE(exists(tc.dataDir + "/kept"));
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
  }
  EXPECT_FALSE(exists("/var/lib/vl-no-such-data"));
}

// A page test may hold or fail a job through the fault set given on the
// command line; a normal run refuses the option.
TEST_F(StartupRun, FaultsOnlyInTestModeAndOnlyWellFormed) {
  HostProbe probe;
  struct Case {
    std::vector<std::string> args;
    std::string pause;  // the fault set's pause when built
    std::string error;  // the start's error when refused
  };
  const Case cases[] = {
      {{"--mock", "--faults", R"({"PauseBeforeItem":"b.txt"})"}, "b.txt", ""},
      {{"--mock", "--faults", "{"}, "", "--faults: JSON 이 아니다"},
      {{"--mock", "--faults", R"({"NoSuchFault":1})"}, "", "--faults: "},
      {{"--faults", R"({"PauseBeforeItem":"b.txt"})"}, "", "--faults 는 시험 모드에서만 쓴다"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.args.back());
    auto built = buildApp(*parseCommandLine(tc.args), probePlatform(probe, dir), false);
    if (!tc.error.empty()) {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error().rfind(tc.error, 0), 0u) << built.error();
      continue;
    }
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ(faultsOf(**built)->config().PauseBeforeItem, tc.pause);
    (*built)->close();
  }
  EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

TEST_F(StartupRun, GivenTestRootIsKeptAtClose) {
  HostProbe probe;
  const std::string root = markedDir("root");
  auto c = *parseCommandLine(std::vector<std::string>{"--ui-self-test", "--root", p("root/"),
                                                      "--web-dir", "web", "--out", "/o"});
  auto built = buildApp(c, probePlatform(probe, dir), false);
  ASSERT_TRUE(built.has_value()) << built.error();
  App& app = **built;
  EXPECT_EQ(app.Jail, root);
  EXPECT_EQ(app.Home, root);
  EXPECT_EQ(app.WebDir, fs::current_path().string() + "/web");
  EXPECT_EQ(app.OutDir, "/o");
  app.close();
  EXPECT_TRUE(exists(root + "/.vostrel-fixture"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(StartupRun, FailedBuildLeavesNothingBehind) {
  // Without real desktop services a real trash cannot be had; the folders
  // made before that step must go again.
  auto c = *parseCommandLine(std::vector<std::string>{"--mock", "--native-trash"});
  auto built = buildApp(c, Platform{}, false);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "--native-trash·--open-real·--real-clipboard: 이 빌드에는 실제 데스크톱 서비스가 없다");
  EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

TEST_F(StartupRun, MixedNativeForRealTrash) {
  HostProbe probe;
  auto c = *parseCommandLine(std::vector<std::string>{"--mock", "--open-real"});
  auto built = buildApp(c, probePlatform(probe, dir), false);
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_TRUE((*built)->OpenReal);
  EXPECT_NE(dynamic_cast<mixedNative*>((*built)->native.get()), nullptr);
  (*built)->close();
}

TEST_F(StartupRun, NormalModeFolders) {
  HostProbe probe;
  const std::string home = mkdir("home");
  const std::string xdg = mkdir("xdg");
  ScopedEnv h("HOME", (home + "/").c_str());

  struct Case {
    const char* xdgConfig;  // null: unset
    std::vector<std::string> args;
    std::string dataDir;
  };
  const std::vector<Case> cases = {
      {nullptr, {}, home + "/.config/vostrel"},
      {xdg.c_str(), {}, xdg + "/vostrel"},
      {"relative/xdg", {}, home + "/.config/vostrel"},
      {xdg.c_str(), {"--data-dir", "/d//x/"}, "/d/x"},
      {nullptr, {"--data-dir", "rel"}, fs::current_path().string() + "/rel"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.dataDir);
    ScopedEnv x("XDG_CONFIG_HOME", tc.xdgConfig);
    auto built = buildApp(*parseCommandLine(tc.args), probePlatform(probe, dir), false);
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_FALSE((*built)->TestMode);
    EXPECT_FALSE((*built)->EnableTestCmds);
    EXPECT_EQ((*built)->Home, home);
    EXPECT_EQ((*built)->DataDir, tc.dataDir);
    EXPECT_EQ((*built)->Jail, "");
  }

  // A jail in normal mode: resolved, and it must be an existing folder.
  fs::create_directory_symlink(xdg, p("jail-link"));
  auto jailed = buildApp(*parseCommandLine(std::vector<std::string>{"--root", p("jail-link")}),
                         probePlatform(probe, dir), false);
  ASSERT_TRUE(jailed.has_value()) << jailed.error();
  EXPECT_EQ((*jailed)->Jail, xdg);
  writeFile(p("file"));
  for (const auto& bad : {p("file"), p("nope/deeper")}) {
    auto refused = buildApp(*parseCommandLine(std::vector<std::string>{"--root", bad}),
                            probePlatform(probe, dir), false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "--root 가 폴더가 아니다: " + bad);
  }
}

TEST_F(StartupRun, RelativeStartPathIsAbsoluteAndClean) {
  HostProbe probe;
  auto c = *parseCommandLine(std::vector<std::string>{"--mock", "sub/../없는/./폴더/"});
  auto built = buildApp(c, probePlatform(probe, dir), false);
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ((*built)->StartLoc, fs::current_path().string() + "/없는/폴더");
  (*built)->close();
}

// ---- the whole program -----------------------------------------------------------------------

TEST_F(StartupRun, ProgramMessagesAndExitCodes) {
  const std::string root = markedDir("root");
  const std::string plain = mkdir("plain");
  const std::string data = mkdir("data");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;  // empty: no diagnostic
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, 2, "알 수 없는 옵션: --bogus"},
      {{"--root"}, 2, "--root 에 값이 필요하다"},
      {{"--scale", "two"}, 2, R"(--scale 의 값이 정수가 아니다: "two")"},
      {{"--mock=yes"}, 2, R"(--mock 의 값이 참/거짓이 아니다: "yes")"},
      {{"---mock"}, 2, R"(옵션 형식이 잘못되었다: "---mock")"},
      {{"-psn"}, 2, "알 수 없는 옵션: --psn"},
      {{"/a", "/b"}, 2, "경로는 하나만 받는다"},
      {{"/a", "--mock", "--", "/b"}, 2, "경로는 하나만 받는다"},
      {{"--scale=3"}, 2, "--scale 은 1 또는 2"},
      {{"--scale", "0"}, 2, "--scale 은 1 또는 2"},
      {{"--size", "800"}, 2, R"(--size 는 WxH: "800")"},
      {{"--size=199x600"}, 2, R"(--size 는 WxH(200~10000): "199x600")"},
      {{"--appearance=Dark"}, 2, "--appearance 는 light | dark"},
      {{"--appearance=both"}, 2, "--appearance both 는 --screenshot 에서만 쓴다"},
      {{"--web-dir=/w", "--data-dir", "@data"}, 2,
       "--web-dir·--run-js 는 개발 모드(--mock·--snapshot)에서만 쓴다"},
      {{"--run-js=/s.js", "--data-dir", "@data"}, 2,
       "--web-dir·--run-js 는 개발 모드(--mock·--snapshot)에서만 쓴다"},
      {{"--root=@plain/nope", "--data-dir", "@data"}, 2, "--root 가 폴더가 아니다: @plain/nope"},
      {{"--mock", "--run-js=/s.js"}, 2, "--run-js 는 --snapshot 과 함께 쓴다"},
      {{"--ui-self-test"}, 2, "--ui-self-test·--screenshot 은 표식이 있는 --root 가 필요하다"},
      {{"--screenshot=all"}, 2, "--ui-self-test·--screenshot 은 표식이 있는 --root 가 필요하다"},
      {{"--ui-self-test", "--root=/"}, 2, "--root 는 임시 디렉터리의 하위여야 한다: /"},
      {{"--ui-self-test", "--root", "@plain"}, 2,
       "--root 에 표식 .vostrel-fixture 가 없다: @plain"},
      {{"--ui-self-test", "--root", "@root"}, 2, "이 빌드에는 UI 시나리오 실행기가 없다"},
      {{"--screenshot=all", "--appearance=both", "--root=@root"}, 2,
       "이 빌드에는 장면 스크린숏 도구가 없다"},
      {{"--snapshot=@plain/shot.png"}, 2, "이 빌드에는 스냅숏 실행기가 없다"},
      {{"--self-test", "--render-icon=/i.png"}, 2, "이 빌드에는 앱 아이콘 렌더러가 없다"},
      {{"--compare", "--shots=/s", "--refs=/r"}, 2, "이 빌드에는 스크린숏 비교 도구가 없다"},
      {{"--self-test"}, 2, "이 빌드에는 자체 검사가 없다"},
      {{"--perm-helper-selftest"}, 2, "이 플랫폼에는 권한 도우미 창이 없다"},
      {{"--make-fixture=@plain/bad"}, 2, "픽스처를 만들 수 없다: @plain/bad"},
      {{"--make-fixture", "@plain/good", "--large"}, 0, ""},
      {{"--mock"}, 0, ""},
      {{"-psn_0_12345", "--mock", "-psn_9"}, 0, ""},
      {{"--mock", "--real-mouse", "@plain/start", "--size=800X600"}, 0, ""},
      {{"--data-dir", "@data", "--appearance=light", "--no-activate"}, 0, ""},
  };
  for (const auto& tc : cases) {
    std::vector<std::string> args;
    for (const auto& a : tc.args)
      args.push_back(replaceAll(replaceAll(replaceAll(a, "@root", root), "@plain", plain), "@data", data));
    SCOPED_TRACE(::testing::PrintToString(args));
    HostProbe probe;
    auto r = run(args, probePlatform(probe, dir));
    EXPECT_EQ(r.code, tc.code);
    if (tc.message.empty()) {
      EXPECT_TRUE(r.diags.empty()) << ::testing::PrintToString(r.diags);
    } else {
      std::string want = replaceAll(replaceAll(tc.message, "@root", root), "@plain", plain);
      EXPECT_EQ(r.diags, std::vector<std::string>{want});
    }
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
  }
}

namespace {

struct Ran {
  int code = -1;
  std::string out;
};

// Runs a built program with the arguments (no shell quoting needed) and
// collects its standard output; standard error is dropped.
Ran runBinary(const std::string& bin, const std::string& args) {
  Ran r;
  FILE* f = ::popen((bin + " " + args + " 2>/dev/null").c_str(), "r");
  if (!f) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  int status = ::pclose(f);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

TEST(Startup, HelpPrintsTheUsageAndSucceeds) {
  // Asking for help wins over whatever else the line holds, even flags that
  // would fail.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--scale=9", "-help", "--bogus"}, {"/start", "--h"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto c = parseCommandLine(args);
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_TRUE(c->help);
  }

  Ran prog = runBinary(VL_VOSTREL_BIN, "--help");
  EXPECT_EQ(prog.code, 0);
  auto lineOf = [&](std::string_view flag) {
    std::istringstream in(prog.out);
    for (std::string l; std::getline(in, l);)
      if (l.starts_with(flag) && l.size() > flag.size() && (l[flag.size()] == ' ' || l[flag.size()] == '['))
        return l;
    return std::string();
  };
  for (const auto& o : optionTable()) {
    const std::string line = lineOf(fmt::format("  --{}", o.name));
    ASSERT_FALSE(line.empty()) << o.name << " missing from:\n" << prog.out;
    EXPECT_NE(line.find(o.help), std::string::npos) << line;
    EXPECT_NE(line.find(o.defaultText.empty() ? "기본값 없음" : fmt::format("기본값 {}", o.defaultText)),
              std::string::npos)
        << line;
    if (o.kind != OptKind::boolean) {
      EXPECT_NE(line.find("<"), std::string::npos) << line;
    }
  }
  EXPECT_NE(prog.out.find("[경로]"), std::string::npos);
  EXPECT_NE(prog.out.find("bash scripts/run.sh"), std::string::npos);
  EXPECT_NE(prog.out.find("bash scripts/test.sh"), std::string::npos);

  Ran bridge = runBinary(VL_BRIDGE_BIN, "--help");
  EXPECT_EQ(bridge.code, 0);
  EXPECT_NE(bridge.out.find("vostrel-bridge protocol"), std::string::npos) << bridge.out;
}

TEST_F(StartupRun, ProgramWithoutWindowHost) {
  auto r = run({"--mock"}, Platform{});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.diags, std::vector<std::string>{"이 빌드에서는 창을 띄울 수 없다"});
  EXPECT_TRUE(leftovers().empty());
  r = run({"--make-fixture=/x"}, Platform{});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.diags, std::vector<std::string>{"이 빌드에는 픽스처 생성기가 없다"});
}

TEST_F(StartupRun, ProgramRunsWindowAndCleansUp) {
  HostProbe probe;
  auto r = run({"--mock", "sub/../start"}, probePlatform(probe, dir));
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.diags.empty());
  ASSERT_TRUE(probe.attached);
  ASSERT_TRUE(probe.ran);
  EXPECT_TRUE(probe.testMode);
  EXPECT_FALSE(probe.recordClose);
  EXPECT_EQ(probe.primary, 1u);
  EXPECT_EQ(probe.startLoc, fs::current_path().string() + "/start");
  EXPECT_EQ(probe.opts.url, "app://local/index.html?mock=1");
  EXPECT_TRUE(probe.opts.testMode);
  // Both temporary folders existed while the loop ran and are gone now.
  EXPECT_TRUE(probe.jail.starts_with(dir + "/vostrel-mock-"));
  EXPECT_TRUE(probe.dataDir.starts_with(dir + "/vostrel-data-"));
  EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

TEST_F(StartupRun, AfterStartRunners) {
  const std::string root = markedDir("root");
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false, finished = false;
    std::string snapshot, runJS;
    int64_t waitMs = 0;
  };

  // The snapshot runner gets its files; the host's loop ends with the code
  // the runner reports, and start-up waits for the runner before the App
  // goes away.
  {
    Seen seen;
    HostProbe probe;
    probe.loop = [&](App&) {
      std::unique_lock lk(seen.mu);
      seen.cv.wait(lk, [&] { return seen.started; });
      return 5;
    };
    Platform p = probePlatform(probe, dir);
    p.runSnapshot = [&](std::stop_token stop, App& app, WindowHost&, const cliConfig& c) {
      {
        std::lock_guard lk(seen.mu);
        seen.started = true;
        seen.snapshot = c.snapshot;
        seen.runJS = c.runJS;
        seen.waitMs = c.waitMs;
        EXPECT_TRUE(app.TestMode);
      }
      seen.cv.notify_all();
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lk(m);
      cv.wait(lk, stop, [] { return false; });
      std::lock_guard g(seen.mu);
      seen.finished = true;
    };
    auto r = run({"--snapshot", root + "/shots/a.png", "--run-js=" + root + "/a.js", "--wait-ms=50"}, p);
    EXPECT_EQ(r.code, 5);
    EXPECT_TRUE(r.diags.empty()) << ::testing::PrintToString(r.diags);
    EXPECT_TRUE(seen.finished);
    EXPECT_EQ(seen.snapshot, root + "/shots/a.png");
    EXPECT_EQ(seen.runJS, root + "/a.js");
    EXPECT_EQ(seen.waitMs, 50);
    EXPECT_EQ(probe.outDir, root + "/shots");
    EXPECT_FALSE(probe.recordClose);
    EXPECT_TRUE(leftovers().empty());
  }

  // The UI test runner: window-close requests are recorded from the start.
  {
    HostProbe probe;
    bool called = false;
    Platform p = probePlatform(probe, dir);
    p.runUITest = [&](std::stop_token, App& app, WindowHost&, const cliConfig&) {
      called = true;
      EXPECT_TRUE(app.RecordClose);
    };
    auto r = run({"--ui-self-test", "--root", root}, p);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(called);
    EXPECT_TRUE(probe.recordClose);
    EXPECT_EQ(probe.jail, root);
    EXPECT_TRUE(exists(root + "/.vostrel-fixture"));
  }
}
