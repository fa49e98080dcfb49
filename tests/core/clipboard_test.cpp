// The own clipboard through the bridge: copy and cut lists written and read
// back, what goes to the system clipboard, refusals that keep the previous
// content, text copies, and dropping the list when something else was put
// on the system clipboard since (a fake desktop with a change counter).
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/clipboard.hpp"
#include "core/entry.hpp"
#include "core/native.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
namespace bj = boost::json;

namespace {

// The test fake with the change counter the real desktop services have:
// every write counts, and the test can count one more for another program.
struct countingNative : fakeNative, PasteboardCounter {
  using fakeNative::fakeNative;
  std::atomic<int64_t> count{0};
  std::atomic<bool> failFiles{false};
  NResult<> PasteboardWriteFiles(const std::vector<std::string>& paths, bool cut) override {
    if (failFiles) return std::unexpected(std::string("보드가 없다"));
    auto r = fakeNative::PasteboardWriteFiles(paths, cut);
    ++count;
    return r;
  }
  NResult<> PasteboardWriteText(const std::string& text) override {
    auto r = fakeNative::PasteboardWriteText(text);
    ++count;
    return r;
  }
  int64_t PasteboardChangeCount() override { return count; }
};

class ClipTest : public ::testing::Test {
 public:
  void start(bool counting) {
    testutil::jailTestApp(app, tree.root);
    if (counting) {
      counter = std::make_shared<countingNative>(tree.root);
      app.native = counter;
    }
    ASSERT_FALSE(app.startWith({startClipboard}));
    tree.file("a.txt", "a");
    tree.file("b.txt", "b");
  }
  void TearDown() override { app.close(); }

  static std::string idOf(const std::string& p) {
    StatInfo info{};
    return lstatInfo(p, info) == 0 ? entryID(info) : "";
  }
  bj::object ref(const std::string& rel) {
    return {{"path", tree.p(rel)}, {"id", idOf(tree.p(rel))}};
  }
  bj::object request(const std::string& cmd, const bj::object& args = {}) {
    bj::object req{{"v", 1}, {"cmd", cmd}, {"args", args}};
    return bj::parse(DispatchFrom(app, 1, bj::serialize(req))).as_object();
  }
  bj::object write(const std::string& op, const bj::array& refs) {
    return request("clip.write", {{"op", op}, {"refs", refs}});
  }
  bj::object read() {
    auto r = request("clip.read");
    EXPECT_TRUE(r.at("ok").as_bool()) << r;
    return r.at("data").as_object();
  }
  static std::string code(const bj::object& reply) {
    auto* e = reply.if_contains("error");
    return e ? std::string(e->at("code").as_string()) : "";
  }
  bj::object empty() { return bj::parse(R"({"op":null,"refs":[],"external":false})").as_object(); }

  testutil::TempTree tree;
  App app;
  std::shared_ptr<countingNative> counter;
};

TEST_F(ClipTest, CopyAndCutListsAreReadBackAndOfferedToOtherPrograms) {
  start(false);
  for (std::string op : {"copy", "cut"}) {
    SCOPED_TRACE(op);
    bj::array refs{ref("a.txt"), ref("b.txt")};
    auto w = write(op, refs);
    ASSERT_TRUE(w.at("ok").as_bool()) << w;
    auto got = read();
    EXPECT_EQ(got.at("op"), bj::string(op));
    EXPECT_EQ(got.at("refs"), refs);
    EXPECT_EQ(got.at("external"), false);
    // Reading does not use it up.
    EXPECT_EQ(read(), got);
  }
  std::vector<std::vector<std::string>> writes;
  for (auto& c : fakeOf(app.native)->NativeLog())
    if (c.method == "PasteboardWriteFiles") writes.push_back(c.args);
  const std::vector<std::vector<std::string>> want = {
      {"false", tree.p("a.txt"), tree.p("b.txt")},
      {"true", tree.p("a.txt"), tree.p("b.txt")},
  };
  EXPECT_EQ(writes, want);

  ASSERT_TRUE(request("clip.clear").at("ok").as_bool());
  EXPECT_EQ(read(), empty());
}

TEST_F(ClipTest, RefusedWritesKeepThePreviousList) {
  start(false);
  bj::array kept{ref("a.txt")};
  ASSERT_TRUE(write("cut", kept).at("ok").as_bool());
  auto stale = ref("b.txt");
  tree.file("b.new", "new");
  ASSERT_EQ(::rename(tree.p("b.new").c_str(), tree.p("b.txt").c_str()), 0);

  struct Case {
    std::string what;
    bj::array refs;
    std::string code, detail;
  };
  const Case cases[] = {
      {"no items", {}, "E_INVALID_ARG", "refs 는 1~100000개"},
      {"replaced since listing", {ref("a.txt"), stale}, "E_STALE", ""},
      {"gone", {bj::object{{"path", tree.p("gone")}, {"id", "1:2"}}}, "E_NOT_FOUND", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = write("copy", c.refs);
    EXPECT_EQ(code(r), c.code) << r;
    if (!c.detail.empty()) {
      EXPECT_EQ(r.at("error").at("detail"), bj::string(c.detail));
    }
    auto got = read();
    EXPECT_EQ(got.at("op"), "cut");
    EXPECT_EQ(got.at("refs"), kept);
  }
}

TEST_F(ClipTest, TextCopiesEmptyTheListAndAreBounded) {
  start(false);
  ASSERT_TRUE(write("cut", {ref("a.txt"), ref("b.txt")}).at("ok").as_bool());
  auto r = request("clip.writeText", {{"text", tree.p("a.txt") + "\n" + tree.p("b.txt")}});
  ASSERT_TRUE(r.at("ok").as_bool()) << r;
  EXPECT_EQ(read(), empty());

  struct Case {
    std::string what;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"exactly 1 MiB", std::string(maxClipText, 'x'), true},
      {"one byte more", std::string(maxClipText + 1, 'x'), false},
      {"NUL", std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    r = request("clip.writeText", {{"text", c.text}});
    EXPECT_EQ(r.at("ok").as_bool(), c.ok) << code(r);
    if (!c.ok) {
      EXPECT_EQ(code(r), "E_INVALID_ARG");
      EXPECT_EQ(r.at("error").at("detail"), "text 는 1MiB 이하 UTF-8");
    }
  }
  // Invalid UTF-8 cannot pass the bridge's JSON; the service refuses it too.
  auto e = app.need<clipState>().writeText(app, "\xff\xfe");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, Code::E_INVALID_ARG);
}

TEST_F(ClipTest, ListIsDroppedOnceSomethingElseIsOnTheSystemClipboard) {
  start(true);
  bj::array refs{ref("a.txt"), ref("b.txt")};
  ASSERT_TRUE(write("cut", refs).at("ok").as_bool());
  EXPECT_EQ(read().at("refs"), refs);
  ++counter->count;  // another program copies something
  EXPECT_EQ(read(), empty());
  // Still empty afterwards, even when the counter happens to come back.
  --counter->count;
  EXPECT_EQ(read(), empty());

  // A failed system-clipboard write keeps the own list, and with no count
  // to compare it is never dropped.
  counter->failFiles = true;
  ASSERT_TRUE(write("copy", refs).at("ok").as_bool());
  ++counter->count;
  EXPECT_EQ(read().at("refs"), refs);
}

}  // namespace
