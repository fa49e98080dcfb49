// Name search: folding, query checks, what matches, what is entered, the
// result cap, the throttled batches, cancellation and shutdown, refused
// folders, and that every event goes to the starting window alone. The
// send period is shortened so that nothing waits on the clock; the walker's
// folder hook holds a search at a known point where a test needs one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/native.hpp"
#include "core/perm.hpp"
#include "core/search.hpp"
#include "tests/core/activity_testutil.hpp"
#include "tests/core/deep_testutil.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
using namespace std::chrono_literals;
namespace bj = boost::json;

namespace {

using testutil::EventLog;
using testutil::Gate;

bool hasDone(const std::vector<EventLog::Ev>& evs, const std::string& id) {
  return EventLog::find(evs, "search.done", "searchId", id) != nullptr;
}

// What one search delivered.
struct Outcome {
  std::vector<std::string> paths;     // in the order sent
  std::vector<std::size_t> batches;   // sizes
  std::set<uint64_t> wins;            // windows its events went to
  int64_t count = -1, skippedDirs = -1;
  bool truncated = false, cancelled = false;
  bool doneLast = true;               // nothing of it came after its "search.done"
};

Outcome outcomeOf(const std::vector<EventLog::Ev>& evs, const std::string& id) {
  Outcome o;
  bool seenDone = false;
  for (auto& e : evs) {
    if (e.body.at("searchId").as_string() != id) continue;
    if (seenDone) o.doneLast = false;
    o.wins.insert(e.win);
    if (e.name == "search.batch") {
      auto& list = e.body.at("entries").as_array();
      o.batches.push_back(list.size());
      for (auto& en : list) o.paths.emplace_back(en.as_object().at("path").as_string());
    } else if (e.name == "search.done") {
      seenDone = true;
      o.count = e.body.at("count").as_int64();
      o.skippedDirs = e.body.at("skippedDirs").as_int64();
      o.truncated = e.body.at("truncated").as_bool();
      o.cancelled = e.body.at("cancelled").as_bool();
    }
  }
  return o;
}

class Search : public testutil::ActivityTest<searchService, SearchLimits> {
 protected:
  // Starts a search through the bridge; its id, or the error object.
  bj::object start(const std::string& root, const std::string& query, bool hidden = false,
                     uint64_t win = 1) {
    return request("search.start", {{"root", root}, {"query", query}, {"showHidden", hidden}},
                   win);
  }
  std::string startOk(const std::string& root, const std::string& query, bool hidden = false,
                      uint64_t win = 1) {
    auto r = start(root, query, hidden, win);
    EXPECT_TRUE(r.at("ok").as_bool()) << bj::serialize(r);
    if (!r.at("ok").as_bool()) return {};
    return std::string(r.at("data").at("searchId").as_string());
  }
  Outcome run(const std::string& root, const std::string& query, bool hidden = false) {
    std::string id = startOk(root, query, hidden);
    EXPECT_TRUE(log.waitFor([&](auto& evs) { return hasDone(evs, id); }));
    return outcomeOf(log.copy(), id);
  }
  std::vector<std::string> rel(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (auto& p : paths) out.push_back(p.substr(tree.root.size() + 1));
    return out;
  }
};

// ---- folding ----------------------------------------------------------------

TEST(SearchFold, FoldName) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"ReadMe.TXT", "readme.txt"},
      // Decomposed Hangul (conjoining Jamo) and a decomposed accent compose.
      {"\u1112\u1161\u11ab\u1100\u1173\u11af", "한글"},
      {"Cafe\u0301", "caf\u00e9"},
      {"CAF\u00c9", "caf\u00e9"},
      {"E\u0301COLE", "\u00e9cole"},
      // Diacritics stay: é and e differ.
      {"caf\u00e9", "caf\u00e9"},
      // Non-ASCII without combining marks is only lower-cased.
      {"\u0394\u0395\u039b\u03a4\u0391", "\u03b4\u03b5\u03bb\u03c4\u03b1"},
      {"한글", "한글"},
      // Invalid UTF-8 folds to U+FFFD, not to a cut text.
      {"A\xff", "a\xef\xbf\xbd"},
      // A NUL keeps a text uncomposed (composition would cut it there).
      {std::string("e\u0301\0X", 5), std::string("e\u0301\0x", 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(foldName(c.in), c.want) << c.in;
}

TEST(SearchFold, FoldedContainsAgreesWithFoldName) {
  const std::pair<std::string, std::string> cases[] = {
      {"xABCx", "abc"}, {"abc", "abcd"}, {"Cafe\u0301.txt", "caf\u00e9"},
      {"CAF\u00c9", "caf\u00e9"}, {"\u1112\u1161\u11ab", "한"}, {"plain", "lai"},
      {std::string(255, 'A'), "aaa"}, {"", "a"},
  };
  for (const auto& [name, q] : cases)
    EXPECT_EQ(foldedContains(name, q), foldName(name).find(q) != std::string::npos) << name;
}

// ---- the request --------------------------------------------------------------

TEST_F(Search, QueryIsCheckedAndTrimmed) {
  service();
  struct Case {
    std::string query;
    bool ok;
  };
  const Case cases[] = {
      {"   ", false},
      {"", false},
      {std::string(256, 'q'), false},
      {std::string("a\0b", 3), false},
      {std::string(255, 'q'), true},
      // Trimmed first: 255 bytes between spaces are accepted.
      {"  " + std::string(255, 'q') + "  ", true},
  };
  for (const auto& c : cases) {
    auto r = start(tree.root, c.query);
    ASSERT_EQ(r.at("ok").as_bool(), c.ok) << bj::serialize(r);
    if (!c.ok) {
      EXPECT_EQ(r.at("error").at("code").as_string(), "E_INVALID_ARG");
      EXPECT_EQ(r.at("error").at("detail").as_string(), "query 는 1~255바이트");
    }
  }
  // Invalid UTF-8 cannot travel in JSON; the service refuses it all the same.
  auto bad = svc->start(1, SearchStartArgs{tree.root, "ab\xff", false});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, Code::E_INVALID_ARG);
}

TEST_F(Search, RootMustBeAFolderInsideTheJail) {
  service();
  tree.file("plain.txt");
  struct Case {
    std::string root;
    std::string code;
  };
  const Case cases[] = {
      {tree.p("missing"), "E_NOT_FOUND"},
      {tree.p("plain.txt"), "E_NOT_DIR"},
      {"/", "E_OUTSIDE"},
      {"relative", "E_PATH_INVALID"},
  };
  for (const auto& c : cases) {
    auto r = start(c.root, "x");
    ASSERT_FALSE(r.at("ok").as_bool()) << c.root;
    EXPECT_EQ(r.at("error").at("code").as_string(), c.code) << c.root;
  }
}

TEST_F(Search, IdsCountUp) {
  service();
  auto a = startOk(tree.root, "x");
  auto b = startOk(tree.root, "x");
  EXPECT_EQ(a, "s1");
  EXPECT_EQ(b, "s2");
}

// ---- matching -------------------------------------------------------------------

TEST_F(Search, MatchesIgnoreCaseAndComposition) {
  service();
  tree.dir("d");
  tree.file("d/xabcx");
  tree.file("d/XABCX2");
  tree.file("d/Cafe\u0301.txt");     // decomposed
  tree.file("d/caf\u00e9-2.txt");     // composed
  tree.file("d/\u1112\u1161\u11ab\u1100\u1173\u11af 문서");  // decomposed Hangul
  tree.file("d/한글 메모");                                  // composed Hangul
  tree.file("d/cafe-plain.txt");     // no accent: never matches "café"

  auto abc = run(tree.root, "ABC");
  EXPECT_EQ(std::set<std::string>(abc.paths.begin(), abc.paths.end()),
            (std::set<std::string>{tree.p("d/xabcx"), tree.p("d/XABCX2")}));

  for (std::string q : {"caf\u00e9", "CAFE\u0301"}) {
    auto o = run(tree.root, q);
    EXPECT_EQ(std::set<std::string>(o.paths.begin(), o.paths.end()),
              (std::set<std::string>{tree.p("d/Cafe\u0301.txt"), tree.p("d/caf\u00e9-2.txt")}))
        << q;
  }
  for (std::string q : {"한글", "\u1112\u1161\u11ab\u1100\u1173\u11af"}) {
    auto o = run(tree.root, q);
    EXPECT_EQ(o.paths.size(), 2u) << q;
    EXPECT_EQ(o.count, 2);
  }
}

TEST_F(Search, LabelsMatch) {
  service();
  tree.dir("Desktop");
  tree.dir("Other");
  tree.file("Other/바탕 화면.txt");  // matches by name
  auto o = run(tree.root, "바탕");
  EXPECT_EQ(std::set<std::string>(o.paths.begin(), o.paths.end()),
            (std::set<std::string>{tree.p("Desktop"), tree.p("Other/바탕 화면.txt")}));
}

TEST_F(Search, PreOrderDepthFirst) {
  service();
  // Reading order within a folder is the file system's. A folder's own
  // matches are reported as it is read; then its sub-folders are walked in
  // that same order, each completely before the next.
  for (auto d : {"m1", "m2"}) {
    tree.dir(d);
    tree.dir(std::string(d) + "/m_in");
    tree.file(std::string(d) + "/m_in/m_leaf");
  }
  auto o = run(tree.root, "m");
  auto got = rel(o.paths);
  ASSERT_EQ(got.size(), 6u);
  const std::string& x = got[0];
  const std::string& y = got[1];
  EXPECT_EQ(std::set<std::string>({x, y}), (std::set<std::string>{"m1", "m2"}));
  EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()),
            (std::vector<std::string>{x + "/m_in", x + "/m_in/m_leaf", y + "/m_in",
                                      y + "/m_in/m_leaf"}));
}

TEST_F(Search, HiddenNamesOnlyWhenAsked) {
  service();
  tree.dir(".hid");
  tree.file(".hid/note");
  tree.file(".note");
  tree.file("note");
  auto plain = run(tree.root, "note");
  EXPECT_EQ(rel(plain.paths), std::vector<std::string>{"note"});
  auto all = run(tree.root, "note", true);
  EXPECT_EQ(std::set<std::string>(all.paths.begin(), all.paths.end()),
            (std::set<std::string>{tree.p(".hid/note"), tree.p(".note"), tree.p("note")}));
}

TEST_F(Search, ReportsButDoesNotEnterPackagesLinksAndLibrary) {
  service();
  tree.dir("Tool.app");
  tree.file("Tool.app/tool-inside");
  tree.dir("Library");
  tree.file("Library/tool-prefs");
  tree.dir("data");
  tree.file("data/tool-data");
  tree.link("tool-link", tree.p("data"));
  // An extension that is no package is entered like any folder.
  tree.dir("v1.5");
  tree.file("v1.5/tool-v");

  auto o = run(tree.root, "tool");
  EXPECT_EQ(std::set<std::string>(o.paths.begin(), o.paths.end()),
            (std::set<std::string>{tree.p("Tool.app"), tree.p("data/tool-data"),
                                   tree.p("tool-link"), tree.p("v1.5/tool-v")}));
  // The Library folder itself is still a result.
  auto lib = run(tree.root, "library");
  EXPECT_EQ(rel(lib.paths), std::vector<std::string>{"Library"});
}

TEST_F(Search, StaysOnTheRootVolume) {
  service();
  tree.dir("mnt-point");
  if (::mount("tmpfs", tree.p("mnt-point").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{tree.p("mnt-point")};
  tree.file("mnt-point/mnt-inside");
  tree.file("mnt-sibling");
  auto o = run(tree.root, "mnt");
  EXPECT_EQ(std::set<std::string>(o.paths.begin(), o.paths.end()),
            (std::set<std::string>{tree.p("mnt-point"), tree.p("mnt-sibling")}));
}

// 30 folders of 200-byte names: the deepest path is over 6,000 bytes, and
// every folder on the way is found and entered.
TEST_F(Search, TreeDeeperThanAPathMayBeLong) {
  service();
  testutil::DeepCleanup cleanup{tree.p("deep")};
  tree.dir("deep");
  const std::string name = "x" + std::string(199, 'd');
  testutil::makeChain(tree.p("deep"), 30, name);
  auto o = run(tree.p("deep"), "xddd");
  EXPECT_EQ(o.count, 30);
  EXPECT_EQ(o.skippedDirs, 0);
  ASSERT_EQ(o.paths.size(), 30u);
  EXPECT_EQ(o.paths.back().size(), tree.p("deep").size() + 30 * (name.size() + 1));
}

// ---- the cap and the batches -----------------------------------------------------------

TEST_F(Search, CapAtFiveThousand) {
  service();
  tree.dir("a");
  tree.dir("b");
  for (int i = 0; i < 5000; ++i) tree.file("a/hit" + std::to_string(i));
  for (int i = 0; i < 1000; ++i) tree.file("b/hit" + std::to_string(i));

  struct Case {
    std::string root;
    std::size_t want;
    bool truncated;
  };
  const Case cases[] = {{tree.p("a"), 5000, false}, {tree.root, 5000, true}};
  for (const auto& c : cases) {
    auto o = run(c.root, "hit");
    EXPECT_EQ(o.paths.size(), c.want) << c.root;
    EXPECT_EQ(o.count, static_cast<int64_t>(c.want));
    EXPECT_EQ(o.truncated, c.truncated);
    EXPECT_FALSE(o.cancelled);
    EXPECT_TRUE(o.doneLast);
    EXPECT_EQ(std::set<std::string>(o.paths.begin(), o.paths.end()).size(), o.paths.size());
    for (auto n : o.batches) {
      EXPECT_GT(n, 0u);
      EXPECT_LE(n, 200u);
    }
  }
}

TEST_F(Search, EveryResultIsSentBeforeDone) {
  SearchLimits l = fastLimits();
  l.batch = 7;
  service(l);
  for (int i = 0; i < 50; ++i) tree.file("f" + std::to_string(i));
  auto o = run(tree.root, "f");
  EXPECT_EQ(o.paths.size(), 50u);
  EXPECT_EQ(o.count, 50);
  EXPECT_TRUE(o.doneLast);
  for (auto n : o.batches) EXPECT_LE(n, 7u);
}

TEST(SearchService, ProductLimitsFromTheStartHook) {
  App app;
  ASSERT_FALSE(startHooks()[static_cast<int>(HookSlot::search)](app).has_value());
  auto svc = app.getService<searchService>();
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->limits().cap, 5000u);
  EXPECT_EQ(svc->limits().batch, 200u);
  EXPECT_EQ(svc->limits().chunk, 512u);
  EXPECT_EQ(svc->limits().period, 100ms);
  app.close();
}

// ---- cancellation and shutdown ---------------------------------------------------------

TEST_F(Search, CancelEndsWithCancelledDone) {
  Gate gate;
  service(fastLimits(), gate.hook());
  tree.dir("hold");
  for (int i = 0; i < 20; ++i) tree.file("hold/x" + std::to_string(i));
  tree.file("x-before");
  auto id = startOk(tree.root, "x");
  gate.waitReached();
  auto r = request("search.cancel", {{"searchId", id}});
  EXPECT_TRUE(r.at("ok").as_bool());
  gate.release();
  ASSERT_TRUE(log.waitFor([&](auto& evs) { return hasDone(evs, id); }));
  auto o = outcomeOf(log.copy(), id);
  EXPECT_TRUE(o.cancelled);
  EXPECT_FALSE(o.truncated);
  EXPECT_TRUE(o.doneLast);
  // Nothing inside the held folder was read after the cancel.
  for (auto& p : o.paths) EXPECT_EQ(p.find("/hold/"), std::string::npos) << p;
  // An unknown or finished id is ignored; an empty one is refused.
  EXPECT_TRUE(request("search.cancel", {{"searchId", id}}).at("ok").as_bool());
  EXPECT_TRUE(request("search.cancel", {{"searchId", "s99"}}).at("ok").as_bool());
  auto empty = request("search.cancel", {{"searchId", ""}});
  ASSERT_FALSE(empty.at("ok").as_bool());
  EXPECT_EQ(empty.at("error").at("code").as_string(), "E_INVALID_ARG");
  EXPECT_EQ(empty.at("error").at("detail").as_string(), "searchId 가 비었다");
}

TEST_F(Search, ShutdownCancelsAndWaitsThenRefuses) {
  Gate gate;
  auto& s = service(fastLimits(), gate.hook());
  tree.dir("hold");
  auto id = startOk(tree.root, "x");
  gate.waitReached();
  EXPECT_EQ(s.running(), 1u);
  tree.dir("idle");
  std::thread releaser([&] {
    // The held walker is let go only once the stop has been asked for,
    // which a refused start proves (cancelAll stops runs before refusing).
    for (;;) {
      auto r = start(tree.p("idle"), "x");
      if (!r.at("ok").as_bool()) {
        EXPECT_EQ(r.at("error").at("code").as_string(), "E_CANCELLED");
        break;
      }
      std::this_thread::yield();
    }
    gate.release();
  });
  s.cancelAll();
  releaser.join();
  EXPECT_EQ(s.running(), 0u);
  // cancelAll returned only after the search had ended and said so.
  auto o = outcomeOf(log.copy(), id);
  EXPECT_TRUE(o.cancelled);
  EXPECT_FALSE(o.truncated);
}

// ---- refused folders ---------------------------------------------------------------------

TEST_F(Search, RefusedFoldersAreCountedAndSkipped) {
  service();
  tree.dir("Secret");  // refused by the test layer's privacy rules
  tree.file("Secret/y-hidden-inside");
  tree.dir("open");
  tree.file("open/y-visible");
  auto o = run(tree.root, "y-");
  EXPECT_EQ(rel(o.paths), std::vector<std::string>{"open/y-visible"});
  EXPECT_EQ(o.skippedDirs, 1);
}

TEST_F(Search, UnreadableFolderAsUnprivilegedUser) {
  // Root reads everything; the walk runs in a child that dropped to nobody.
  tree.dir("locked", 0700);
  tree.file("locked/z-inside");
  tree.dir("free");
  tree.file("free/z-found");
  ASSERT_EQ(::chmod(tree.root.c_str(), 0755), 0);
  auto root = safeDir(app, tree.root);
  ASSERT_TRUE(root.has_value());
  int rc = testutil::asNobody([&] {
    searchSink sink;
    std::stop_source src;
    auto out = walkSearch(app, *root, "z-", false, src.get_token(), sink);
    auto got = sink.takeBatch(10);
    if (out.skippedDirs != 1) return 1;
    if (got.size() != 1 || got[0].name != "z-found") return 2;
    return 0;
  });
  ASSERT_NE(rc, -1) << "could not run as nobody";
  EXPECT_EQ(rc, 0);
}

TEST_F(Search, RootRemovedAfterValidation) {
  tree.dir("gone");
  auto root = safeDir(app, tree.p("gone"));
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(::rmdir(tree.p("gone").c_str()), 0);
  searchSink sink;
  std::stop_source src;
  auto out = walkSearch(app, *root, "x", false, src.get_token(), sink);
  EXPECT_EQ(out.skippedDirs, 1);
  EXPECT_FALSE(out.truncated);
  EXPECT_EQ(sink.count(), 0u);
}

TEST_F(Search, FolderReadsInProtectedPlacesAreRecorded) {
  service();
  auto reads = std::make_shared<protectedReads>(protectedBasesIn(tree.root), true);
  app.setService(reads);
  tree.dir("Documents");
  tree.dir("Documents/inner");
  run(tree.root, "zzz");
  std::set<std::string> seen;
  for (auto& r : reads->reads()) {
    EXPECT_EQ(r.op, "search");
    seen.insert(r.path);
  }
  EXPECT_TRUE(seen.contains(tree.p("Documents")));
  EXPECT_TRUE(seen.contains(tree.p("Documents/inner")));
}

// ---- addressing ------------------------------------------------------------------------------

TEST_F(Search, EventsGoOnlyToTheStartingWindow) {
  service();
  tree.dir("w");
  for (int i = 0; i < 30; ++i) tree.file("w/w" + std::to_string(i));
  auto a = startOk(tree.root, "w", false, 1);
  auto b = startOk(tree.root, "w", false, 2);
  ASSERT_TRUE(log.waitFor([&](auto& evs) { return hasDone(evs, a) && hasDone(evs, b); }));
  auto evs = log.copy();
  EXPECT_EQ(outcomeOf(evs, a).wins, std::set<uint64_t>{1});
  EXPECT_EQ(outcomeOf(evs, b).wins, std::set<uint64_t>{2});
  EXPECT_EQ(outcomeOf(evs, a).paths.size(), 31u);
  EXPECT_EQ(outcomeOf(evs, b).paths.size(), 31u);
}

}  // namespace
