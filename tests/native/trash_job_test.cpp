// "ops.trash" outside test mode: the job hands each item to the desktop's
// trash, where another trash client finds it with its info file. Runs in
// the native runner, whose main() has pointed HOME and XDG_DATA_HOME at a
// private scratch home.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fmt/core.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/faults.hpp"
#include "core/handlers_write.hpp"
#include "native/linux/native_linux.hpp"
#include "tests/core/activity_testutil.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
namespace bj = boost::json;
namespace fs = std::filesystem;

// Makes a file and a non-empty folder under the scratch home, sends "ops.trash" for both, waits
// for the job's "job.done" event, then checks that both originals are gone and that each is found
// through a trash info file whose payload is still present.
TEST(NativeTrashJob, ItemsGoToTheDesktopTrashWithTheirInfo) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(data && home);
  const std::string dir = std::string(home) + "/trash-job";
  fs::create_directories(dir + "/folder");
  for (auto n : {"a.txt", "folder/inner.txt"}) std::ofstream(dir + "/" + n) << n;

  App app;
  app.Home = home;
  app.native = makeLinuxNative();
  testutil::EventLog log;
  log.attach(app);
  ASSERT_FALSE(app.startWith({startWriteOps}));

  bj::array sources;
  for (auto n : {"a.txt", "folder"}) {
    StatInfo info{};
    // Each source's id comes from the item's current lstat info; a nonzero return means the item
    // could not be stat'ed.
    ASSERT_EQ(lstatInfo(dir + "/" + n, info), 0);
    sources.push_back(bj::object{{"path", dir + "/" + n}, {"id", entryID(info)}});
  }
  bj::object req{{"v", 1}, {"cmd", "ops.trash"}, {"args", {{"sources", sources}}}};
  // The reply only hands back a job id, because the job runs on its own; the test then waits in
  // the event log for "job.done" with that same jobId.
  auto reply = bj::parse(DispatchFrom(app, 1, bj::serialize(req))).as_object();
  ASSERT_TRUE(reply.at("ok").as_bool()) << reply;
  std::string id(reply.at("data").at("jobId").as_string());
  ASSERT_TRUE(log.waitFor([&](auto& evs) {
    return testutil::EventLog::find(evs, "job.done", "jobId", id) != nullptr;
  }));
  auto evs = log.copy();
  auto done = testutil::EventLog::find(evs, "job.done", "jobId", id)->body;
  EXPECT_EQ(done.at("state"), "done") << bj::serialize(done);
  EXPECT_FALSE(testutil::exists(dir + "/a.txt"));
  EXPECT_FALSE(testutil::exists(dir + "/folder"));

  // Each item is in the trash, named by an info file whose Path= leads back.
  std::set<std::string> restorable;
  for (auto& e : fs::directory_iterator(std::string(data) + "/Trash/info")) {
    std::string text = testutil::readFile(e.path());
    // Searching for "\nPath=" matches the key only at the start of a line; at + 6 skips those six
    // characters. For example, in "[Trash Info]\nPath=/h/trash-job/a.txt\n", at is 12 and the
    // value runs from 18 up to the next newline.
    auto at = text.find("\nPath=");
    ASSERT_NE(at, std::string::npos) << text;
    std::string path = text.substr(at + 6, text.find('\n', at + 1) - at - 6);
    // The stem drops the info file's extension, which leaves the name its payload has under
    // Trash/files.
    std::string name = e.path().stem().string();
    // Only entries from this test's directory that still have their payload count. Each is stored
    // relative to dir, so "/h/trash-job/a.txt" becomes "/a.txt".
    if (path.starts_with(dir) && testutil::exists(std::string(data) + "/Trash/files/" + name))
      restorable.insert(path.substr(dir.size()));
  }
  EXPECT_EQ(restorable, (std::set<std::string>{"/a.txt", "/folder"}));
  app.close();
}

// The child's side of the test below: trashes 1,000 items through the
// desktop's trash and is killed while the job holds before the 501st.
int trashKillChild(const char* dir) {
  // The pause is set before item0500, which is the 501st item counting from item0000. The onPause
  // hook leaves a "<dir>.held" marker so the parent knows when to kill. Return codes 3, 4 and 5
  // tell apart start, stat and dispatch failures.
  App app;
  app.Home = std::getenv("HOME");
  app.native = makeLinuxNative();
  auto faults = faultsOf(app);
  faultConfig c;
  c.PauseBeforeItem = "item0500";
  faults->replace(c);
  faults->setOnPause([dir](std::string_view, std::string_view) {
    std::ofstream(std::string(dir) + ".held") << "held";
  });
  if (app.startWith({startWriteOps})) return 3;
  bj::array sources;
  for (int i = 0; i < 1000; ++i) {
    std::string p = fmt::format("{}/item{:04}", dir, i);
    StatInfo info{};
    if (lstatInfo(p, info) != 0) return 4;
    sources.push_back(bj::object{{"path", p}, {"id", entryID(info)}});
  }
  bj::object req{{"v", 1}, {"cmd", "ops.trash"}, {"args", {{"sources", sources}}}};
  auto reply = bj::parse(DispatchFrom(app, 1, bj::serialize(req))).as_object();
  if (!reply.at("ok").as_bool()) return 5;
  // The child blocks here for good, so it only ends by the parent's SIGKILL.
  for (;;) ::pause();
}

// Kills a process partway through trashing 1,000 items, then checks that each item is either still
// in place or in the trash exactly once with its info file.
TEST(NativeTrashJob, KilledHalfWayEveryItemIsInPlaceOrInTheTrashWithItsInfo) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(data && home);
  const std::string dir = std::string(home) + "/trash-kill";
  fs::create_directories(dir);
  // The names are zero-padded to four digits, so the child's "item0500" pause matches the 501st
  // file.
  for (int i = 0; i < 1000; ++i) std::ofstream(fmt::format("{}/item{:04}", dir, i)) << i;

  // A fresh process image (GLib must not be carried over a fork), with this
  // process's home and the role of the child.
  std::vector<std::string> env{"VL_TRASH_KILL_CHILD=" + dir};
  // The child's environment is the role variable followed by this process's whole environment, so
  // it shares HOME and XDG_DATA_HOME.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char arg0[] = "vl_native_tests";
  char* argv[] = {arg0, nullptr};
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child re-executes the same binary; _exit(127) is reached only if execve fails.
  if (pid == 0) {
    ::execve("/proc/self/exe", argv, envp.data());
    ::_exit(127);
  }
  bool held = false;
  // Polls for the marker for up to 3000 × 10 ms, about 30 s. If the child exits before the marker
  // appears, the test fails and reports its status.
  for (int i = 0; i < 3000 && !held; ++i) {
    held = testutil::exists(dir + ".held");
    if (!held) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) FAIL() << "the child ended: " << st;
      ::usleep(10000);
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The assertion comes only after the kill and the reap, so a failed wait still leaves no child
  // running.
  ASSERT_TRUE(held);

  // Trashed items, by the path their info file names.
  const std::string trash = std::string(data) + "/Trash";
  // The map counts info files per path, so an item trashed twice shows up as 2.
  std::map<std::string, int> trashed;
  if (fs::exists(trash + "/info"))
    for (auto& e : fs::directory_iterator(trash + "/info")) {
      std::string text = testutil::readFile(e.path());
      auto at = text.find("\nPath=");
      ASSERT_NE(at, std::string::npos) << text;
      std::string path = text.substr(at + 6, text.find('\n', at + 1) - at - 6);
      if (testutil::exists(trash + "/files/" + e.path().stem().string())) ++trashed[path];
    }
  int inPlace = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string p = fmt::format("{}/item{:04}", dir, i);
    bool here = testutil::exists(p);
    int there = trashed.count(p) ? trashed[p] : 0;
    // The sum must be exactly 1: 0 means the item was lost, and 2 means it is both in place and
    // trashed, or trashed twice.
    EXPECT_EQ(int(here) + there, 1) << p << ": in place " << here << ", in the trash " << there;
    inPlace += here;
  }
  // Both bounds together show that the kill landed mid-job, with some items trashed and some not.
  EXPECT_GT(inPlace, 0);
  EXPECT_LT(inPlace, 1000);
}
