/*
 * Unit tests for the start-up pieces that run without a window: the command-line parser and its
 * option table, size parsing, tool choice and test-mode detection, window options and the start
 * location, the one-line diagnostic, the marked temporary folders and their guarded removal, and
 * the App's start hooks and closers. Tests on the StartupRun fixture work inside its folder dir
 * through the helpers p, mkdir and markedDir, while the plain Startup tests need no folder. Two
 * tests change process-wide state, the umask and the global start hooks, and put it back before
 * their checks.
 */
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
#include "tests/core/startup_testutil.hpp"

using namespace vl;
using namespace vl::testutil;
namespace fs = std::filesystem;

// ---- the command line ---------------------------------------------------------------

TEST(Startup, ParsedConfig) {
  // Each case starts from a default cliConfig, lets expect set the fields the arguments should
  // change, and compares the whole config, so a field the parser sets by mistake fails the case.
  struct Case {
    std::vector<std::string> args;
    std::function<void(cliConfig&)> expect;  // applied to the defaults
  };
  // One or two dashes both work, and a value comes after = or as the next argument, even when it
  // looks like an option. An empty --root= keeps the default, and a repeated option keeps its last
  // value. After -- every word is a path, and any argument starting with -psn_ is removed before
  // parsing.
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
    // expect turns the default config into the one these arguments should produce.
    tc.expect(want);
    EXPECT_TRUE(*got == want);
  }
}

TEST(Startup, OptionTableMatchesConfig) {
  auto table = optionTable();
  // The table holds 28 options, so adding one changes this count.
  EXPECT_EQ(table.size(), 28u);
  // Every default written out in the table is the config's own default.
  std::vector<std::string> defaults;
  // Feeding every default back as --name=default must give the default config. An empty default,
  // as in --root=, leaves its field unchanged.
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
    // A value valid for each kind: true for booleans, 7 for integers, v for strings. Each must
    // move the config off the default and away from every earlier single-option config, so no two
    // options share a field.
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
  // Width and height must each lie in 200..10000, with x or X between them. Text with no x at all
  // gets the short message. Otherwise a missing number, an out-of-range value, an extra x, a sign,
  // an overflowing number or a leading space all get the message with the range.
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
    // A width of 0 marks a case that must be refused with the exact message.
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
  // With several tools asked for, render-icon wins over compare, compare over make-fixture,
  // make-fixture over self-test, and self-test over the permission helper's self-test. No tool
  // flag gives none.
  EXPECT_EQ(selectTool(cfg({"--self-test", "--render-icon=/i.png", "--compare"})), Tool::renderIcon);
  EXPECT_EQ(selectTool(cfg({"--self-test", "--compare", "--make-fixture=/f"})), Tool::compare);
  EXPECT_EQ(selectTool(cfg({"--self-test", "--make-fixture=/f"})), Tool::makeFixture);
  EXPECT_EQ(selectTool(cfg({"--perm-helper-selftest", "--self-test"})), Tool::selfTest);
  EXPECT_EQ(selectTool(cfg({"--perm-helper-selftest"})), Tool::permHelperSelfTest);
  EXPECT_EQ(selectTool(cfg({"--mock"})), Tool::none);

  // Test mode comes from --ui-self-test, a non-empty --screenshot, --mock or --snapshot. An empty
  // --screenshot, a root, a web dir or --real-mouse alone do not turn it on.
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
  // The uppercase X in the size is accepted, and --no-activate clears activate. With --mock and
  // the test-mode flag set, the URL gets mock=1.
  auto o = windowOptions(c, true);
  EXPECT_EQ(o.width, 800);
  EXPECT_EQ(o.height, 600);
  EXPECT_FALSE(o.activate);
  EXPECT_EQ(o.url, "app://local/index.html?mock=1");
  EXPECT_EQ(o.appearance, "");  // "both" is the screenshot tool's, not the window's
  EXPECT_TRUE(o.testMode);

  // Defaults: a 1024 by 768 window that is activated, the plain page URL and no test mode.
  auto d = windowOptions(cliConfig{}, false);
  EXPECT_EQ(d.width, 1024);
  EXPECT_EQ(d.height, 768);
  EXPECT_TRUE(d.activate);
  EXPECT_EQ(d.url, "app://local/index.html");
  EXPECT_FALSE(d.testMode);

  cliConfig dark;
  dark.appearance = "dark";
  // A single appearance such as dark passes through to the window unchanged.
  EXPECT_EQ(windowOptions(dark, false).appearance, "dark");
}

TEST(Startup, StartLocation) {
  struct Case {
    std::optional<std::string> path;
    std::string want;
  };
  // Absolute paths are cleaned, and relative ones are joined to the working folder /w/d and
  // cleaned. Dot-dot may climb above it but stops at /, so four of them give /. An empty path is
  // the working folder itself, and no path gives vl:home. The folder need not exist.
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
  // printDiag puts the program name and a colon in front and turns the newline into a space, so
  // each diagnostic is one line on stderr.
  printDiag("첫 줄\n둘째 줄");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vostrel: 첫 줄 둘째 줄\n");
}

// ---- marked temporary folders --------------------------------------------------------

TEST_F(StartupRun, MarkedTempRootCreatedAndRemoved) {
  // Under umask 077, a mode left to the umask would come out 0600, while the check below wants
  // 0644.
  mode_t old = ::umask(077);  // the marker's mode must not depend on the umask
  auto root = createMarkedTempRoot("vostrel-mock-");
  ::umask(old);
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_TRUE(root->starts_with(dir + "/vostrel-mock-")) << *root;
  // isStrictTempSub: strictly below a temporary folder, not the temporary folder itself.
  EXPECT_TRUE(isStrictTempSub(*root));

  const std::string marker = *root + "/.vostrel-fixture";
  struct stat st {};
  ASSERT_EQ(::lstat(marker.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The marker is a regular file holding exactly these 16 bytes.
  EXPECT_EQ(readFile(marker), std::string("vostrel fixture\n", 16));

  auto second = createMarkedTempRoot("vostrel-mock-");
  ASSERT_TRUE(second.has_value());
  // Each call makes a new folder with a name of its own.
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

  // nullopt means success. The removal gets through the folders with mode 0 and leaves the
  // victim's file and marker alone.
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
  // mkdtemp fills in the XXXXXX in place. canonical resolves any link on the way, so the messages
  // compare exactly.
  ASSERT_NE(::mkdtemp(outsideTmpl), nullptr);
  const std::string outside = fs::canonical(outsideTmpl).string();
  // The outside folder is marked, so its refusal below comes from where it lies alone.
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
  // Where the folder lies is checked before the marker. dir, the fixture root itself, is refused
  // like the outside folder, and /tmp is reported by its resolved path. The marker must be a
  // regular file in the folder: a folder or a link with its name does not count, and neither does
  // a path that is a file.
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
    // A refused removal deletes nothing.
    EXPECT_TRUE(exists(tc.path)) << tc.path;
  }
  EXPECT_TRUE(exists(plain + "/f"));
  EXPECT_TRUE(exists(real + "/.vostrel-fixture"));

  // A missing path gives an error that carries the system's no-such-file text.
  auto missing = removeFixture(p("nope"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(missing->find("no such file or directory"), std::string::npos) << *missing;

  // The folder outside the temporary ones is not a fixture this test may remove with
  // removeFixture, so it goes by hand.
  fs::remove_all(outside);
}

TEST_F(StartupRun, RemoveFixtureLeavesMountsAlone) {
  const std::string root = markedDir("fx");
  const std::string mnt = mkdir("fx/mnt");
  // Mounting needs privilege, and without it the test is skipped.
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount here: " << errnoText(errno);
  writeFile(mnt + "/precious", "x");
  // Removal stops at the mount point. The error names it, and the files on the mounted filesystem
  // stay.
  auto err = removeFixture(root);
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->find(mnt), std::string::npos) << *err;
  EXPECT_TRUE(exists(mnt + "/precious"));
  // Stopped part-way, the marker stays so that the removal can be repeated.
  EXPECT_TRUE(exists(root + "/.vostrel-fixture"));
  ASSERT_EQ(::umount(mnt.c_str()), 0);
  // Once the filesystem is unmounted, the repeated removal finishes and the root is gone.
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
  // A root is resolved through links, dot-dot and trailing slashes to its canonical folder. It
  // must then lie strictly inside a temporary folder, be a folder and hold a regular-file marker.
  // A missing path reports the stat error.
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
      // On an unexpected success the streamed value shows which root was accepted.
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
  // Builds a hook that logs its start, registers a closer that logs its close, and fails when
  // asked. The closer is added before the failure is returned, so a failed hook's own close still
  // runs.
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
    // A null hook is skipped and start succeeds. A second startWith on the same App is refused.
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
    // A failure is reported with the start prefix and the hook's message. Hook c never runs, and
    // the closers of b and a run in reverse.
    EXPECT_EQ(app.startWith({hook("a"), hook("b", true), hook("c")}), "시작: b 실패");
    // The failed start closed the App: the steps registered so far ran.
    EXPECT_EQ(events, (std::vector<std::string>{"start a", "start b", "close b", "close a"}));
    events.clear();
    App other;
    // An exception from a hook becomes the same kind of error, with its what() text after the
    // prefix.
    EXPECT_EQ(other.startWith({thrower}), "시작: 터짐");
  }

  {
    // A failing step does not keep the earlier-registered ones from running.
    App app;
    // Closers run with the last added first. One that throws is reported on stderr, and the rest
    // still run.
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
  // The slots are filled from last to first, so running the hooks in the order they were set would
  // give the reverse.
  for (int slot = static_cast<int>(HookSlot::count) - 1; slot >= 0; --slot)
    setStartHook(static_cast<HookSlot>(slot), [&order, slot](App&) -> std::optional<std::string> {
      order.push_back(slot);
      return std::nullopt;
    });
  App app;
  // start runs the registered hooks, which here only log their slot.
  auto err = app.start();
  for (std::size_t i = 0; i < saved.size(); ++i) setStartHook(static_cast<HookSlot>(i), saved[i]);
  EXPECT_EQ(err, std::nullopt);
  std::vector<int> want;
  for (int slot = 0; slot < static_cast<int>(HookSlot::count); ++slot) want.push_back(slot);
  EXPECT_EQ(order, want);
}
