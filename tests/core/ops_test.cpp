// New folders, new files and renames on real folders in the test root,
// through the bridge: default names and their numbering, refused names,
// names already taken (never replaced), letter-case and normal-form
// renames, items changed since they were listed, locked items, and items a
// running job works on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/faults.hpp"
#include "core/handlers_write.hpp"
#include "core/windows.hpp"
#include "tests/core/activity_testutil.hpp"
#include "tests/core/paths_testutil.hpp"
#include "tests/core/windows_testutil.hpp"

using namespace vl;
using namespace std::chrono_literals;
namespace bj = boost::json;
using testutil::EventLog;
using testutil::exists;
using testutil::readFile;

namespace {

// Drives the app's write commands through the same JSON request path a window uses and checks both
// the reply and the real disk. Each test gets a fresh temp tree that the app is jailed to, and two
// stub windows. Requests always come from window 1 unless told otherwise, so window 2 stands for
// the other windows. Replies are read through small helpers: `ok`/`data` on success, `error.code`
// and `error.path` on failure. The `fs.changed` events recorded by the event log show who was
// told. The 256-byte `longName` is used as a name too long to accept.
const std::string longName(256, 'a');

class OpsTest : public ::testing::Test {
 public:
  // The jail and the log go in before the start, so every event from start on is recorded. A
  // non-empty result from `startWith` fails the test at once.
  void SetUp() override {
    testutil::jailTestApp(app, tree.root);
    log.attach(app);
    ASSERT_FALSE(app.startWith(hooks()));
    addWindow(app, 1, std::make_shared<testutil::StubOps>(), "vl:home");
    addWindow(app, 2, std::make_shared<testutil::StubOps>(), "vl:home");
    faults = faultsOf(app);
  }
  // Only the write operations are started; `OpsPinsTest` overrides this to add settings.
  virtual std::vector<StartHook> hooks() { return {startWriteOps}; }
  // Resume comes first so a job held by a pause fault is released before the app closes. Clearing
  // the immutable flag lets the temp tree be removed, since Linux refuses to unlink an immutable
  // file.
  void TearDown() override {
    faults->resume();
    app.close();
    for (auto& p : flagged) setLocked(p, false);
  }

  // Reads the inode flags, sets or clears only `FS_IMMUTABLE_FL`, and writes them back.
  // `O_NOFOLLOW` makes a symlink fail the open rather than lock its target. Only locked paths are
  // recorded, for `TearDown` to undo.
  void setLocked(const std::string& p, bool on) {
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0) << p;
    int cur = 0;
    ::ioctl(fd, FS_IOC_GETFLAGS, &cur);
    cur = on ? (cur | FS_IMMUTABLE_FL) : (cur & ~FS_IMMUTABLE_FL);
    int rc = ::ioctl(fd, FS_IOC_SETFLAGS, &cur);
    ::close(fd);
    ASSERT_EQ(rc, 0) << p;
    if (on) flagged.push_back(p);
  }
  // The id comes from `lstat`, so it reflects the item as it is right now; a missing item gives an
  // empty id.
  static std::string idOf(const std::string& p) {
    StatInfo info{};
    return lstatInfo(p, info) == 0 ? entryID(info) : "";
  }
  // The id is taken when `ref` is called, the way a listing would hold it. An item swapped in
  // later under the same path no longer matches it.
  bj::object ref(const std::string& rel) {
    return {{"path", tree.p(rel)}, {"id", idOf(tree.p(rel))}};
  }
  bj::object request(const std::string& cmd, const bj::object& args, uint64_t win = 1) {
    bj::object req{{"v", 1}, {"cmd", cmd}, {"args", args}};
    return bj::parse(DispatchFrom(app, win, bj::serialize(req))).as_object();
  }
  // With no name the request has no `name` key at all, which asks for the default name.
  bj::object create(const std::string& cmd, const std::string& parentRel,
                    std::optional<std::string> name = std::nullopt) {
    bj::object args{{"parent", tree.p(parentRel)}};
    if (name) args["name"] = *name;
    return request(cmd, args);
  }
  bj::object rename(const bj::object& r, const std::string& newName) {
    return request("ops.rename", {{"ref", r}, {"newName", newName}});
  }
  // An empty result means the reply carried no error.
  static std::string code(const bj::object& reply) {
    auto* e = reply.if_contains("error");
    return e ? std::string(e->at("code").as_string()) : "";
  }
  static std::string errPath(const bj::object& reply) {
    auto* e = reply.if_contains("error");
    return e && e->as_object().if_contains("path") ? std::string(e->at("path").as_string()) : "";
  }
  // Keeps only `fs.changed` events, in the order logged, each paired with the window it was sent
  // to.
  std::vector<std::pair<uint64_t, bj::object>> changes() {
    std::vector<std::pair<uint64_t, bj::object>> out;
    for (auto& e : log.copy())
      if (e.name == "fs.changed") out.emplace_back(e.win, e.body);
    return out;
  }

  testutil::TempTree tree;
  App app;
  EventLog log;
  std::shared_ptr<faultSet> faults;
  std::vector<std::string> flagged;
};

TEST_F(OpsTest, CreateWithoutNameTakesTheFirstFreeDefault) {
  struct Case {
    std::string cmd;
    std::vector<std::string> taken;
    std::string expect;
  };
  // The last case shows that the first free number is chosen: "(2)" is free even though "(3)" is
  // taken.
  const Case cases[] = {
      {"ops.mkdir", {}, "새 폴더"},
      {"ops.mkdir", {"새 폴더", "새 폴더 (2)"}, "새 폴더 (3)"},
      {"ops.newFile", {"새 텍스트 문서.txt"}, "새 텍스트 문서 (2).txt"},
      // A file holding a folder's default name takes it all the same.
      {"ops.mkdir", {"새 폴더", "새 폴더 (3)"}, "새 폴더 (2)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.expect);
    // Each case gets its own folder (c0, c1, …), so names taken in one case never affect another.
    std::string dir = "c" + std::to_string(n++);
    tree.dir(dir);
    for (auto& t : c.taken) tree.file(dir + "/" + t, "keep");
    auto r = create(c.cmd, dir);
    ASSERT_TRUE(r.at("ok").as_bool()) << r;
    auto& entry = r.at("data").at("entry").as_object();
    EXPECT_EQ(entry.at("name"), bj::string(c.expect));
    EXPECT_EQ(entry.at("path"), bj::string(tree.p(dir + "/" + c.expect)));
    bool folder = c.cmd == "ops.mkdir";
    EXPECT_EQ(entry.at("kind"), folder ? "dir" : "file");
    struct stat st {};
    ASSERT_EQ(::lstat(tree.p(dir + "/" + c.expect).c_str(), &st), 0);
    EXPECT_EQ(S_ISDIR(st.st_mode), folder);
    // The taken names still hold "keep", so a default name never replaces an existing item.
    for (auto& t : c.taken) EXPECT_EQ(readFile(tree.p(dir + "/" + t)), "keep");
  }
}

TEST_F(OpsTest, CreateAndRenameTellOnlyTheOtherWindows) {
  tree.dir("d");
  tree.file("d/a.txt");
  auto r = request("ops.newFile", {{"parent", tree.p("d")}, {"name", "n.txt"}});
  ASSERT_TRUE(r.at("ok").as_bool()) << r;
  r = rename(ref("d/a.txt"), "b.txt");
  ASSERT_TRUE(r.at("ok").as_bool()) << r;
  EXPECT_TRUE(exists(tree.p("d/b.txt")));
  EXPECT_FALSE(exists(tree.p("d/a.txt")));
  // A failure tells nobody.
  r = rename(ref("d/b.txt"), "n.txt");
  EXPECT_EQ(code(r), "E_EXISTS");

  // Two events: the create and the good rename, both sent only to window 2 and naming the parent
  // folder. The failed rename adds none.
  auto ch = changes();
  ASSERT_EQ(ch.size(), 2u);
  EXPECT_EQ(ch[0].first, 2u);
  EXPECT_EQ(ch[0].second.at("kind"), "create");
  EXPECT_EQ(ch[0].second.at("dirs"), bj::array{bj::string(tree.p("d"))});
  EXPECT_EQ(ch[1].first, 2u);
  EXPECT_EQ(ch[1].second.at("kind"), "rename");
  EXPECT_EQ(ch[1].second.at("dirs"), bj::array{bj::string(tree.p("d"))});
}

TEST_F(OpsTest, RefusedAndTakenNamesChangeNothing) {
  tree.dir("d");
  tree.file("d/a.txt", "a");
  tree.file("d/b.txt", "b");
  tree.dir("d/sub");
  struct Case {
    std::string name;
    std::string code;
    std::string path;  // relative; the parent for a create, the item for a rename
  };
  const Case creates[] = {
      {".", "E_NAME_INVALID", "d"},
      {"..", "E_NAME_INVALID", "d"},
      {"x/y", "E_NAME_INVALID", "d"},
      {".vl-part-abc", "E_NAME_INVALID", "d"},
      {longName, "E_NAME_INVALID", "d"},
      {"a.txt", "E_EXISTS", "d/a.txt"},
      {"sub", "E_EXISTS", "d/sub"},
  };
  // For a refused name the error path is the parent folder; for a taken name it is the item
  // already holding the name.
  for (const auto& cmd : {"ops.mkdir", "ops.newFile"})
    for (const auto& c : creates) {
      SCOPED_TRACE(std::string(cmd) + " " + c.name.substr(0, 20));
      auto r = create(cmd, "d", c.name);
      EXPECT_EQ(code(r), c.code) << r;
      EXPECT_EQ(errPath(r), tree.p(c.path));
    }
  const Case renames[] = {
      {".", "E_NAME_INVALID", "d/a.txt"},
      {"..", "E_NAME_INVALID", "d/a.txt"},
      {"x/y", "E_NAME_INVALID", "d/a.txt"},
      {".vl-part-abc", "E_NAME_INVALID", "d/a.txt"},
      {longName, "E_NAME_INVALID", "d/a.txt"},
      {"", "E_NAME_INVALID", "d/a.txt"},
      {"b.txt", "E_EXISTS", "d/b.txt"},
      {"sub", "E_EXISTS", "d/sub"},
  };
  for (const auto& c : renames) {
    SCOPED_TRACE("rename " + c.name.substr(0, 20));
    auto r = rename(ref("d/a.txt"), c.name);
    EXPECT_EQ(code(r), c.code) << r;
    EXPECT_EQ(errPath(r), tree.p(c.path));
  }
  // After every refused attempt, both files keep their content, no temp-prefixed item appears, and
  // no window was told anything.
  EXPECT_EQ(readFile(tree.p("d/a.txt")), "a");
  EXPECT_EQ(readFile(tree.p("d/b.txt")), "b");
  EXPECT_FALSE(exists(tree.p("d/.vl-part-abc")));
  EXPECT_TRUE(changes().empty());
}

TEST_F(OpsTest, RenameCasesAndForms) {
  const std::string nfd = "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab.txt";  // 한.txt decomposed
  const std::string nfc = "\xed\x95\x9c.txt";                          // 한.txt composed
  struct Case {
    std::string from, to;
    std::string onDisk;  // the name the item has afterwards
  };
  // In the middle case the two names are the same text in different normal forms. The reply points
  // at the name already on disk, and nothing is renamed.
  const Case cases[] = {
      {"readme.txt", "README.txt", "README.txt"},
      {nfd, nfc, nfd},  // the same text: left as it is on disk
      {"dir", "Dir2", "Dir2"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string d = "r" + std::to_string(n++);
    tree.dir(d);
    if (c.from == "dir")
      tree.dir(d + "/" + c.from);
    else
      tree.file(d + "/" + c.from, "x");
    std::string id = idOf(tree.p(d + "/" + c.from));
    auto r = rename(ref(d + "/" + c.from), c.to);
    ASSERT_TRUE(r.at("ok").as_bool()) << r;
    EXPECT_EQ(r.at("data").at("entry").at("path"), bj::string(tree.p(d + "/" + c.onDisk)));
    // The reply keeps the id, and the item on disk still has it, so the rename moved the same item
    // rather than making a new one.
    EXPECT_EQ(r.at("data").at("entry").at("id"), bj::string(id));
    EXPECT_EQ(idOf(tree.p(d + "/" + c.onDisk)), id);
    if (c.onDisk != c.from) {
      EXPECT_FALSE(exists(tree.p(d + "/" + c.from)));
    }
  }
}

TEST_F(OpsTest, RenameRefusesChangedAndLockedItems) {
  tree.dir("d");
  tree.file("d/f", "old");
  auto listed = ref("d/f");
  // Another file in its place since it was listed.
  tree.file("d/f.new", "new");
  // `::rename` puts a different inode at `d/f`, so the id held in `listed` no longer matches it.
  ASSERT_EQ(::rename(tree.p("d/f.new").c_str(), tree.p("d/f").c_str()), 0);
  auto r = rename(listed, "g");
  EXPECT_EQ(code(r), "E_STALE") << r;
  EXPECT_EQ(errPath(r), tree.p("d/f"));
  // The stale refusal leaves the newcomer's content untouched.
  EXPECT_EQ(readFile(tree.p("d/f")), "new");

  tree.file("d/locked", "l");
  setLocked(tree.p("d/locked"), true);
  r = rename(ref("d/locked"), "free");
  EXPECT_EQ(code(r), "E_LOCKED") << r;
  EXPECT_TRUE(exists(tree.p("d/locked")));
  EXPECT_FALSE(exists(tree.p("d/free")));
}

TEST_F(OpsTest, ItemsOfAQueuedOrRunningJobAreBusy) {
  tree.dir("d");
  tree.dir("d/inner");
  tree.file("d/inner/held", "h");
  tree.file("d/free", "f");
  tree.dir("other");
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  faultConfig cfg;
  // The trash job pauses just before it handles "inner". The callback flags `held` under the
  // mutex, so the wait below ends only once the job is stopped there.
  cfg.PauseBeforeItem = "inner";
  faults->replace(cfg);
  faults->setOnPause([&](std::string_view, std::string_view) {
    std::lock_guard lk(mu);
    held = true;
    cv.notify_all();
  });
  auto t = request("ops.trash", {{"sources", bj::array{ref("d/inner")}}});
  ASSERT_TRUE(t.at("ok").as_bool()) << t;
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return held; }));
  }
  struct Case {
    std::string what;
    std::function<bj::object()> run;
    std::string code;  // empty: allowed
  };
  // Busy covers the job's item, anything inside it and every folder above it. Siblings and
  // unrelated folders stay free.
  const Case cases[] = {
      {"rename the item", [&] { return rename(ref("d/inner"), "x"); }, "E_BUSY"},
      {"rename inside it", [&] { return rename(ref("d/inner/held"), "x"); }, "E_BUSY"},
      {"rename its folder", [&] { return rename(ref("d"), "x"); }, "E_BUSY"},
      {"create inside it", [&] { return create("ops.mkdir", "d/inner", "x"); }, "E_BUSY"},
      {"create beside it", [&] { return create("ops.mkdir", "d", "beside"); }, ""},
      {"rename beside it", [&] { return rename(ref("d/free"), "free2"); }, ""},
      {"create elsewhere", [&] { return create("ops.newFile", "other"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.run();
    EXPECT_EQ(code(r), c.code) << r;
  }
  // The held item still exists, showing the paused trash has not run yet.
  EXPECT_TRUE(exists(tree.p("d/inner/held")));
  EXPECT_TRUE(exists(tree.p("d")));
}

TEST_F(OpsTest, UnregisteredJobCommandsAreUnsupported) {
  // Only the write operations were started, so the job command has no handler.
  auto r = request("job.pause", {{"jobId", "1"}});
  EXPECT_EQ(code(r), "E_UNSUPPORTED") << r;
}

// With the settings, where the pins live.
class OpsPinsTest : public OpsTest {
 public:
  std::vector<StartHook> hooks() override {
    // `DataDir` is set after the jail and before the start, so the settings are stored inside the
    // temp tree. The settings hook is picked by slot from the full hook list, alongside protected
    // reads, ahead of the write operations.
    app.DataDir = tree.dir("data");
    const auto& all = startHooks();
    return {all[static_cast<std::size_t>(HookSlot::protectedReads)],
            all[static_cast<std::size_t>(HookSlot::settings)], startWriteOps};
  }
};

TEST_F(OpsPinsTest, PinsFollowARenamedFolder) {
  tree.dir("p");
  tree.dir("p/sub");
  tree.dir("other");
  bj::array pins{bj::string(tree.p("p")), bj::string(tree.p("p/sub")), bj::string(tree.p("other"))};
  auto r = request("pins.set", {{"pins", pins}});
  ASSERT_TRUE(r.at("ok").as_bool()) << r;
  r = rename(ref("p"), "q");
  ASSERT_TRUE(r.at("ok").as_bool()) << r;
  r = request("pins.places", {});
  ASSERT_TRUE(r.at("ok").as_bool()) << r;
  // Both pins under the renamed folder, the nested one included, are rewritten to the new path.
  // The unrelated pin is unchanged, and the order is kept.
  bj::array want{bj::string(tree.p("q")), bj::string(tree.p("q/sub")), bj::string(tree.p("other"))};
  EXPECT_EQ(r.at("data").at("settings").at("pins"), want);
}

}  // namespace
