// Pins and places: the default places of a fresh user, pin edits and their
// refusals, two windows editing at once, pins following moved folders,
// pins held back in unopened protected places, the jail, and "app.init" in
// test and in normal mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/native.hpp"
#include "core/perm.hpp"
#include "core/pins.hpp"
#include "core/settings.hpp"
#include "core/windows.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;

namespace {

// PlaceView flattens a Place into plain fields so that a whole list of places can be checked with
// one EXPECT_EQ. The defaulted == compares all six fields, so a label, icon or missing flag that
// differs fails the match.
struct PlaceView {
  std::string id, label, path, icon;
  bool pinned, missing;
  bool operator==(const PlaceView&) const = default;
};
// gtest uses this to print a PlaceView in failure messages. No boolalpha is set, so pinned and
// missing print as 0 or 1.
std::ostream& operator<<(std::ostream& o, const PlaceView& p) {
  return o << "{" << p.id << "," << p.label << "," << p.path << "," << p.icon << ","
           << p.pinned << "," << p.missing << "}";
}
// Keeps the order of the places, so the tests check where each place sits as well as what it
// holds. The id is turned into text through str().
std::vector<PlaceView> view(const std::vector<Place>& ps) {
  std::vector<PlaceView> out;
  for (const auto& p : ps) out.push_back({p.id.str(), p.label, p.path, p.icon, p.pinned, p.missing});
  return out;
}
// The fixed entries around the pins. In every full list compared below, homeP comes first and pcP
// and trashP come last, all unpinned and none missing.
const PlaceView homeP{"home", "홈", "vl:home", "home", false, false};
const PlaceView pcP{"pc", "내 PC", "vl:pc", "pc", false, false};
const PlaceView trashP{"trash", "휴지통", "vl:trash", "trash", false, false};

// A test-mode App on a temporary jail that is also the home folder, with
// the settings store and the protected-read log in place.
class Pins : public ::testing::Test {
 protected:
  // Home, Jail, DataDir and native are set before startWith, so the started hooks see the
  // temporary tree. Because the jail equals home, paths under home pass the jail check and
  // tree.p("outside") does not.
  void SetUp() override {
    // Makes the temporary root readable and searchable by everyone before anything is built in it;
    // SetUp stops at once if this fails.
    ASSERT_EQ(::chmod(tree.root.c_str(), 0755), 0);
    home = tree.dir("home");
    app.TestMode = true;
    app.Home = home;
    app.Jail = home;
    app.DataDir = tree.dir("data");
    app.native = std::make_shared<fakeNative>(home);
    // Records each window event as a pair of window id and JSON text, under mu. The tests then
    // count these pairs and search them.
    app.EmitWin = [this](uint64_t w, const std::string& ev) {
      std::lock_guard lk(mu);
      events.emplace_back(w, ev);
    };
    // Only two start hooks are started, picked by their slot: protectedReads and settings. A
    // nullopt from startWith means the start reported no error.
    const auto& hooks = startHooks();
    ASSERT_EQ(app.startWith({hooks[static_cast<std::size_t>(HookSlot::protectedReads)],
                             hooks[static_cast<std::size_t>(HookSlot::settings)]}),
              std::nullopt);
  }
  // Wraps the command in the version 1 request envelope and sends it through the bridge as window
  // win. args is spliced in as it stands, so it must already be JSON; the default "{}" sends no
  // arguments.
  std::string call(uint64_t win, const std::string& cmd, const std::string& args = "{}") {
    return DispatchFrom(app, win, R"({"v":1,"cmd":")" + cmd + R"(","args":)" + args + "}");
  }
  // Calls updatePins directly, without the bridge. The tests pass nullopt pins to go back to the
  // defaults, and leave base empty unless a case needs it.
  std::expected<PinsResult, Err> set(std::optional<std::vector<std::string>> pins,
                                     std::optional<std::vector<std::string>> base = std::nullopt) {
    PinsSetArgs a;
    a.pins = std::move(pins);
    a.base = std::move(base);
    return updatePins(app, a);
  }
  // Joins rel onto home with one slash. For example, h("A/B") gives home + "/A/B"; a rel that
  // starts with a slash would produce a double slash.
  std::string h(std::string_view rel) const { return home + "/" + std::string(rel); }

  testutil::TempTree tree;
  std::string home;
  App app;
  std::mutex mu;
  std::vector<std::pair<uint64_t, std::string>> events;
};

}  // namespace

// Movies is a plain file, so it must not show up as a place. The expected order is desktop,
// downloads, documents, music, which differs from the order the folders are created in. The
// defaults therefore follow a fixed order of roles.
TEST_F(Pins, FreshUserSeesHomeAndExistingStandardFolders) {
  for (const char* d : {"Desktop", "Documents", "Downloads", "Music"}) tree.dir("home/" + std::string(d));
  tree.file("home/Movies", "not a folder");
  std::vector<PlaceView> want = {
      homeP,
      {"user", "home", home, "folder-home", true, false},
      {"desktop", "바탕 화면", h("Desktop"), "folder-desktop", true, false},
      {"downloads", "다운로드", h("Downloads"), "folder-downloads", true, false},
      {"documents", "문서", h("Documents"), "folder-documents", true, false},
      {"music", "음악", h("Music"), "folder-music", true, false},
      pcP,
      trashP,
  };
  EXPECT_EQ(view(places(app)), want);
  // Reading the places only derives the default pins; nothing is stored, so pinsSaved stays false.
  EXPECT_FALSE(app.need<settingsStore>().stored().pinsSaved);
}

TEST_F(Pins, EditsAndTheirRefusals) {
  tree.dir("home/A");
  tree.dir("home/B");
  tree.dir("home/X.app");
  tree.file("home/f.txt");
  tree.dir("outside");

  struct Case {
    const char* name;
    std::vector<std::string> pins;
    Code code;
    std::string path;
    std::string detail;
  };
  // The "too many" case is 51 copies of one existing folder. It is refused even though dropping
  // the duplicates would leave a single pin, so the limit of 50 applies to the list as sent.
  const std::vector<Case> refused = {
      {"a file", {h("A"), h("f.txt")}, Code::E_NOT_DIR, h("f.txt"), ""},
      {"a package", {h("X.app")}, Code::E_NOT_DIR, h("X.app"), "패키지는 고정하지 않는다"},
      {"relative", {"A"}, Code::E_PATH_INVALID, "A", ""},
      {"not clean", {h("A/../B")}, Code::E_PATH_INVALID, h("A/../B"), ""},
      {"outside the jail", {tree.p("outside")}, Code::E_OUTSIDE, tree.p("outside"), ""},
      {"not there", {h("Nope")}, Code::E_NOT_FOUND, h("Nope"), ""},
      {"too many", std::vector<std::string>(51, h("A")), Code::E_INVALID_ARG, "",
       "고정 항목은 50개까지다"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = set(c.pins);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code) << r.error().text();
    EXPECT_EQ(r.error().path, c.path);
    if (!c.detail.empty()) {
      EXPECT_EQ(r.error().detail, c.detail);
    }
    // The refusals run one after another on the same app. This check shows that none of them
    // stored anything, so each case starts from the unsaved defaults.
    EXPECT_FALSE(app.need<settingsStore>().stored().pinsSaved) << "a refused edit stored pins";
  }

  // Duplicates are dropped and the first occurrence is kept: [B, A, B] is stored as [B, A].
  auto r = set(std::vector<std::string>{h("B"), h("A"), h("B")});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->settings.pins, (std::vector<std::string>{h("B"), h("A")}));
  EXPECT_TRUE(r->settings.pinsSaved);
  // Saved pins replace the default places entirely: the home and standard folder entries go. Each
  // pin gets the id "folder", its last path component as label, and the icon "folder".
  EXPECT_EQ(view(r->places),
            (std::vector<PlaceView>{homeP,
                                    {"folder", "B", h("B"), "folder", true, false},
                                    {"folder", "A", h("A"), "folder", true, false},
                                    pcP,
                                    trashP}));

  // null goes back to the defaults.
  r = set(std::nullopt);
  // Going back to the defaults clears pinsSaved. This tree has no standard folders, so the default
  // list is home alone.
  ASSERT_TRUE(r);
  EXPECT_FALSE(app.need<settingsStore>().stored().pinsSaved);
  EXPECT_EQ(r->settings.pins, std::vector<std::string>{home});
}

TEST_F(Pins, DeletedPinIsMissingAndCanStillBeReordered) {
  tree.dir("home/A");
  tree.dir("home/B");
  // A and B are both saved as pins before A is removed from the disk.
  ASSERT_TRUE(set(std::vector<std::string>{h("A"), h("B")}));
  ASSERT_EQ(::rmdir(h("A").c_str()), 0);
  auto ps = view(places(app));
  // Five places: home, A, B, pc and trash. A stays at index 1 and is flagged missing instead of
  // being dropped.
  ASSERT_EQ(ps.size(), 5u);
  EXPECT_EQ(ps[1], (PlaceView{"folder", "A", h("A"), "folder", true, true}));
  // A gone folder that is already pinned can be sent again in a new order. A new path that does
  // not exist is refused, as the "not there" case above shows.
  auto r = set(std::vector<std::string>{h("B"), h("A")});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->settings.pins, (std::vector<std::string>{h("B"), h("A")}));
  // A pin replaced by a file counts as gone too.
  tree.file("home/A", "x");
  // After the reorder the list is home, B, A, so A sits at index 2. Being a file rather than a
  // folder counts as missing.
  EXPECT_TRUE(view(places(app))[2].missing);
}

TEST_F(Pins, SecondWindowWithOldBaseIsStale) {
  tree.dir("home/A");
  tree.dir("home/B");
  // Two windows are registered so that the event sent after an edit has a window to go to other
  // than the one that made the edit.
  addWindow(app, 1, nullptr, "vl:home");
  addWindow(app, 2, nullptr, "vl:home");
  // base is the JSON text of the pins as both windows first saw them, here the defaults. Both
  // edits below send this same base.
  const std::string base = encode(app.need<settingsStore>().get().pins);
  std::string r1 = call(1, "pins.set", R"({"pins":[")" + h("A") + R"("],"base":)" + base + "}");
  ASSERT_NE(r1.find("\"ok\":true"), std::string::npos) << r1;
  // Exactly one event, and it goes to window 2. Window 1 made the edit and gets its result in the
  // reply instead. The event carries the new places list.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 2u);
  EXPECT_NE(events[0].second.find(R"("ev":"settings.changed")"), std::string::npos);
  EXPECT_NE(events[0].second.find(R"("places":[{"id":"home")"), std::string::npos) << events[0].second;

  // Window 2 still sends the old base, so its edit is refused as E_STALE. The stored pins stay as
  // window 1 left them, and no further event is sent.
  std::string r2 = call(2, "pins.set", R"({"pins":[")" + h("B") + R"("],"base":)" + base + "}");
  EXPECT_NE(r2.find(R"("code":"E_STALE")"), std::string::npos) << r2;
  EXPECT_NE(r2.find("고정 목록이 그새 바뀌었다(다른 창)"), std::string::npos) << r2;
  EXPECT_EQ(app.need<settingsStore>().get().pins, std::vector<std::string>{h("A")});
  EXPECT_EQ(events.size(), 1u);

  // After a stale refusal, window 2 can fetch pins.places to see window 1's pin.
  std::string r3 = call(2, "pins.places");
  EXPECT_NE(r3.find("\"path\":\"" + h("A") + "\""), std::string::npos) << r3;
}

TEST(PinsFollow, PathsFollowMoves) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    V pins;
    std::vector<PinMove> moves;
    V want;
    bool changed;
  };
  // First case: matching goes by whole path components, so /u/A/Bx is not under /u/A/B. Second:
  // the moves are tried in order and the first one that applies wins, giving /b/x; the later /a/x
  // move is not applied to the result.
  const std::vector<Case> cases = {
      {"the folder, below it, and a sibling with a longer name",
       {"/u/A/B", "/u/A/B/D", "/u/A/Bx"}, {{"/u/A/B", "/u/C"}}, {"/u/C", "/u/C/D", "/u/A/Bx"}, true},
      {"first applying move wins", {"/a/x"}, {{"/a", "/b"}, {"/a/x", "/z"}}, {"/b/x"}, true},
      {"empty sides, no-op and root are skipped", {"/a", "/r/s"},
       {{"", "/b"}, {"/a", ""}, {"/a", "/a"}, {"/", "/q"}}, {"/a", "/r/s"}, false},
      {"nothing applies", {"/a"}, {{"/b", "/c"}}, {"/a"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FollowedPins f = followPaths(c.pins, c.moves);
    EXPECT_EQ(f.pins, c.want);
    EXPECT_EQ(f.changed, c.changed);
  }
}

// followPins works on the app, whereas followPaths is the pure function above. The result is
// stored and also written to DataDir, as the loadSettings check confirms.
TEST_F(Pins, PinsFollowAMovedFolderAndDefaultsBecomeSaved) {
  tree.dir("home/Desktop");
  tree.dir("home/A");
  tree.dir("home/A/B");
  ASSERT_TRUE(set(std::vector<std::string>{h("A/B"), h("A")}));
  // The folder is renamed on disk first and followPins is told about it afterwards. Both pins
  // change: A/B becomes C, and A stays as it was.
  ASSERT_EQ(::rename(h("A/B").c_str(), h("C").c_str()), 0);
  followPins(app, {{h("A/B"), h("C")}});
  EXPECT_EQ(app.need<settingsStore>().stored().pins, (std::vector<std::string>{h("C"), h("A")}));
  EXPECT_EQ(loadSettings(app.DataDir).settings.pins, (std::vector<std::string>{h("C"), h("A")}))
      << "the followed pins were not saved";

  // With the default pins, a move that touches none of them saves nothing.
  ASSERT_TRUE(set(std::nullopt));
  followPins(app, {{h("C"), h("C2")}});
  EXPECT_FALSE(app.need<settingsStore>().stored().pinsSaved);
  // One that does turns them into saved pins. (The default pins are read
  // from the disk, so the move is reported while Desktop still stands.)
  followPins(app, {{h("Desktop"), h("Desk2")}});
  auto stored = app.need<settingsStore>().stored();
  EXPECT_TRUE(stored.pinsSaved);
  EXPECT_EQ(stored.pins, (std::vector<std::string>{home, h("Desk2")}));
  EXPECT_TRUE(events.empty()) << "following sends no event";
}

TEST_F(Pins, PinInUnopenedProtectedPlaceIsNotExamined) {
  tree.dir("home/Desktop");
  tree.dir("home/Desktop/Proj");
  ASSERT_TRUE(set(std::vector<std::string>{h("Desktop/Proj")}));
  ASSERT_EQ(::rmdir(h("Desktop/Proj").c_str()), 0);
  // Desktop counts as a protected place here. In test mode, a pin inside an unopened protected
  // place is held: it is neither checked nor logged.
  auto& log = app.need<protectedReads>();
  log.reads(true);

  auto ps = view(places(app));
  // Four places: home, Proj, pc and trash. Proj was removed, yet it shows as not missing, because
  // it was never examined.
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[1], (PlaceView{"folder", "Proj", h("Desktop/Proj"), "folder", true, false}));
  EXPECT_TRUE(log.reads().empty()) << "a held pin was examined";


  // Once the Desktop was opened in this run, the pin is looked at.
  log.noteOpen(h("Desktop"));
  ps = view(places(app));
  EXPECT_TRUE(ps[1].missing);
  auto reads = log.reads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].op, "pins.stat");
  EXPECT_EQ(reads[0].kind, "desktop");
}

TEST_F(Pins, NormalModeHoldsNoPinBack) {
  // Nothing guards the user's folders outside test mode: a pin inside an
  // unopened Desktop is checked at once and shows as missing.
  tree.dir("home/Desktop");
  tree.dir("home/Desktop/Proj");
  ASSERT_TRUE(set(std::vector<std::string>{h("Desktop/Proj")}));
  ASSERT_EQ(::rmdir(h("Desktop/Proj").c_str()), 0);
  // TestMode is switched off only after set, so the edit itself ran in test mode. From here on,
  // pinHeld holds nothing back and the removed Proj shows as missing.
  app.TestMode = false;
  EXPECT_FALSE(pinHeld(app, h("Desktop/Proj")).held);
  auto ps = view(places(app));
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[1], (PlaceView{"folder", "Proj", h("Desktop/Proj"), "folder", true, true}));
}

TEST_F(Pins, InvisiblePinsSurviveAnEditOfTheVisibleOnes) {
  tree.dir("home/A");
  tree.dir("home/B");
  tree.dir("elsewhere");
  // Pins saved by a run with another jail (or none).
  ASSERT_TRUE(app.need<settingsStore>().setPins(
      std::vector<std::string>{tree.p("elsewhere"), h("A"), "/nowhere/x"}));
  auto ps = view(places(app));
  // Only A is visible. The path outside the jail and /nowhere/x are not listed, so there are four
  // places.
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[1].path, h("A"));

  // The base [A] matches the visible pins. The new visible list B, A comes first, and the
  // invisible pins follow in their stored order.
  auto r = set(std::vector<std::string>{h("B"), h("A")}, std::vector<std::string>{h("A")});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->settings.pins,
            (std::vector<std::string>{h("B"), h("A"), tree.p("elsewhere"), "/nowhere/x"}));

  // 49 visible pins are allowed alone, but not with the two invisible ones.
  std::vector<std::string> distinct;
  for (int i = 0; i < 49; ++i) {
    tree.dir("home/d" + std::to_string(i));
    distinct.push_back(h("d" + std::to_string(i)));
  }
  r = set(distinct);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "고정 항목은 50개까지다(보이지 않는 고정 포함)");
}

TEST_F(Pins, AppInitInTestMode) {
  tree.dir("home/Docs");
  tree.file("home/Docs/a.txt");
  // Each window gets a start location: a file, a path that does not exist, and a virtual place.
  // Window 1's location is a file and window 2's does not exist.
  addWindow(app, 1, nullptr, h("Docs/a.txt"));
  addWindow(app, 2, nullptr, h("Gone"));
  addWindow(app, 3, nullptr, "vl:trash");

  struct Case {
    uint64_t win;
    std::string startLoc;
    uint64_t winId;
  };
  // StartLoc is used for window 0 and for window 9, which is not registered. Window 1's file
  // resolves to its folder and window 2's gone path falls back to vl:home. Unknown windows get
  // winId 0.
  app.StartLoc = h("Docs");
  const std::vector<Case> cases = {
      {1, h("Docs"), 1}, {2, "vl:home", 2}, {3, "vl:trash", 3}, {0, h("Docs"), 0}, {9, h("Docs"), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.win);
    AppInitResult r = appInitFor(app, c.win);
    EXPECT_EQ(r.startLoc, c.startLoc);
    EXPECT_EQ(r.winId, c.winId);
  }

  std::string reply = call(1, "app.init");
  // Each fragment is searched in the raw JSON reply, so the key order inside settings and places
  // matters: "view" must be the first settings key.
  for (std::string frag : {std::string(R"("version":"0.1.2")"), R"("home":")" + home + "\"",
                           R"("jail":")" + home + "\"", std::string(R"("testMode":true)"),
                           std::string(R"("appearance":"light")"),
                           std::string(R"("places":[{"id":"home")"), std::string(R"("volumes":[)"),
                           std::string(R"("settings":{"view":"details")"),
                           std::string(R"("winId":1)")})
    EXPECT_NE(reply.find(frag), std::string::npos) << frag << "\n" << reply;
  // A request from window 0 gets a reply with no winId key at all, not one set to 0.
  EXPECT_EQ(call(0, "app.init").find("winId"), std::string::npos);
}

TEST(PinsStartLoc, UsableLocations) {
  testutil::TempTree tree;
  tree.dir("d");
  tree.file("d/f");
  App app;
  // No TestMode or jail is set; only Home is. So startLocationOf is checked on its own, without
  // starting any hooks.
  app.Home = tree.root;
  struct Case {
    std::string loc, want;
  };
  // Anything startLocationOf cannot use falls back to vl:home: an empty location, an unknown vl:
  // name, a missing path, or a relative path. A file resolves to the folder that holds it.
  const std::vector<Case> cases = {
      {"", "vl:home"},
      {"vl:pc", "vl:pc"},
      {"vl:trash", "vl:trash"},
      {"vl:other", "vl:home"},
      {tree.p("d"), tree.p("d")},
      {tree.p("d/f"), tree.p("d")},
      {tree.p("d/missing"), "vl:home"},
      {"relative/x", "vl:home"},
  };
  for (const auto& c : cases) EXPECT_EQ(startLocationOf(app, c.loc), c.want) << c.loc;
}

// Normal mode with the home folder and the XDG folders in a temporary place:
// the user folders go by role, whatever their names.
class PinsNormal : public ::testing::Test {
 protected:
  // HOME and XDG_CONFIG_HOME point into the tree before startWith, and the old values are saved
  // for TearDown. The user folders are then found through user-dirs.dirs.
  void SetUp() override {
    home = tree.dir("home");
    tree.dir("home/.config");
    tree.dir("home/Dokumente");
    tree.dir("home/Desktop");
    tree.dir("home/Documents");
    // Documents is mapped to Dokumente even though a Documents folder also exists. Music is mapped
    // to home itself, and the expected places show no music entry for it. Desktop has no line and
    // keeps its standard name.
    tree.file("home/.config/user-dirs.dirs",
              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"$HOME/\"\n");
    setEnv("HOME", home);
    setEnv("XDG_CONFIG_HOME", home + "/.config");
    app.Home = home;
    app.DataDir = home + "/.config/vostrel";
    const auto& hooks = startHooks();
    ASSERT_EQ(app.startWith({hooks[static_cast<std::size_t>(HookSlot::protectedReads)],
                             hooks[static_cast<std::size_t>(HookSlot::settings)]}),
              std::nullopt);
  }
  // Each saved variable is restored to its old value, or unset if it had none, so later tests see
  // the process environment as it was.
  void TearDown() override {
    for (auto& [k, v] : saved)
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
  }
  // The old value is recorded before it is overwritten. A variable that was unset is saved as
  // nullopt.
  void setEnv(const std::string& k, const std::string& v) {
    const char* old = std::getenv(k.c_str());
    saved.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(k.c_str(), v.c_str(), 1);
  }
  testutil::TempTree tree;
  std::string home;
  App app;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(PinsNormal, AppInitUsesTheUserFoldersByRole) {
  AppInitResult r = appInitFor(app, 0);
  EXPECT_FALSE(r.testMode);
  // Outside test mode there is no jail. It is an empty optional in the result and is encoded as
  // null in the JSON.
  EXPECT_FALSE(r.jail.has_value());
  EXPECT_EQ(r.home, home);
  EXPECT_EQ(r.startLoc, "vl:home");
  EXPECT_EQ(view(r.places),
            (std::vector<PlaceView>{homeP,
                                    {"user", "home", home, "folder-home", true, false},
                                    {"desktop", "바탕 화면", home + "/Desktop", "folder-desktop", true,
                                     false},
                                    {"documents", "문서", home + "/Dokumente", "folder-documents",
                                     true, false},
                                    pcP,
                                    trashP}));
  std::string json = encode(r);
  EXPECT_NE(json.find(R"("jail":null)"), std::string::npos) << json;
  // The volumes come from the machine running the test, so only non-emptiness is checked.
  EXPECT_FALSE(r.volumes.empty());
}
