// "ops.trash" outside test mode: the job hands each item to the desktop's
// trash, where another trash client finds it with its info file. Runs in
// the native runner, whose main() has pointed HOME and XDG_DATA_HOME at a
// private scratch home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/handlers_write.hpp"
#include "native/linux/native_linux.hpp"
#include "tests/core/activity_testutil.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
namespace bj = boost::json;
namespace fs = std::filesystem;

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
    ASSERT_EQ(lstatInfo(dir + "/" + n, info), 0);
    sources.push_back(bj::object{{"path", dir + "/" + n}, {"id", entryID(info)}});
  }
  bj::object req{{"v", 1}, {"cmd", "ops.trash"}, {"args", {{"sources", sources}}}};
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
    auto at = text.find("\nPath=");
    ASSERT_NE(at, std::string::npos) << text;
    std::string path = text.substr(at + 6, text.find('\n', at + 1) - at - 6);
    std::string name = e.path().stem().string();
    if (path.starts_with(dir) && testutil::exists(std::string(data) + "/Trash/files/" + name))
      restorable.insert(path.substr(dir.size()));
  }
  EXPECT_EQ(restorable, (std::set<std::string>{"/a.txt", "/folder"}));
  app.close();
}
