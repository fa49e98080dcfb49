// The settings store: repair of damaged and partial files, the bounds,
// setting a damaged file aside, the atomic save under failures and crashes
// at every step, and "settings.set" with its event to the other windows.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <map>
#include <atomic>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/native.hpp"
#include "core/pathsafe.hpp"
#include "core/perm.hpp"
#include "core/pins.hpp"
#include "core/settings.hpp"
#include "core/windows.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;

namespace {

using testutil::readFile;
using testutil::exists;

// Lists a folder's names, leaving out every name that starts with a dot. The result is sorted, so
// it can be compared with a fixed vector even though readdir returns names in the file system's
// order. A folder that cannot be opened gives an empty list.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') out.push_back(e->d_name);
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Two settings records are compared through their encoded text, so a single comparison covers
// every field.
std::string text(const Settings& s) { return encode(s); }

// Any temporary file of a save still in the folder?
bool tempLeft(const std::string& dir) {
  // Uses a prefix match, so a temporary name with any suffix after "settings.json.tmp" also counts
  // as left over.
  auto names = namesIn(dir);
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& n) { return n.starts_with("settings.json.tmp"); });
}

// Builds a saved list of 60 pins. Tracing the loop: i=0 appends "/p0" and i=1 appends ,"/p1",
// which gives a valid JSON array. It is used to check that loading keeps only the first 50 pins
// and reports the other 10.
const std::string sixtyPins = [] {
  std::string s = R"({"pinsSaved":true,"pins":[)";
  for (int i = 0; i < 60; ++i) s += (i ? ",\"/p" : "\"/p") + std::to_string(i) + "\"";
  return s + "]}";
}();

// The fixed prefix of the partial-read warning. Cases append the names of the rejected keys to it.
const std::string defaultsWarning = "settings.json 일부를 읽지 못했다: ";

}  // namespace

// A clamp on its own passes silently, as the window and columns cases show. A wrong type or a
// value outside its list resets that key to its default and names it in the warning; "compact,
// view" shows the names sorted rather than in file order. A file that cannot be parsed gets a
// different prefix, and every setting falls back to its default.
TEST(Settings, RepairOfDamagedAndPartialFiles) {
  struct Case {
    const char* name;
    std::string file;
    std::string warning;  // exact; a trailing '*' matches as a prefix
    std::function<void(Settings&)> want;  // applied to the defaults
  };
  // In "bad enum and low width", view is reset and named in the warning, while navWidth 50 is
  // silently raised to 100. In "window clamped", x -99999 becomes -20000, w 10 becomes 520 and h
  // 99999 becomes 20000.
  const std::vector<Case> cases = {
      {"clean", R"({"view":"list","compact":true})", "",
       [](Settings& s) { s.view = "list"; s.compact = true; }},
      {"byte order mark", "\xEF\xBB\xBF{\"showExt\":false}", "", [](Settings& s) { s.showExt = false; }},
      {"bad enum and low width", R"({"view":"huge","navWidth":50})", defaultsWarning + "view",
       [](Settings& s) { s.navWidth = 100; }},
      {"array", "[1,2]", "settings.json 해석 실패: *", {}},
      {"null", "null", "settings.json 해석 실패: *", {}},
      {"truncated", R"({"view":)", "settings.json 해석 실패: *", {}},
      {"empty file", "", "settings.json 해석 실패: *", {}},
      {"bad keys listed in byte order", R"({"view":1,"compact":"x","navPane":false})",
       defaultsWarning + "compact, view", [](Settings& s) { s.navPane = false; }},
      {"unknown keys ignored silently", R"({"zoom":3,"detailsOpen":true})", "",
       [](Settings& s) { s.detailsOpen = true; }},
      {"half a sort", R"({"sort":{"key":"size"}})", defaultsWarning + "sort", {}},
      {"window lacking a key", R"({"window":{"x":1,"y":2,"w":800,"h":600}})",
       defaultsWarning + "window", {}},
      {"window clamped", R"({"window":{"x":-99999,"y":5,"w":10,"h":99999,"maximized":true}})", "",
       [](Settings& s) { s.window = WindowRect{-20000, 5, 520, 20000, true}; }},
      {"columns clamped", R"({"columns":{"name":1,"mtime":5000,"type":100,"size":40}})", "",
       [](Settings& s) { s.columns = Columns{40, 4000, 100, 40}; }},
      {"pins repaired", R"({"pinsSaved":true,"pins":["/a/","/b","/a","rel/x","/b//",7]})",
       defaultsWarning + "pins(2개 뺌)",
       [](Settings& s) { s.pins = {"/a", "/b"}; s.pinsSaved = true; }},
      {"sixty pins", sixtyPins, defaultsWarning + "pins(10개 뺌)",
       [](Settings& s) {
         // From the sixty pins, the first 50 are kept in their original order, so the 10 beyond
         // the cap are the ones reported.
         for (int i = 0; i < 50; ++i) s.pins.push_back("/p" + std::to_string(i));
         s.pinsSaved = true;
       }},
      {"saved pins not a list", R"({"pinsSaved":true,"pins":"/a"})", defaultsWarning + "pins", {}},
      {"saved without pins key", R"({"pinsSaved":true})", defaultsWarning + "pins", {}},
      {"empty saved list", R"({"pinsSaved":true,"pins":[]})", "",
       [](Settings& s) { s.pinsSaved = true; }},
      {"broken saved mark", R"({"pinsSaved":"yes","pins":["/a"]})",
       defaultsWarning + "pinsSaved, pins(저장 표시 없음)", {}},
      {"pins without saved mark", R"({"pinsSaved":false,"pins":["/a"]})",
       defaultsWarning + "pins(저장 표시 없음)", {}},
      {"no saved key uses defaults silently", R"({"pins":["/a"]})", "", {}},
      {"permIntro kept", R"({"permIntro":"all","permIntroOff":true})", "",
       [](Settings& s) { s.permIntro = "all"; s.permIntroOff = true; }},
      {"permIntro outside its list", R"({"permIntro":"some"})", defaultsWarning + "permIntro", {}},
  };
  // SCOPED_TRACE tags every failure with the case name, so one loop can cover all the cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedSettings got = parseSettingsText(c.file);
    // A trailing '*' means the expected text is only a prefix. The parser's own message follows it
    // and varies with the input.
    if (!c.warning.empty() && c.warning.back() == '*') {
      EXPECT_TRUE(got.warning.starts_with(c.warning.substr(0, c.warning.size() - 1)))
          << got.warning;
      // The warning must be strictly longer than the prefix, which proves that the parser's detail
      // was actually appended.
      EXPECT_GT(got.warning.size(), c.warning.size() - 1) << "the parser's message is missing";
    } else {
      EXPECT_EQ(got.warning, c.warning);
    }
    // Expected values start from a default-constructed record; an empty want leaves the defaults
    // unchanged.
    Settings want;
    if (c.want) c.want(want);
    EXPECT_EQ(text(got.settings), text(want));
  }
}

// Walks sanitizeSettings through three cases: too many pins, a bad path, and duplicates.
TEST(Settings, SanitizeRefusesBadPins) {
  Settings s;
  // 51 pins is one over the cap, and the count alone is enough for a refusal.
  s.pins.assign(51, "/a");
  auto r = sanitizeSettings(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::E_INVALID_ARG);
  EXPECT_EQ(r.error().detail, "pins 는 50개 이하");

  // A relative path is refused. The error's path names that entry, "b/c", and the duplicate "/a"
  // after it plays no part in the refusal.
  s.pins = {"/a", "b/c", "/a"};
  r = sanitizeSettings(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, "b/c");
  EXPECT_EQ(r.error().detail, "pins: 경로가 올바르지 않다");

  // Duplicates are removed, keeping the first occurrence in place: {"/b","/a","/b"} becomes
  // {"/b","/a"}.
  s.pins = {"/b", "/a", "/b"};
  r = sanitizeSettings(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pins, (std::vector<std::string>{"/b", "/a"}));
}

// ---- the store on disk -------------------------------------------------------------

class SettingsFile : public ::testing::Test {
 protected:
  std::string dir() const { return tree.p("data/vostrel"); }
  std::string file() const { return dir() + "/settings.json"; }
  // The default-pin provider captures defPins by value, so it stays valid after this call returns.
  // load() is called before the store is handed out, because every test starts from a loaded
  // store.
  std::shared_ptr<settingsStore> store(std::vector<std::string> defPins = {"/def"}) {
    auto s = std::make_shared<settingsStore>(dir(), [defPins] { return defPins; });
    s->load();
    return s;
  }
  // Creates the folder with mode 0700 and the file with mode 0600, the same modes a save is shown
  // to produce.
  void writeSettings(std::string_view content) {
    tree.dir("data");
    tree.dir("data/vostrel", 0700);
    tree.file("data/vostrel/settings.json", content, 0600);
  }
  // Only view is set in the patch; every other field stays unset and so unchanged by apply.
  SettingsPatch viewPatch(const char* v) {
    SettingsPatch p;
    p.view = ViewMode(v);
    return p;
  }
  testutil::TempTree tree;
};

// Without a file, the stored record has no pins and pinsSaved is false, while get() supplies the
// provider's defaults instead.
TEST_F(SettingsFile, NoFileGivesDefaultsWithDefaultPins) {
  auto s = store({"/home/u", "/home/u/Desktop"});
  EXPECT_EQ(s->warning(), "");
  EXPECT_EQ(s->stored().pins, std::vector<std::string>{});
  EXPECT_FALSE(s->stored().pinsSaved);
  EXPECT_EQ(s->get().pins, (std::vector<std::string>{"/home/u", "/home/u/Desktop"}));
  EXPECT_FALSE(exists(dir())) << "loading never writes";
}

// The first successful apply creates both the folder and the file.
TEST_F(SettingsFile, SaveCreatesPrivateFolderAndIndentedFile) {
  auto s = store();
  auto r = s->apply(viewPatch("tiles"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->view, "tiles");
  EXPECT_EQ(r->pins, std::vector<std::string>{"/def"}) << "replies carry effective settings";

  // Masking with 07777 drops the file-type bits, leaving only the permission bits to compare.
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The file is written with two-space indentation, starts with the view key and ends with a
  // newline.
  std::string t = readFile(file());
  EXPECT_TRUE(t.starts_with("{\n  \"view\": \"tiles\",\n")) << t;
  EXPECT_TRUE(t.ends_with("}\n")) << t;
  // The file records the stored pins, an empty list, not the effective default "/def" that the
  // reply carries.
  EXPECT_NE(t.find("\"pins\": []"), std::string::npos) << "the file keeps the stored pins";
  EXPECT_FALSE(tempLeft(dir()));

  // What was written reads back as the same record.
  LoadedSettings back = loadSettings(dir());
  EXPECT_EQ(back.warning, "");
  EXPECT_EQ(text(back.settings), text(s->stored()));
}

// Loading reports the damage and only repairs in memory. The first successful apply copies the
// file as it was found to a backup and then writes the new one.
TEST_F(SettingsFile, DamagedFileIsSetAsideAtTheFirstSave) {
  const std::string damaged = R"({"view":"huge","navWidth":50})";
  writeSettings(damaged);
  auto s = store();
  EXPECT_EQ(s->warning(), defaultsWarning + "view");
  EXPECT_EQ(s->get().navWidth, 100);
  EXPECT_EQ(readFile(file()), damaged) << "loading leaves the file alone";

  ASSERT_TRUE(s->apply(viewPatch("list")));
  std::string backup = s->backup();
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(readFile(backup), damaged);
  std::string name(baseOf(backup));
  // The backup name is the prefix plus 15 characters: an 8-digit date, '-', and a 6-digit time, so
  // the dash sits at offset 8 after the prefix.
  ASSERT_EQ(name.size(), std::string("settings.json.bad-").size() + 15) << name;
  EXPECT_TRUE(name.starts_with("settings.json.bad-"));
  EXPECT_EQ(name[std::string("settings.json.bad-").size() + 8], '-');
  EXPECT_EQ(parseSettingsText(readFile(file())).settings.view, "list");

  // Only the file as found is kept, not every later one.
  ASSERT_TRUE(s->apply(viewPatch("tiles")));
  // After a second apply the folder still holds one backup, listed in byte order between
  // settings.json and settings.lock.
  EXPECT_EQ(namesIn(dir()), (std::vector<std::string>{"settings.json", name, "settings.lock"}));
}

// Both the current second and the next are occupied, so even a save that crosses a second boundary
// meets a taken name. It must then use the "-2" suffix and leave both older files intact.
TEST_F(SettingsFile, SecondSetAsideInTheSameSecondGetsSuffix) {
  writeSettings("[]");
  auto s = store();
  // Occupy the plain names of this second and the next, so that the save
  // meets a taken name whenever it runs.
  std::time_t now = std::time(nullptr);
  std::vector<std::string> taken;
  for (std::time_t t : {now, now + 1}) {
    struct tm lt {};
    ::localtime_r(&t, &lt);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &lt);
    taken.push_back(file() + ".bad-" + buf);
    tree.file("data/vostrel/settings.json.bad-" + std::string(buf), "older");
  }
  ASSERT_TRUE(s->apply(viewPatch("list")));
  EXPECT_TRUE(s->backup().ends_with("-2")) << s->backup();
  EXPECT_EQ(readFile(s->backup()), "[]");
  for (const auto& t : taken) EXPECT_EQ(readFile(t), "older") << "an older backup was overwritten";
}

TEST_F(SettingsFile, FailedSaveAfterSetAsideKeepsTheFileAsFound) {
  writeSettings(R"({"view":7})");
  auto s = store();
  // The probe returns an errno for the chosen step and 0 for every other step; here the write step
  // fails with ENOSPC.
  s->setSaveProbe([](SaveStep st) { return st == SaveStep::write ? ENOSPC : 0; });
  auto r = s->apply(viewPatch("list"));
  ASSERT_FALSE(r);
  // ENOSPC maps to E_NO_SPACE, and the error's path names the settings file rather than the
  // temporary file.
  EXPECT_EQ(r.error().code, Code::E_NO_SPACE);
  EXPECT_EQ(r.error().path, file());
  EXPECT_EQ(readFile(file()), R"({"view":7})") << "a failed save must not lose the file";
  // The in-memory view stays at its default, "details", because a failed save does not change the
  // record.
  EXPECT_EQ(s->get().view, "details");
  EXPECT_FALSE(tempLeft(dir()));
}

// Fails each step with EIO in turn. The disk file, the in-memory view "list" and the folder must
// all stay as they were.
TEST_F(SettingsFile, FailureAtEachStepChangesNothing) {
  const std::vector<SaveStep> steps = {SaveStep::makeDir, SaveStep::openTemp, SaveStep::write,
                                       SaveStep::flush,   SaveStep::close,    SaveStep::rename};
  auto s = store();
  ASSERT_TRUE(s->apply(viewPatch("list")));
  const std::string before = readFile(file());
  for (SaveStep step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    s->setSaveProbe([step](SaveStep st) { return st == step ? EIO : 0; });
    auto r = s->apply(viewPatch("tiles"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().path, file());
    EXPECT_EQ(readFile(file()), before);
    EXPECT_EQ(s->get().view, "list");
  }
  // An empty probe turns the injected failures off again.
  s->setSaveProbe({});
  ASSERT_TRUE(s->apply(viewPatch("tiles")));
  EXPECT_EQ(loadSettings(dir()).settings.view, "tiles");
}

// A crash between any two steps leaves the old or the new complete file,
// never a torn one: a child process dies at each step in turn.
TEST_F(SettingsFile, CrashAtEachStepLeavesOldOrNewFile) {
  const std::vector<SaveStep> steps = {SaveStep::openTemp, SaveStep::write,  SaveStep::flush,
                                       SaveStep::close,    SaveStep::rename, SaveStep::syncDir};
  {
    auto s = store();
    ASSERT_TRUE(s->apply(viewPatch("list")));
  }
  for (SaveStep step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto s = std::make_shared<settingsStore>(dir(), [] { return std::vector<std::string>{}; });
      s->load();
      s->setSaveProbe([step](SaveStep st) {
        if (st == step) ::_exit(0);
        return 0;
      });
      SettingsPatch p;
      p.view = ViewMode("tiles");
      // Changing the columns too makes the old file (name width 280) and the new one (300) easy to
      // tell apart.
      p.columns = Columns{300, 200, 150, 100};
      (void)s->apply(p);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child never reached the step";
    LoadedSettings l = loadSettings(dir());
    EXPECT_EQ(l.warning, "") << readFile(file());
    bool old = l.settings.view == "list" && l.settings.columns.name == 280;
    bool neu = l.settings.view == "tiles" && l.settings.columns.name == 300;
    EXPECT_TRUE(old || neu) << readFile(file());
    // syncDir comes after the rename, so by that step only the new file can remain.
    if (step == SaveStep::syncDir) {
      EXPECT_TRUE(neu);
    }
    // The next save goes through despite the left-over temporary file.
    auto s = store();
    ASSERT_TRUE(s->apply(viewPatch("list")));
    ASSERT_TRUE(s->apply(SettingsPatch{.columns = Columns{}}));
    EXPECT_FALSE(tempLeft(dir()));
  }
}

// Two processes that share the folder (a second instance started with its
// own jail) save different settings in a loop: each change is made to what
// the other saved, and neither is ever lost.
TEST_F(SettingsFile, TwoProcessesSavingKeepEachOthersChanges) {
  // Each child loads only once, yet every reply must hold its own latest width, and the final file
  // must hold both children's last values. The test therefore passes only if each apply builds on
  // what is on disk.
  constexpr int rounds = 60;
  {
    auto s = store();
    ASSERT_TRUE(s->apply(viewPatch("list")));
  }
  auto child = [&](bool nav) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Loaded once, as a running program does.
    settingsStore s(dir(), [] { return std::vector<std::string>{}; });
    s.load();
    for (int i = 1; i <= rounds; ++i) {
      SettingsPatch p;
      (nav ? p.navWidth : p.detailsWidth) = (nav ? 1000 : 2000) + i;
      auto r = s.apply(p);
      // Exit code 2 means a save failed, and 3 means the reply lacked this child's own value.
      if (!r) ::_exit(2);
      // What this process set last is on disk now, and the other's last
      // change survived it.
      if ((nav ? r->navWidth : r->detailsWidth) != (nav ? 1000 : 2000) + i) ::_exit(3);
    }
    ::_exit(0);
  };
  pid_t a = child(true);
  pid_t b = child(false);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child exit " << status;
  }
  LoadedSettings l = loadSettings(dir());
  EXPECT_EQ(l.warning, "");
  EXPECT_EQ(l.settings.view, "list");
  EXPECT_EQ(l.settings.navWidth, 1000 + rounds);
  EXPECT_EQ(l.settings.detailsWidth, 2000 + rounds);
  EXPECT_FALSE(tempLeft(dir()));
}

// A symbolic link sits at the temporary name. The save must not write through it, so the victim
// file keeps "keep".
TEST_F(SettingsFile, TemporaryNameLinkIsNotFollowed) {
  tree.dir("data");
  tree.dir("data/vostrel", 0700);
  std::string victim = tree.file("victim", "keep");
  tree.link("data/vostrel/settings.json.tmp", victim);
  auto s = store();
  ASSERT_TRUE(s->apply(viewPatch("list")));
  EXPECT_EQ(readFile(victim), "keep");
  EXPECT_EQ(loadSettings(dir()).settings.view, "list");
}

// An empty folder path gives a store that lives only in memory: load reports no warning and apply
// still succeeds.
TEST_F(SettingsFile, MemoryOnlyStoreNeverWrites) {
  settingsStore s("", [] { return std::vector<std::string>{}; });
  EXPECT_EQ(s.load(), "");
  auto r = s.apply(viewPatch("list"));
  ASSERT_TRUE(r);
  EXPECT_EQ(s.get().view, "list");
}

// setPins removes duplicates and marks the list as saved. nullopt clears the stored list, so the
// provider's "/d" applies again.
TEST(SettingsPins, SetPinsAndBackToDefaults) {
  settingsStore s("", [] { return std::vector<std::string>{"/d"}; });
  auto r = s.setPins(std::vector<std::string>{"/x", "/y", "/x"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pins, (std::vector<std::string>{"/x", "/y"}));
  EXPECT_TRUE(r->pinsSaved);
  r = s.setPins(std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pins, std::vector<std::string>{"/d"});
  EXPECT_FALSE(s.stored().pinsSaved);
  EXPECT_TRUE(s.stored().pins.empty());

  // A refused list must leave the stored pins exactly as they were.
  r = s.setPins(std::vector<std::string>{"relative"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::E_INVALID_ARG);
  EXPECT_TRUE(s.stored().pins.empty()) << "a refused change changes nothing";
}

// ---- the command ------------------------------------------------------------------------

class SettingsCmd : public ::testing::Test {
 protected:
  // EmitWin records each window id with its event text under mu, so events can later be checked
  // per window. Windows 1, 2 and 3 are registered for every test.
  void SetUp() override {
    app.TestMode = true;
    app.Home = tree.root;
    app.Jail = tree.root;
    app.DataDir = tree.dir("data");
    app.native = std::make_shared<fakeNative>(tree.root);
    app.EmitWin = [this](uint64_t w, const std::string& ev) {
      std::lock_guard lk(mu);
      events.emplace_back(w, ev);
    };
    store = std::make_shared<settingsStore>(app.DataDir, [] { return std::vector<std::string>{}; });
    store->load();
    app.setService(store);
    for (uint64_t id : {1, 2, 3}) addWindow(app, id, nullptr, "vl:home");
  }
  // Wraps the raw args in a version-1 command envelope and dispatches it as if it came from window
  // win.
  std::string call(uint64_t win, const std::string& cmd, const std::string& args) {
    return DispatchFrom(app, win, R"({"v":1,"cmd":")" + cmd + R"(","args":)" + args + "}");
  }

  testutil::TempTree tree;
  App app;
  std::shared_ptr<settingsStore> store;
  std::mutex mu;
  std::vector<std::pair<uint64_t, std::string>> events;
};

// Each case must find its fragment in the reply, and any refused case must leave the stored record
// unchanged. Clamps are visible here: a details width of 10 becomes 200, and a 100x100 window
// becomes 520x340.
TEST_F(SettingsCmd, PatchValuesAndRefusals) {
  struct Case {
    const char* name;
    std::string args;
    std::string wantInReply;  // a fragment of the reply
  };
  const std::vector<Case> cases = {
      {"pins refused", R"({"patch":{"pins":[]}})",
       R"("code":"E_INVALID_ARG")"},
      {"narrow details pane", R"({"patch":{"detailsWidth":10}})", R"("detailsWidth":200)"},
      {"window stored", R"({"patch":{"window":{"x":1,"y":2,"w":100,"h":100,"maximized":false}}})",
       R"("window":{"x":1,"y":2,"w":520,"h":340,"maximized":false})"},
      {"window cleared", R"({"patch":{"window":null}})", R"("window":null)"},
      {"window lacking maximized", R"({"patch":{"window":{"x":1,"y":2,"w":800,"h":600}}})",
       R"("code":"E_INVALID_ARG")"},
      {"view outside its list", R"({"patch":{"view":"huge"}})", R"("code":"E_INVALID_ARG")"},
      {"unknown key", R"({"patch":{"zoom":2}})", R"("code":"E_INVALID_ARG")"},
      {"pinsSaved is not a patch key", R"({"patch":{"pinsSaved":true}})",
       R"("code":"E_INVALID_ARG")"},
      {"wrong type", R"({"patch":{"navWidth":"wide"}})", R"("code":"E_INVALID_ARG")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = encode(store->stored());
    std::string reply = call(1, "settings.set", c.args);
    EXPECT_NE(reply.find(c.wantInReply), std::string::npos) << reply;
    if (reply.find("\"ok\":false") != std::string::npos) {
      EXPECT_EQ(encode(store->stored()), before) << "a refused patch changed the settings";
    }
  }
  // A pins patch is refused, with a detail that points to pins.set instead.
  std::string reply = call(1, "settings.set", R"({"patch":{"pins":["/a"]}})");
  EXPECT_NE(reply.find("pins 는 pins.set 으로 바꾼다"), std::string::npos) << reply;
}

// A change made from window 2 is announced to windows 1 and 3 only, in that order. Each
// announcement carries the new value and "places":null.
TEST_F(SettingsCmd, ChangedGoesOnlyToTheOtherWindows) {
  std::string reply = call(2, "settings.set", R"({"patch":{"compact":true}})");
  ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
  std::vector<uint64_t> to;
  for (const auto& [w, ev] : events) {
    to.push_back(w);
    EXPECT_NE(ev.find(R"("ev":"settings.changed")"), std::string::npos) << ev;
    EXPECT_NE(ev.find(R"("compact":true)"), std::string::npos) << ev;
    EXPECT_NE(ev.find(R"("places":null)"), std::string::npos) << ev;
  }
  EXPECT_EQ(to, (std::vector<uint64_t>{1, 3}));

  events.clear();
  // A refused patch must not emit any event.
  call(2, "settings.set", R"({"patch":{"view":"huge"}})");
  EXPECT_TRUE(events.empty()) << "a refused patch announced a change";
}

// Many windows change the settings at once: every window gets the
// changes of the others in the order they were made, so none ends with
// older settings than the file.
TEST_F(SettingsCmd, ChangedEventsFollowTheCommitOrder) {
  // That makes 6 threads making 25 changes each, 150 commits in all. Each window should see the
  // 100 changes made by the other two windows' four threads.
  constexpr int threadsPerWin = 2, rounds = 25;
  // thread_local lets the probe, which runs on the committing thread, read the width that this
  // very thread is saving.
  static thread_local int64_t sending = 0;  // the width this thread is setting
  std::vector<int64_t> committed;           // widths in commit order
  store->setSaveProbe([&](SaveStep st) {
    if (st == SaveStep::rename) committed.push_back(sending);  // under the store's lock
    return 0;
  });
  // A window that takes a moment to accept an event now and then, as a busy
  // page does: a later change must still not overtake it.
  std::atomic<int> nth{0};
  // Every fourth delivery sleeps 10 ms, which makes it possible for a later event to overtake an
  // earlier one.
  app.EmitWin = [this, &nth](uint64_t w, const std::string& ev) {
    if (nth.fetch_add(1) % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lk(mu);
    events.emplace_back(w, ev);
  };
  std::vector<std::thread> threads;
  for (uint64_t win : {1, 2, 3})
    for (int t = 0; t < threadsPerWin; ++t)
      threads.emplace_back([&, win, t] {
        for (int i = 0; i < rounds; ++i) {
          // Every width is unique and at least 200, which is above the navWidth floor of 100, so
          // none is clamped. For example, win 2, t 1, i 3 gives 2000+100+3+200 = 2303.
          sending = static_cast<int64_t>(win * 1000 + t * 100 + i + 200);
          call(win, "settings.set", R"({"patch":{"navWidth":)" + std::to_string(sending) + "}}");
        }
      });
  for (auto& th : threads) th.join();

  ASSERT_EQ(committed.size(), 3u * threadsPerWin * rounds);
  std::map<int64_t, std::size_t> position;
  // Maps each width to its index in commit order, so the events can be checked against that order.
  for (std::size_t i = 0; i < committed.size(); ++i) position[committed[i]] = i;
  for (uint64_t win : {1, 2, 3}) {
    SCOPED_TRACE(win);
    std::vector<std::size_t> seen;
    for (const auto& [w, ev] : events) {
      if (w != win) continue;
      auto at = ev.find(R"("navWidth":)");
      ASSERT_NE(at, std::string::npos) << ev;
      // 11 is the length of "navWidth":, and stoll stops at the first character after the digits.
      seen.push_back(position.at(std::stoll(ev.substr(at + 11))));
    }
    EXPECT_EQ(seen.size(), 2u * threadsPerWin * rounds) << "each change of the others, once";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "an older change came after a newer one";
  }
}

// The settings start hook reads DataDir/settings.json and registers the store. Its default pins
// come from app.Home.
TEST(SettingsStart, HookLoadsTheFileAndRegistersTheStore) {
  testutil::TempTree tree;
  tree.dir("data");
  tree.file("data/settings.json", R"({"view":"content"})");
  App app;
  app.TestMode = true;
  app.Home = tree.root;
  app.DataDir = tree.p("data");
  auto hook = startHooks()[static_cast<std::size_t>(HookSlot::settings)];
  ASSERT_TRUE(hook);
  ASSERT_EQ(app.startWith({hook}), std::nullopt);
  EXPECT_EQ(app.need<settingsStore>().get().view, "content");
  EXPECT_EQ(app.need<settingsStore>().get().pins, std::vector<std::string>{tree.root})
      << "the default pins come from the home folder";
}
