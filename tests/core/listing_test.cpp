// The paged listing: page sizes, the entry cap, which names are listed,
// eviction and idle closing, shutdown, concurrent takers, and every failure
// mapping. Sizes and the clock are shrunk or faked where the product's
// values would need 200,000 files or a minute of waiting; the product's
// values themselves are checked on the service the start hook builds.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/json/wire.hpp"
#include "core/listing.hpp"
#include "core/native.hpp"
#include "core/perm.hpp"
#include "core/volumes.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
using namespace std::chrono_literals;

namespace {

// A clock that moves only when the test says so; read from producers and
// the janitor as well, hence atomic.
struct FakeClock {
  std::atomic<int64_t> ms{0};
  std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  ListClock fn() {
    return [this] { return base + std::chrono::milliseconds(ms.load()); };
  }
  void set(std::chrono::milliseconds t) { ms.store(t.count()); }
};

// Small sizes that keep the relations of the real ones (pages smaller than
// the buffer, several chunks per folder).
ListLimits smallLimits() {
  ListLimits l;
  l.chunk = 5;
  l.firstPage = 5;
  l.nextPage = 5;
  l.bufferLimit = 10;
  return l;
}

void makeFiles(const std::string& dir, std::size_t n, std::string_view prefix = "f") {
  for (std::size_t i = 0; i < n; ++i) {
    std::string p = dir + "/" + std::string(prefix) + std::to_string(i) + ".txt";
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << p;
    ::close(fd);
  }
}

std::size_t openFds() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    fakePerm perm;
    perm.DenyDirs = {"Secret"};
    testutil::jailTestApp(app, tree.root, perm);
  }

  listService& service(ListLimits limits = {}, ListReadFault fault = {}) {
    svc = std::make_shared<listService>(app, limits, clock.fn(), std::move(fault));
    app.setService(svc);
    return *svc;
  }

  // Every page of a listing: the sizes, and the names in delivery order.
  struct Run {
    std::vector<std::size_t> pages;
    std::vector<std::string> names;
    bool truncated = false;
    std::string listId;
  };
  Run listAll(const std::string& path) {
    Run run;
    auto first = svc->list(path);
    EXPECT_TRUE(first.has_value()) << first.error().text();
    if (!first) return run;
    run.listId = first->listId;
    run.pages.push_back(first->entries.size());
    for (auto& e : first->entries) run.names.push_back(e.name);
    bool done = first->done;
    run.truncated = first->truncated;
    EXPECT_TRUE(!first->truncated || first->done);
    while (!done) {
      auto more = svc->more(run.listId);
      EXPECT_TRUE(more.has_value()) << more.error().text();
      if (!more) break;
      EXPECT_TRUE(!more->truncated || more->done) << "truncated before the end";
      run.pages.push_back(more->entries.size());
      for (auto& e : more->entries) run.names.push_back(e.name);
      done = more->done;
      run.truncated = more->truncated;
    }
    return run;
  }

  testutil::TempTree tree;
  App app;
  FakeClock clock;
  std::shared_ptr<listService> svc;
};

TEST(ListingNames, ListableName) {
  struct Case {
    std::string name;
    bool listed;
  };
  const Case cases[] = {
      {"", false},
      {".", false},
      {"..", false},
      {".DS_Store", false},
      {".localized", false},
      {"Icon\r", false},
      {"\xff\xfe", false},
      {"ok\xc3", false},  // cut in the middle of a sequence
      {"Icon", true},
      {"Icon\r\r", true},
      {"Icon\n", true},
      {".DS_Store.bak", true},
      {".hidden", true},
      {"...", true},
      {"보고서.txt", true},
      {".vl-part-x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(listableName(c.name), c.listed) << quote(c.name);
}

// Pages of 2,000 then 2,500 then the rest, every name exactly once, nothing
// left registered once done.
TEST_F(Listing, PagesHaveTheFixedSizes) {
  struct Case {
    std::size_t files;
    std::vector<std::size_t> pages;
  };
  const Case cases[] = {
      {0, {0}},
      {1, {1}},
      {1999, {1999}},
      {2000, {2000}},
      {2001, {2000, 1}},
      {4500, {2000, 2500}},
      {4600, {2000, 2500, 100}},
      {7001, {2000, 2500, 2500, 1}},
  };
  service();
  for (const auto& c : cases) {
    std::string dir = tree.dir("n" + std::to_string(c.files));
    makeFiles(dir, c.files);
    Run run = listAll(dir);
    // A folder that ends exactly on a page may need one more, empty,
    // request to learn that it is done.
    if (run.pages.size() == c.pages.size() + 1 && run.pages.back() == 0) run.pages.pop_back();
    EXPECT_EQ(run.pages, c.pages) << c.files << " files";
    std::set<std::string> unique(run.names.begin(), run.names.end());
    EXPECT_EQ(unique.size(), c.files);
    EXPECT_EQ(run.names.size(), c.files);
    EXPECT_FALSE(run.truncated);
    EXPECT_EQ(svc->openCount(), 0u) << c.files << " files";
    // The finished listing's id answers as done.
    auto after = svc->more(run.listId);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->done);
    EXPECT_TRUE(after->entries.empty());
  }
}

TEST_F(Listing, UnlistableNamesAreLeftOut) {
  service();
  std::string only = tree.dir("only");
  for (auto n : {".DS_Store", ".localized", "Icon\r", "bad\xff"}) tree.file(std::string("only/") + n);
  auto r = svc->list(only);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(r->entries.empty());
  EXPECT_TRUE(r->done);
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(svc->openCount(), 0u);

  std::string mixed = tree.dir("mixed");
  for (auto n : {".DS_Store", "Icon\r", "bad\xff", ".hidden", "Icon", "보고서.txt"})
    tree.file(std::string("mixed/") + n);
  r = svc->list(mixed);
  ASSERT_TRUE(r.has_value());
  std::set<std::string> names;
  for (const auto& e : r->entries) {
    names.insert(e.name);
    EXPECT_EQ(e.path, mixed + "/" + e.name);
    EXPECT_EQ(e.hidden, e.name == ".hidden") << e.name;
  }
  EXPECT_EQ(names, (std::set<std::string>{".hidden", "Icon", "보고서.txt"}));
}

// The cap counts listable names only; a folder holding exactly the cap is
// complete, one more name makes the listing truncated at the cap.
TEST_F(Listing, EntryCapTruncates) {
  struct Case {
    std::size_t files, unlistable;
    std::size_t delivered;
    bool truncated;
  };
  const Case cases[] = {
      {49, 0, 49, false}, {50, 0, 50, false}, {51, 0, 50, true},
      {120, 0, 50, true}, {50, 7, 50, false},
  };
  ListLimits lim = smallLimits();
  lim.maxEntries = 50;
  service(lim);
  int k = 0;
  for (const auto& c : cases) {
    std::string dir = tree.dir("cap" + std::to_string(k++));
    makeFiles(dir, c.files);
    makeFiles(dir, c.unlistable, "bad\xff");
    Run run = listAll(dir);
    EXPECT_EQ(run.names.size(), c.delivered) << c.files;
    EXPECT_EQ(run.truncated, c.truncated) << c.files;
    EXPECT_EQ(svc->openCount(), 0u);
  }
}

// The product's sizes, as the start hook applies them, and the clean-up step
// it installs.
TEST_F(Listing, StartHookAppliesTheProductLimits) {
  const auto& hook = startHooks().at(static_cast<std::size_t>(HookSlot::listing));
  ASSERT_TRUE(hook);
  ASSERT_FALSE(app.startWith({hook}).has_value());
  auto& s = app.need<listService>();
  const ListLimits& l = s.limits();
  EXPECT_EQ(l.maxEntries, 200000u);
  EXPECT_EQ(listMaxEntries, 200000u);
  EXPECT_EQ(l.chunk, 2000u);
  EXPECT_EQ(l.firstPage, 2000u);
  EXPECT_EQ(l.nextPage, 2500u);
  EXPECT_EQ(l.bufferLimit, 10000u);
  EXPECT_EQ(l.maxOpen, 64u);
  EXPECT_EQ(l.janitorPeriod, 5s);
  EXPECT_EQ(l.idleLimit, 60s);

  std::string dir = tree.dir("big");
  makeFiles(dir, 2600);
  auto r = s.list(dir);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->done);
  EXPECT_EQ(s.openCount(), 1u);
  app.close();
  EXPECT_EQ(s.openCount(), 0u);
  auto more = s.more(r->listId);
  ASSERT_TRUE(more.has_value());
  EXPECT_TRUE(more->done);
}

// With the product's 64, the 65th listing closes the least recently asked
// one; equal times evict the older listing.
TEST_F(Listing, SixtyFifthListingEvictsTheLeastRecentlyUsed) {
  service(smallLimits());
  ASSERT_EQ(svc->limits().maxOpen, 64u);
  std::string dir = tree.dir("d");
  makeFiles(dir, 40);
  std::vector<std::string> ids;
  for (int i = 0; i < 64; ++i) {
    clock.set(std::chrono::seconds(i));
    auto r = svc->list(dir);
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->done);
    ids.push_back(r->listId);
  }
  EXPECT_EQ(svc->openCount(), 64u);
  clock.set(100s);
  ASSERT_TRUE(svc->more(ids[0]).has_value());  // l1 is now the most recent
  clock.set(101s);
  auto extra = svc->list(dir);
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(svc->openCount(), 64u);
  EXPECT_TRUE(svc->isOpen(ids[0]));
  EXPECT_FALSE(svc->isOpen(ids[1]));
  EXPECT_TRUE(svc->isOpen(extra->listId));
  auto gone = svc->more(ids[1]);
  ASSERT_TRUE(gone.has_value());
  EXPECT_TRUE(gone->done);
  EXPECT_TRUE(gone->entries.empty());
  EXPECT_FALSE(gone->truncated);

  // Everything asked at the same moment: the earliest made goes first.
  clock.set(200s);
  for (const auto& id : ids) svc->more(id);
  svc->more(extra->listId);
  auto another = svc->list(dir);
  ASSERT_TRUE(another.has_value());
  EXPECT_FALSE(svc->isOpen(ids[0]));
  EXPECT_TRUE(svc->isOpen(ids[2]));
}

TEST_F(Listing, IdleListingsAreClosed) {
  service(smallLimits());
  std::string dir = tree.dir("d");
  makeFiles(dir, 100);
  auto idle = svc->list(dir);
  auto busy = svc->list(dir);
  ASSERT_TRUE(idle && busy);
  for (int t = 50; t <= 250; t += 50) {
    clock.set(std::chrono::seconds(t));
    ASSERT_TRUE(svc->more(busy->listId).has_value());
    clock.set(std::chrono::seconds(t + 16));
    svc->sweep();
    EXPECT_FALSE(svc->isOpen(idle->listId)) << t;  // untouched since 0: more than 60 s
    EXPECT_TRUE(svc->isOpen(busy->listId)) << t;   // asked every 50 s
  }
  // Exactly the limit is not yet more than it.
  clock.set(250s + 60s);
  svc->sweep();
  EXPECT_TRUE(svc->isOpen(busy->listId));
  clock.set(250s + 60s + 1ms);
  svc->sweep();
  EXPECT_FALSE(svc->isOpen(busy->listId));
}

// The janitor thread sweeps on its own; the wait is for an event, bounded
// only so that a broken janitor fails instead of hanging.
TEST_F(Listing, JanitorClosesIdleListings) {
  ListLimits lim = smallLimits();
  lim.janitorPeriod = 1ms;
  service(lim);
  std::string dir = tree.dir("d");
  makeFiles(dir, 100);
  auto r = svc->list(dir);
  ASSERT_TRUE(r.has_value());
  svc->startJanitor();
  EXPECT_TRUE(svc->isOpen(r->listId));
  clock.set(61s);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (svc->isOpen(r->listId) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(svc->isOpen(r->listId));
  svc->closeAll();
}

// A listing closed while its producer waits for room lets the producer go
// and releases the folder.
TEST_F(Listing, CloseWhileTheProducerWaits) {
  service(smallLimits());
  std::string dir = tree.dir("d");
  makeFiles(dir, 200);
  const std::size_t before = openFds();
  auto r = svc->list(dir);
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->done);
  EXPECT_EQ(openFds(), before + 1);  // the producer holds the folder
  ASSERT_TRUE(svc->close(r->listId).has_value());
  EXPECT_EQ(openFds(), before);
  EXPECT_EQ(svc->openCount(), 0u);
  auto more = svc->more(r->listId);
  ASSERT_TRUE(more.has_value());
  EXPECT_TRUE(more->done);
  EXPECT_TRUE(more->entries.empty());
  // Closing what is no longer there does nothing.
  EXPECT_TRUE(svc->close(r->listId).has_value());
  EXPECT_TRUE(svc->close("l999").has_value());
}

// A taker waiting for a page that the producer has not read yet is answered
// "done" when the listing is closed under it.
TEST_F(Listing, CloseWakesAWaitingTaker) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> held{false};
  // The producer stops before its second read until the test lets it go.
  service(smallLimits(), [&](std::size_t readNo) {
    if (readNo == 2) {
      held = true;
      std::unique_lock lk(m);
      cv.wait(lk, [&] { return release; });
    }
    return 0;
  });
  std::string dir = tree.dir("d");
  makeFiles(dir, 100);
  auto r = svc->list(dir);
  ASSERT_TRUE(r.has_value());
  std::size_t taken = r->entries.size();
  bool done = false;
  std::thread taker([&] {
    for (;;) {
      auto more = svc->more(r->listId);
      if (!more) return;
      taken += more->entries.size();
      if (more->done) {
        done = true;
        return;
      }
    }
  });
  // The producer is let go only once the listing is unregistered, so
  // whoever drops the last reference (and so waits for the producer) is
  // never the one that would have to let it go.
  std::thread releaser([&] {
    while (svc->isOpen(r->listId)) std::this_thread::sleep_for(1ms);
    std::lock_guard lk(m);
    release = true;
    cv.notify_all();
  });
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!held && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(held);
  std::this_thread::sleep_for(20ms);  // lets the taker block; the outcome does not depend on it
  ASSERT_TRUE(svc->close(r->listId).has_value());
  taker.join();
  releaser.join();
  EXPECT_TRUE(done);
  EXPECT_LT(taken, 100u);
}

// Two requests on one id are served one after the other with consecutive
// pages: no entry twice, none lost.
TEST_F(Listing, ConcurrentMoreOnOneId) {
  ListLimits lim;
  lim.chunk = 7;
  lim.firstPage = 5;
  lim.nextPage = 5;
  lim.bufferLimit = 20;
  service(lim);
  std::string dir = tree.dir("d");
  makeFiles(dir, 600);
  auto r = svc->list(dir);
  ASSERT_TRUE(r.has_value());
  std::mutex mu;
  std::vector<std::string> names;
  for (auto& e : r->entries) names.push_back(e.name);
  std::atomic<int> failures{0};
  std::vector<std::thread> takers;
  for (int t = 0; t < 4; ++t) {
    takers.emplace_back([&] {
      for (;;) {
        auto more = svc->more(r->listId);
        if (!more) {
          ++failures;
          return;
        }
        {
          std::lock_guard lk(mu);
          for (auto& e : more->entries) names.push_back(e.name);
        }
        if (more->done) return;
      }
    });
  }
  for (auto& t : takers) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(names.size(), 600u);
  EXPECT_EQ(unique.size(), 600u);
  EXPECT_EQ(svc->openCount(), 0u);
}

TEST_F(Listing, FailuresMapToCodes) {
  service();
  tree.file("plain.txt");
  tree.dir("Secret");
  tree.link("loop", tree.p("loop"));
  struct Case {
    std::string path;
    Code code;
    std::string errPath;
  };
  const Case cases[] = {
      {tree.p("missing"), Code::E_NOT_FOUND, tree.p("missing")},
      {tree.p("plain.txt"), Code::E_NOT_DIR, tree.p("plain.txt")},
      {tree.p("Secret"), Code::E_TCC, tree.p("Secret")},  // the test services deny it
      {"/", Code::E_OUTSIDE, "/"},
      {tree.p("missing") + "/", Code::E_PATH_INVALID, tree.p("missing") + "/"},
      {"relative", Code::E_PATH_INVALID, "relative"},
      {tree.p("loop"), Code::E_PATH_INVALID, tree.p("loop")},
  };
  for (const auto& c : cases) {
    auto r = svc->list(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path << ": " << r.error().text();
    EXPECT_EQ(r.error().path, c.errPath);
  }
  EXPECT_EQ(svc->openCount(), 0u);
}

TEST_F(Listing, StoppedRequestIsCancelled) {
  service(smallLimits());
  std::string dir = tree.dir("d");
  makeFiles(dir, 20);
  const std::size_t before = openFds();
  std::stop_source src;
  src.request_stop();
  auto r = svc->list(dir, src.get_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, Code::E_CANCELLED);
  EXPECT_EQ(svc->openCount(), 0u);
  EXPECT_EQ(openFds(), before);
}

TEST_F(Listing, PrivacyRefusalEndsWithFullDiskAccess) {
  service();
  tree.dir("Secret");
  tree.file("Secret/a");
  ASSERT_FALSE(svc->list(tree.p("Secret")).has_value());
  fakePermPatch grant;
  grant.FullDisk = "granted";
  fakeOf(app.native)->SetPerm(grant);
  auto r = svc->list(tree.p("Secret"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->entries.size(), 1u);
}

TEST_F(Listing, EmptyListIdIsRefused) {
  service();
  auto more = svc->more("");
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error().code, Code::E_INVALID_ARG);
  EXPECT_EQ(more.error().detail, "listId 가 비었다");
  auto closed = svc->close("");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().code, Code::E_INVALID_ARG);
  EXPECT_EQ(closed.error().detail, "listId 가 비었다");
  auto unknown = svc->more("l12345");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->done);
  EXPECT_FALSE(unknown->truncated);
}

// Root passes every permission check, so the refusal is provoked as the
// unprivileged user.
TEST_F(Listing, UnreadableFolderAsNobody) {
  std::string dir = tree.dir("locked", 0700);
  tree.file("locked/a");
  std::string open = tree.dir("open", 0755);
  tree.file("open/a");
  app.TestMode = false;  // no simulated privacy layer: a plain permission refusal
  auto run = [&](const std::string& path) {
    return testutil::asNobody([&] {
      listService s(app);
      auto r = s.list(path);
      if (r) return 100 + static_cast<int>(r->entries.size());
      return static_cast<int>(r.error().code);
    });
  };
  EXPECT_EQ(run(dir), static_cast<int>(Code::E_PERMISSION));
  EXPECT_EQ(run(open), 101);  // the child could list where it may
}

// A read failure after the first page is reported, not passed off as the
// end of the folder; one before anything was delivered fails "fs.list".
TEST_F(Listing, ReadFailuresAreReported) {
  struct Case {
    std::size_t failingRead;
    int errnum;
    bool listFails;
    Code code;
  };
  const Case cases[] = {
      {0, EIO, true, Code::E_IO},
      {0, EACCES, true, Code::E_PERMISSION},
      {1, EIO, false, Code::E_IO},
      {2, EPERM, false, Code::E_TCC},  // test mode: the folder-read mapping
  };
  std::string dir = tree.dir("d");
  makeFiles(dir, 40);
  for (const auto& c : cases) {
    service(smallLimits(), [&](std::size_t readNo) { return readNo == c.failingRead ? c.errnum : 0; });
    auto r = svc->list(dir);
    if (c.listFails) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, c.code);
      EXPECT_EQ(r.error().path, dir);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().text();
    std::size_t got = r->entries.size();
    EXPECT_FALSE(r->done);
    std::optional<Err> failure;
    for (int guard = 0; guard < 100; ++guard) {
      auto more = svc->more(r->listId);
      if (!more) {
        failure = more.error();
        break;
      }
      got += more->entries.size();
      ASSERT_FALSE(more->done) << "a failed listing passed for complete";
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, c.code);
    EXPECT_EQ(failure->path, dir);
    EXPECT_LT(got, 40u);
    EXPECT_FALSE(svc->isOpen(r->listId));
    auto after = svc->more(r->listId);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->done);
  }
}

// Everything the address bar needs comes with the first page.
TEST_F(Listing, ReplyDescribesTheFolder) {
  service();
  tree.dir("sub");
  tree.file("sub/a.TXT", "hello");
  tree.link("via", tree.p("sub"));
  struct Case {
    std::string path;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {tree.root, std::nullopt},
      {tree.p("sub"), tree.root},
      {tree.p("via"), tree.root},  // through a link: the path stays the link's
  };
  auto vols = volumes(app);
  ASSERT_EQ(vols.size(), 1u);
  for (const auto& c : cases) {
    auto r = svc->list(c.path);
    ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error().text();
    EXPECT_EQ(r->path, c.path);
    EXPECT_EQ(r->parent, c.parent) << c.path;
    EXPECT_EQ(r->volumeId, vols[0].id);
    ASSERT_GE(r->crumbs.size(), 2u);
    EXPECT_EQ(r->crumbs[0].label, "내 PC");
    EXPECT_EQ(r->crumbs[0].path, "vl:pc");
    EXPECT_EQ(r->crumbs.back().path, c.path == tree.root ? vols[0].path : c.path);
    EXPECT_TRUE(r->writable);
    struct stat st {};
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    EXPECT_EQ(r->mtimeMs, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    EXPECT_TRUE(r->done);
    EXPECT_TRUE(r->listId.starts_with("l"));
  }
  auto r = svc->list(tree.p("via"));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->entries.size(), 1u);
  const Entry& e = r->entries[0];
  EXPECT_EQ(e.path, tree.p("via") + "/a.TXT");
  EXPECT_EQ(e.kind.str(), "file");
  EXPECT_EQ(e.size, 5);
  EXPECT_EQ(e.ext, "txt");
  struct stat st {};
  ASSERT_EQ(::lstat(tree.p("sub/a.TXT").c_str(), &st), 0);
  EXPECT_EQ(e.id, entryID(st));
}

// Listing ids are unique and issued in order.
TEST_F(Listing, IdsCountUp) {
  service(smallLimits());
  std::string dir = tree.dir("d");
  makeFiles(dir, 30);
  std::set<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    auto r = svc->list(dir);
    ASSERT_TRUE(r.has_value());
    ids.insert(r->listId);
  }
  EXPECT_EQ(ids, (std::set<std::string>{"l1", "l2", "l3", "l4", "l5"}));
}

// After shutdown nothing stays open: listings are closed with their
// folders, and one made afterwards is answered but not kept.
TEST_F(Listing, CloseAllReleasesEverything) {
  service(smallLimits());
  std::string dir = tree.dir("d");
  makeFiles(dir, 100);
  const std::size_t before = openFds();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(svc->list(dir).has_value());
  svc->startJanitor();
  EXPECT_EQ(svc->openCount(), 3u);
  svc->closeAll();
  EXPECT_EQ(svc->openCount(), 0u);
  EXPECT_EQ(openFds(), before);
  auto late = svc->list(dir);
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->done);
  EXPECT_EQ(svc->openCount(), 0u);
  EXPECT_EQ(openFds(), before);
  auto more = svc->more(late->listId);
  ASSERT_TRUE(more.has_value());
  EXPECT_TRUE(more->done);
}

// The commands through the bridge, as the page sends them.
TEST_F(Listing, BridgeCommands) {
  service(smallLimits());
  std::string dir = tree.dir("d");
  makeFiles(dir, 7);
  std::string req = R"({"v":1,"cmd":"fs.list","args":{"path":)" + encode(dir) + "}}";
  std::string reply = DispatchFrom(app, 1, req);
  ASSERT_TRUE(reply.starts_with(R"({"ok":true,"data":{"listId":"l1","path":)")) << reply;
  EXPECT_NE(reply.find(R"("parent":)" + encode(tree.root)), std::string::npos);
  EXPECT_NE(reply.find(R"("done":false,"truncated":false}})"), std::string::npos) << reply;
  reply = DispatchFrom(app, 1, R"({"v":1,"cmd":"fs.listMore","args":{"listId":"l1"}})");
  EXPECT_TRUE(reply.starts_with(R"({"ok":true,"data":{"entries":[{"name":)")) << reply;
  EXPECT_TRUE(reply.ends_with(R"("done":true,"truncated":false}})")) << reply;
  reply = DispatchFrom(app, 1, R"({"v":1,"cmd":"fs.listClose","args":{"listId":""}})");
  EXPECT_EQ(reply,
            R"({"ok":false,"error":{"code":"E_INVALID_ARG","message":"요청 형식이 올바르지 않습니다.","detail":"listId 가 비었다"}})");
  reply = DispatchFrom(app, 1, R"({"v":1,"cmd":"fs.listClose","args":{"listId":"l1"}})");
  EXPECT_EQ(reply, R"({"ok":true,"data":{}})");
}

}  // namespace
