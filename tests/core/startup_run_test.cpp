// The start-up as a whole: the App built for each mode, the folders it makes
// and removes, and the programs' messages and exit codes.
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

// ---- building the App ---------------------------------------------------------------------

TEST_F(StartupRun, TestModeAppHasFreshFoldersRemovedAtClose) {
  // --mock alone turns on test mode, and buildApp then makes two new temporary folders under dir.
  // The jail doubles as home, each folder holds only the fixture marker, and the fake native layer
  // is bound to the jail.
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
  // The data folder must hold the marker and nothing else, so buildApp writes no other file into
  // it before the App runs.
  std::vector<std::string> inData;
  for (const auto& e : fs::directory_iterator(app.DataDir)) inData.push_back(e.path().filename());
  EXPECT_EQ(inData, std::vector<std::string>{".vostrel-fixture"});
  // fakeOf gives null unless the App's native layer is the fake one, so the ASSERT stops the test
  // before the pointer is used.
  auto* fake = fakeOf(app.native);
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->Bound, app.Jail);
  // The fake reports fixed permission values, and these checks pin all three of them.
  auto perm = fake->Perm();
  EXPECT_EQ(perm.FullDisk, "missing");
  EXPECT_EQ(perm.BundlePath, "/Applications/Vostrel.app");
  EXPECT_EQ(perm.ParentPID, 1);
  // With no start path on the command line, the start location is the home location vl:home.
  EXPECT_EQ(app.StartLoc, "vl:home");

  // A second test App gets folders of its own.
  auto again = buildApp(c, probePlatform(probe, dir), false);
  // The same config and platform are built a second time, and the new App's data folder and jail
  // differ from the first App's.
  ASSERT_TRUE(again.has_value());
  EXPECT_NE((*again)->DataDir, app.DataDir);
  EXPECT_NE((*again)->Jail, app.Jail);
  (*again)->close();

  // close removes both temporary folders. leftovers() must then be empty, showing that nothing
  // either App made stays behind.
  app.close();
  EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

// A test restarts on the same data folder by naming it; it may never be a
// folder outside the temporary ones, where a user's real one could be.
TEST_F(StartupRun, TestModeDataDirOnlyInsideATemporaryFolder) {
  HostProbe probe;
  // A regular file, used below to show that --data-dir must name a folder and not only a path
  // under a temporary folder.
  writeFile(p("plain-file"));
  struct Case {
    std::string arg;
    std::string dataDir;  // empty: refused with `error`
    std::string error;
  };
  // The second case shows that the path is normalised: the dot-dot, the repeated name and the
  // trailing slash drop out. dir itself is refused because it is not strictly below a temporary
  // folder, the /var/lib path lies outside one, and the plain file gets the not-a-folder message.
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
    // --mock is what puts the build in test mode, where --data-dir is checked against the
    // temporary folders.
    auto c = *parseCommandLine(std::vector<std::string>{"--mock", "--data-dir", tc.arg});
    auto built = buildApp(c, probePlatform(probe, dir), false);
    // An empty expected data folder marks a case that must be refused with exactly tc.error.
    if (tc.dataDir.empty()) {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error(), tc.error);
      continue;
    }
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ((*built)->DataDir, tc.dataDir);
    // A file left in the named data folder, which close must not remove.
    writeFile(tc.dataDir + "/kept");
    (*built)->close();
    // The test's own folder outlives the run; the temporary root does not.
    EXPECT_TRUE(exists(tc.dataDir + "/kept"));
    // close removed the App's own temporary jail, while the named data folder with its file is
    // still there.
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
  }
  // The refused outside path was not created by the failed attempt.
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
  // A well-formed fault set is read into the App's fault config. Malformed JSON, an unknown key
  // and --faults without test mode are refused. Only the start of each message is pinned, because
  // an unknown key's message goes on with a detail.
  const Case cases[] = {
      {{"--mock", "--faults", R"({"PauseBeforeItem":"b.txt"})"}, "b.txt", ""},
      {{"--mock", "--faults", "{"}, "", "--faults: JSON 이 아니다"},
      {{"--mock", "--faults", R"({"NoSuchFault":1})"}, "", "--faults: "},
      {{"--faults", R"({"PauseBeforeItem":"b.txt"})"}, "", "--faults 는 시험 모드에서만 쓴다"},
  };
  for (const auto& tc : cases) {
    // The last argument names the case in the trace, which for every case here is the fault JSON.
    SCOPED_TRACE(tc.args.back());
    auto built = buildApp(*parseCommandLine(tc.args), probePlatform(probe, dir), false);
    if (!tc.error.empty()) {
      ASSERT_FALSE(built.has_value());
      // rfind(prefix, 0) == 0 is a starts-with check: the error must begin with tc.error.
      EXPECT_EQ(built.error().rfind(tc.error, 0), 0u) << built.error();
      continue;
    }
    ASSERT_TRUE(built.has_value()) << built.error();
    // faultsOf reaches the App's fault set, and the paused item's name comes straight from the
    // JSON.
    EXPECT_EQ(faultsOf(**built)->config().PauseBeforeItem, tc.pause);
    (*built)->close();
  }
  EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

TEST_F(StartupRun, GivenTestRootIsKeptAtClose) {
  HostProbe probe;
  // markedDir makes a folder carrying the fixture marker, which --ui-self-test requires of its
  // --root.
  const std::string root = markedDir("root");
  // The trailing slash on --root is dropped. The relative --web-dir gets the working folder put in
  // front, and --out is kept as given.
  auto c = *parseCommandLine(std::vector<std::string>{"--ui-self-test", "--root", p("root/"),
                                                      "--web-dir", "web", "--out", "/o"});
  auto built = buildApp(c, probePlatform(probe, dir), false);
  ASSERT_TRUE(built.has_value()) << built.error();
  App& app = **built;
  // A root given for a UI self-test serves as both jail and home.
  EXPECT_EQ(app.Jail, root);
  EXPECT_EQ(app.Home, root);
  EXPECT_EQ(app.WebDir, fs::current_path().string() + "/web");
  EXPECT_EQ(app.OutDir, "/o");
  // close leaves a root the caller named in place, marker and all, and still nothing under dir is
  // left over.
  app.close();
  EXPECT_TRUE(exists(root + "/.vostrel-fixture"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(StartupRun, FailedBuildLeavesNothingBehind) {
  // Without real desktop services a real trash cannot be had; the folders
  // made before that step must go again.
  auto c = *parseCommandLine(std::vector<std::string>{"--mock", "--native-trash"});
  // An empty Platform is passed, so the build reaches the real-trash step only after the test-mode
  // folders were made.
  auto built = buildApp(c, Platform{}, false);
  ASSERT_FALSE(built.has_value());
  // The message lists all three options that need real services, though only --native-trash was
  // given.
  EXPECT_EQ(built.error(), "--native-trash·--open-real·--real-clipboard: 이 빌드에는 실제 데스크톱 서비스가 없다");
  EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

TEST_F(StartupRun, MixedNativeForRealTrash) {
  HostProbe probe;
  // --open-real inside test mode gives a mixedNative layer instead of the plain fake, and the
  // App's OpenReal is set.
  auto c = *parseCommandLine(std::vector<std::string>{"--mock", "--open-real"});
  auto built = buildApp(c, probePlatform(probe, dir), false);
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_TRUE((*built)->OpenReal);
  EXPECT_NE(dynamic_cast<mixedNative*>((*built)->native.get()), nullptr);
  (*built)->close();
}

TEST_F(StartupRun, NormalModeFolders) {
  HostProbe probe;
  // HOME is set with a trailing slash, and the App's Home must come back without it.
  const std::string home = mkdir("home");
  const std::string xdg = mkdir("xdg");
  ScopedEnv h("HOME", (home + "/").c_str());

  struct Case {
    const char* xdgConfig;  // null: unset
    std::vector<std::string> args;
    std::string dataDir;
  };
  // With no --data-dir the data folder is the absolute XDG_CONFIG_HOME plus /vostrel, or else
  // HOME/.config/vostrel, and a relative XDG value is ignored. A --data-dir wins over both and is
  // cleaned, and a relative one is resolved against the working folder.
  const std::vector<Case> cases = {
      {nullptr, {}, home + "/.config/vostrel"},
      {xdg.c_str(), {}, xdg + "/vostrel"},
      {"relative/xdg", {}, home + "/.config/vostrel"},
      {xdg.c_str(), {"--data-dir", "/d//x/"}, "/d/x"},
      {nullptr, {"--data-dir", "rel"}, fs::current_path().string() + "/rel"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.dataDir);
    // A null value leaves XDG_CONFIG_HOME unset for this case.
    ScopedEnv x("XDG_CONFIG_HOME", tc.xdgConfig);
    auto built = buildApp(*parseCommandLine(tc.args), probePlatform(probe, dir), false);
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_FALSE((*built)->TestMode);
    EXPECT_FALSE((*built)->EnableTestCmds);
    EXPECT_EQ((*built)->Home, home);
    EXPECT_EQ((*built)->DataDir, tc.dataDir);
    // A normal run without --root has no jail, shown as an empty string.
    EXPECT_EQ((*built)->Jail, "");
  }

  // A jail in normal mode: resolved, and it must be an existing folder.
  fs::create_directory_symlink(xdg, p("jail-link"));
  // Given through a link, the jail is the folder the link points to. A plain file and a missing
  // nested path both get the same not-a-folder refusal.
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
  // The start path names no existing folder. It is cleaned lexically, with the dot-dot, the dot
  // and the trailing slash removed, and then joined to the working folder.
  auto c = *parseCommandLine(std::vector<std::string>{"--mock", "sub/../없는/./폴더/"});
  auto built = buildApp(c, probePlatform(probe, dir), false);
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ((*built)->StartLoc, fs::current_path().string() + "/없는/폴더");
  (*built)->close();
}

// ---- the whole program -----------------------------------------------------------------------

TEST_F(StartupRun, ProgramMessagesAndExitCodes) {
  // Cases write @root, @plain and @data, and each is replaced by the matching folder's path before
  // the run.
  const std::string root = markedDir("root");
  const std::string plain = mkdir("plain");
  const std::string data = mkdir("data");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;  // empty: no diagnostic
  };
  // Each bad option, value or combination exits with code 2 and exactly one diagnostic, as do
  // tools that the probe platform does not provide. A bare -psn is an unknown option and is
  // reported with two dashes, while any argument starting with -psn_ is dropped.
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
    // A fresh probe for each case, so no case sees what an earlier run recorded.
    HostProbe probe;
    auto r = run(args, probePlatform(probe, dir));
    EXPECT_EQ(r.code, tc.code);
    if (tc.message.empty()) {
      EXPECT_TRUE(r.diags.empty()) << ::testing::PrintToString(r.diags);
    } else {
      // The expected messages mention only @root and @plain, so @data is not replaced here.
      std::string want = replaceAll(replaceAll(tc.message, "@root", root), "@plain", plain);
      EXPECT_EQ(r.diags, std::vector<std::string>{want});
    }
    // After every case, succeeded or refused, nothing made under dir may remain.
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
  }
}

namespace {

// The outcome of a spawned program. The code stays -1 when the program could not be started or did
// not exit normally.
struct Ran {
  int code = -1;
  std::string out;
};

// Runs a built program with the arguments (no shell quoting needed) and
// collects its standard output; standard error is dropped.
Ran runBinary(const std::string& bin, const std::string& args) {
  Ran r;
  // popen hands the whole line to the shell, with standard error sent to /dev/null so only
  // standard output is read.
  FILE* f = ::popen((bin + " " + args + " 2>/dev/null").c_str(), "r");
  if (!f) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  int status = ::pclose(f);
  // WEXITSTATUS has meaning only when the child exited normally. A death by signal leaves -1.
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

  // VL_VOSTREL_BIN names the built program, whose --help output is checked line by line against
  // optionTable.
  Ran prog = runBinary(VL_VOSTREL_BIN, "--help");
  EXPECT_EQ(prog.code, 0);
  // Finds the line for a flag. It must start with the flag followed by a space or '[', so that "
  // --root" would not match a longer option starting with the same letters.
  auto lineOf = [&](std::string_view flag) {
    std::istringstream in(prog.out);
    for (std::string l; std::getline(in, l);)
      if (l.starts_with(flag) && l.size() > flag.size() && (l[flag.size()] == ' ' || l[flag.size()] == '['))
        return l;
    return std::string();
  };
  for (const auto& o : optionTable()) {
    // Each option's line carries its help text and either its default or the no-default text. An
    // option that is not boolean must also show a <value> part.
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
  // The usage also shows the optional path argument and the two scripts that run and test the
  // program.
  EXPECT_NE(prog.out.find("[경로]"), std::string::npos);
  EXPECT_NE(prog.out.find("bash scripts/run.sh"), std::string::npos);
  EXPECT_NE(prog.out.find("bash scripts/test.sh"), std::string::npos);

  // The bridge program has help of its own, recognised by its protocol line.
  Ran bridge = runBinary(VL_BRIDGE_BIN, "--help");
  EXPECT_EQ(bridge.code, 0);
  EXPECT_NE(bridge.out.find("vostrel-bridge protocol"), std::string::npos) << bridge.out;
}

TEST_F(StartupRun, ProgramWithoutWindowHost) {
  // Without a window host, a plain test run exits with 2 and one diagnostic, and the folders made
  // for it are gone again.
  auto r = run({"--mock"}, Platform{});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.diags, std::vector<std::string>{"이 빌드에서는 창을 띄울 수 없다"});
  EXPECT_TRUE(leftovers().empty());
  // Fixture making is refused the same way when the platform has no generator.
  r = run({"--make-fixture=/x"}, Platform{});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.diags, std::vector<std::string>{"이 빌드에는 픽스처 생성기가 없다"});
}

TEST_F(StartupRun, ProgramRunsWindowAndCleansUp) {
  HostProbe probe;
  // The probe's host records what start-up handed to it, so the checks below read the probe after
  // run has returned.
  auto r = run({"--mock", "sub/../start"}, probePlatform(probe, dir));
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.diags.empty());
  ASSERT_TRUE(probe.attached);
  ASSERT_TRUE(probe.ran);
  EXPECT_TRUE(probe.testMode);
  EXPECT_FALSE(probe.recordClose);
  EXPECT_EQ(probe.primary, 1u);
  EXPECT_EQ(probe.startLoc, fs::current_path().string() + "/start");
  // In test mode the page URL carries the mock=1 query, and the window options say test mode too.
  EXPECT_EQ(probe.opts.url, "app://local/index.html?mock=1");
  EXPECT_TRUE(probe.opts.testMode);
  // Both temporary folders existed while the loop ran and are gone now.
  EXPECT_TRUE(probe.jail.starts_with(dir + "/vostrel-mock-"));
  // The probe kept the folder names from while the loop ran, and leftovers() shows both are gone
  // afterwards.
  EXPECT_TRUE(probe.dataDir.starts_with(dir + "/vostrel-data-"));
  EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

TEST_F(StartupRun, AfterStartRunners) {
  const std::string root = markedDir("root");
  // State shared between the host loop and the runner thread. mu guards every field, and cv
  // announces that the runner has started.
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
    // The host loop waits until the runner has started and then returns 5, which must become run's
    // exit code.
    probe.loop = [&](App&) {
      std::unique_lock lk(seen.mu);
      seen.cv.wait(lk, [&] { return seen.started; });
      return 5;
    };
    Platform p = probePlatform(probe, dir);
    // The runner records its config and then blocks until its stop token is requested. finished is
    // set only if start-up asks it to stop and waits for it before run returns.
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
      // The predicate is always false, so the wait ends only when stop is requested on the token.
      cv.wait(lk, stop, [] { return false; });
      std::lock_guard g(seen.mu);
      seen.finished = true;
    };
    // --snapshot alone puts the run in test mode, and the host's output folder is taken from the
    // snapshot file's parent folder.
    auto r = run({"--snapshot", root + "/shots/a.png", "--run-js=" + root + "/a.js", "--wait-ms=50"}, p);
    EXPECT_EQ(r.code, 5);
    EXPECT_TRUE(r.diags.empty()) << ::testing::PrintToString(r.diags);
    // finished being set shows that run stopped and waited for the runner before it returned.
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
    // RecordClose is already set on the App when the UI test runner is called.
    p.runUITest = [&](std::stop_token, App& app, WindowHost&, const cliConfig&) {
      called = true;
      EXPECT_TRUE(app.RecordClose);
    };
    auto r = run({"--ui-self-test", "--root", root}, p);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(called);
    EXPECT_TRUE(probe.recordClose);
    // The given marked root is the jail, and it is still in place with its marker after the run.
    EXPECT_EQ(probe.jail, root);
    EXPECT_TRUE(exists(root + "/.vostrel-fixture"));
  }
}
