// The fault set: what each hook does, and the test harness's "faults" and
// "resume" lines of vostrel-bridge, driven through the headless host.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <future>
#include <thread>

#include "core/app.hpp"
#include "core/err.hpp"
#include "core/faults.hpp"
#include "tools/headless_host.hpp"

using namespace vl;

namespace {

// Parses the JSON text and returns the resulting config. A refusal is recorded as a non-fatal
// failure showing the text and the parser's message, and a default faultConfig is returned so the
// calling test can go on.
faultConfig parsedOrDie(std::string_view text) {
  auto c = parseFaults(boost::json::parse(text));
  EXPECT_TRUE(c) << text << ": " << (c ? "" : c.error());
  return c ? *c : faultConfig{};
}

// A headless host on pipes, served on its own thread; the test writes lines
// and reads the answers one by one.
class LineRig {
 public:
  // Two pipes: the host reads in_[0] and writes out_[1], and the test writes in_[1] and reads
  // out_[0]. StartLoc and attach are done before the runner thread starts, so run finds them
  // already in place.
  LineRig() {
    if (::pipe2(in_, O_CLOEXEC) != 0 || ::pipe2(out_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    app.StartLoc = "vl:home";
    host = std::make_unique<HeadlessHost>(in_[0], out_[1]);
    host->attach(app);
    runner_ = std::jthread([this] { host->run(app, WindowOptions{}); });
  }
  // Closing the test's write end first gives the host end of input. Assigning an empty jthread
  // then requests stop and joins the runner, and only after that are the remaining descriptors
  // closed.
  ~LineRig() {
    ::close(in_[1]);
    runner_ = {};
    for (int fd : {in_[0], out_[0], out_[1]}) ::close(fd);
  }
  // Each message is one line, so the newline is appended here; a short write fails the test.
  void send(std::string line) {
    line += '\n';
    ASSERT_EQ(::write(in_[1], line.data(), line.size()), ssize_t(line.size()));
  }
  // The next output line; empty after a minute without one (a deadlock
  // guard, not a timing check).
  std::string next() {
    // Hands out whole lines from buf_ first, and polls and reads more only when no newline is
    // buffered. For example, a read bringing "a\nb" returns "a" and keeps "b" until its newline
    // arrives. A timeout, poll error, end of file or read error each give an empty string.
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_[0], POLLIN, 0};
      if (::poll(&p, 1, 60'000) <= 0) return {};
      char b[4096];
      ssize_t n = ::read(out_[0], b, sizeof b);
      if (n <= 0) return {};
      buf_.append(b, size_t(n));
    }
  }
  // Takes the next output line as the reply, so an unsolicited line still pending, such as a pause
  // notice, would be returned instead; the pause test reads that one with next first.
  std::string ask(std::string line) {
    send(std::move(line));
    return next();
  }

  std::unique_ptr<HeadlessHost> host;
  App app;

 private:
  // in_ carries lines to the host and out_ carries its answers; index 0 is the read end and 1 the
  // write end.
  int in_[2], out_[2];
  // Bytes read past the last returned line, kept for the next call.
  std::string buf_;
  std::jthread runner_;
};

}  // namespace

TEST(Faults, WriteHook) {
  struct Call {
    std::string_view op;
    std::initializer_list<std::string_view> names;
    int want;  // injected error number, 0 for none
  };
  struct Case {
    const char* name;
    const char* config;
    std::vector<Call> calls;
  };
  // Calls run in order against one set per case. With ENOSPCAt 2 the second call fails whatever
  // its op, and the third passes again. FailNames takes an error by name or by number (30 is
  // expected back as EROFS), and a rename fails if either of its names is listed: renaming c.txt
  // to b.txt gives EROFS, not b.txt's EACCES. With both kinds set, the counted failure takes the
  // first call and the named one the second.
  const Case cases[] = {
      {"empty set", "{}",
       {{"copy", {"a"}, 0}, {"rename", {"a", "b"}, 0}, {"mkdir", {"c"}, 0}}},
      {"second call of any kind", R"({"ENOSPCAt":2})",
       {{"mkdir", {"a"}, 0}, {"copy", {"b"}, ENOSPC}, {"copy", {"c"}, 0}}},
      {"named item",
       R"({"FailNames":{"b.txt":"EACCES","c.txt":30}})",
       {{"copy", {"a.txt"}, 0},
        {"copy", {"b.txt"}, EACCES},
        {"rename", {"a.txt", "c.txt"}, EROFS},
        {"rename", {"c.txt", "b.txt"}, EROFS}}},
      {"the counted failure comes first", R"({"ENOSPCAt":1,"FailNames":{"a":"EIO"}})",
       {{"copy", {"a"}, ENOSPC}, {"copy", {"a"}, EIO}}},
  };
  // Each case gets a fresh set, so no write count carries over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    faultSet f;
    f.replace(parsedOrDie(c.config));
    int n = 0;
    for (const auto& call : c.calls) {
      SCOPED_TRACE(++n);
      auto e = f.writeFault(call.op, call.names);
      // ASSERT rather than EXPECT, because later calls depend on the count; the case stops at its
      // first mismatch.
      ASSERT_EQ(e ? e->no : 0, call.want);
      if (e) {
        EXPECT_TRUE(e->injected);
        EXPECT_EQ(e->op, call.op);
      }
    }
  }
  // An injected failure converts exactly like the real one.
  faultSet f;
  f.replace(parsedOrDie(R"({"ENOSPCAt":1})"));
  auto e = f.writeFault("copy", {"x"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text(), "fault copy: no space left on device");
  // toErr maps the injected ENOSPC to E_NO_SPACE and keeps only the errno text as detail, without
  // the "fault copy:" prefix that text() adds.
  Err err = toErr(*e, "/p");
  EXPECT_EQ(err.code, Code::E_NO_SPACE);
  EXPECT_EQ(err.detail, "no space left on device");
}

TEST(Faults, Accessors) {
  faultSet f;
  // Every field behind an accessor is set at once. "m" is a fake mount but is not in TrashFail, so
  // each list is checked against a name that only the other holds.
  f.replace(parsedOrDie(R"({"CrossVolume":true,"RenameEXDEV":true,"NoClone":true,
      "FreeBytes":1000,"CancelAtBytes":1048576,"TrashFail":["a","b"],"FakeMounts":["m"],
      "TempRand":"00112233445566778899aabbccddeeff","ClockOffsetSec":61})"));
  EXPECT_TRUE(f.crossVolume());
  EXPECT_TRUE(f.renameEXDEV());
  EXPECT_TRUE(f.noClone());
  EXPECT_EQ(f.freeBytes(), std::optional<int64_t>(1000));
  EXPECT_EQ(f.cancelAtBytes(), 1048576);
  EXPECT_TRUE(f.trashFails("b"));
  EXPECT_FALSE(f.trashFails("m"));
  EXPECT_TRUE(f.fakeMount("m"));
  EXPECT_FALSE(f.fakeMount("a"));
  // TempRand is handed out once; the second take gets the empty string.
  EXPECT_EQ(f.takeTempRand(), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(f.takeTempRand(), "");
  using namespace std::chrono;
  const system_clock::time_point fixed{seconds(1'700'000'000)};
  // now() is the injected clock plus ClockOffsetSec: 1'700'000'000 s + 61 s.
  f.setNow([&] { return fixed; });
  EXPECT_EQ(f.now(), fixed + seconds(61));

  // The empty set changes nothing.
  f.replace({});
  // An empty config and an empty clock function restore the defaults. The real clock is checked by
  // bracketing now() between two system_clock readings.
  f.setNow({});
  EXPECT_FALSE(f.crossVolume() || f.renameEXDEV() || f.noClone() || f.freeBytes());
  EXPECT_EQ(f.cancelAtBytes(), 0);
  auto before = system_clock::now();
  auto now = f.now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, system_clock::now());
}

// The item hook holds an item of the paused name until it is resumed, the
// set is replaced, or the job is stopped; other names pass.
TEST(Faults, PauseBeforeItem) {
  faultSet f;
  f.replace(parsedOrDie(R"({"PauseBeforeItem":"b.txt"})"));
  std::vector<std::string> told;
  std::mutex mu;
  std::condition_variable cv;
  // The callback runs on the thread held in beforeItem, not on the test's thread, so it records
  // under mu and wakes the waiting test.
  f.setOnPause([&](std::string_view job, std::string_view name) {
    std::lock_guard lk(mu);
    told.push_back(std::string(job) + " " + std::string(name));
    cv.notify_all();
  });
  f.beforeItem("j1", "a.txt");  // passes at once
  EXPECT_FALSE(f.resume());     // nothing held

  enum class Release { resume, replace, stop };
  for (Release how : {Release::resume, Release::replace, Release::stop}) {
    SCOPED_TRACE(int(how));
    // Set again each round, because the replace round leaves the set empty.
    f.replace(parsedOrDie(R"({"PauseBeforeItem":"b.txt"})"));
    std::stop_source stop;
    // beforeItem blocks this async thread while the item is held, which leaves the test thread
    // free to release it.
    auto done = std::async(std::launch::async, [&] { f.beforeItem("j2", "b.txt", stop.get_token()); });
    {
      std::unique_lock lk(mu);
      // Waits for the pause announcement before releasing, so the release cannot come before the
      // hold; 60 s is only a deadlock guard.
      ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return !told.empty(); }));
      EXPECT_EQ(told.back(), "j2 b.txt");
      told.clear();
    }
    EXPECT_EQ(f.paused(), 1);
    switch (how) {
      case Release::resume: EXPECT_TRUE(f.resume()); break;
      case Release::replace: f.replace({}); break;
      case Release::stop: stop.request_stop(); break;
    }
    // Blocks until beforeItem returns, so a way that fails to release hangs here rather than
    // failing.
    done.get();
    EXPECT_EQ(f.paused(), 0);
  }
}

// Each text is valid JSON but is refused, and the exact message is checked. No coercion is made:
// "2", 1.5 and null are not counts, "60" is not an offset, and 1 and "true" are not booleans.
// Neither 0 nor an unknown name counts as an error.
TEST(Faults, ParseRefusesBadFields) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "faults 는 객체나 null 이어야 한다"},
      {R"({"Bogus":1})", "faults 에 알 수 없는 필드 \"Bogus\""},
      {R"({"ENOSPCAt":-1})", "ENOSPCAt 은 0 이상의 정수여야 한다"},
      {R"({"ENOSPCAt":"2"})", "ENOSPCAt 은 0 이상의 정수여야 한다"},
      {R"({"CancelAtBytes":1.5})", "CancelAtBytes 은 0 이상의 정수여야 한다"},
      {R"({"FreeBytes":null})", "FreeBytes 은 0 이상의 정수여야 한다"},
      {R"({"ClockOffsetSec":"60"})", "ClockOffsetSec 은 정수이어야 한다"},
      {R"({"CrossVolume":1})", "CrossVolume 은 true 나 false 여야 한다"},
      {R"({"NoClone":"true"})", "NoClone 은 true 나 false 여야 한다"},
      {R"({"FailNames":{"b.txt":"EFOO"}})", "FailNames.\"b.txt\": 알 수 없는 오류 \"EFOO\""},
      {R"({"FailNames":{"b.txt":0}})", "FailNames.\"b.txt\": 알 수 없는 오류 0"},
      {R"({"FailNames":["b.txt"]})", "FailNames 은 이름에서 오류로 가는 객체이어야 한다"},
      {R"({"TrashFail":"a"})", "TrashFail 은 이름의 배열이어야 한다"},
      {R"({"FakeMounts":[1]})", "FakeMounts 의 항목은 비어 있지 않은 문자열이어야 한다"},
      {R"({"TempRand":5})", "TempRand 은 문자열이어야 한다"},
      {R"({"PauseBeforeItem":""})", "PauseBeforeItem 은 비어 있지 않은 문자열이어야 한다"},
  };
  for (const auto& [text, want] : cases) {
    auto r = parseFaults(boost::json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), want) << text;
  }
}

// The harness's lines: a good one replaces the whole set, a bad one names
// its fault and leaves the set as it was, null empties it.
TEST(Faults, BridgeLines) {
  LineRig rig;
  // The set that the bridge lines change, read and driven directly by the test.
  auto faults = faultsOf(rig.app);
  const std::string full =
      R"({"ENOSPCAt":2,"FailNames":{"b.txt":"EACCES","c":5},"CrossVolume":true,)"
      R"("RenameEXDEV":true,"NoClone":true,"FreeBytes":0,"CancelAtBytes":1048576,)"
      R"("TrashFail":["t"],"FakeMounts":["m"],"TempRand":"x","ClockOffsetSec":-30,)"
      R"("PauseBeforeItem":"p"})";
  const faultConfig fullSet = parsedOrDie(full);
  const faultConfig onlyClock = parsedOrDie(R"({"ClockOffsetSec":61})");
  struct Case {
    const char* name;
    std::string line;
    std::string reply;
    const faultConfig* after;
  };
  // Cases run in order against one rig, and each names the whole config expected after it. Refused
  // lines leave the previous set, so cases 2 to 5 still expect fullSet, and a string id is echoed
  // as a string. A good line replaces rather than merges: case 6 drops every field except
  // ClockOffsetSec.
  const Case cases[] = {
      {"every field", R"({"id":1,"faults":)" + full + "}", R"({"id":1,"ok":true})", &fullSet},
      {"unknown field", R"({"id":2,"faults":{"ENOSPCAt":1,"Nope":true}})",
       R"({"id":2,"error":"faults 에 알 수 없는 필드 \"Nope\""})", &fullSet},
      {"bad value", R"({"id":"s","faults":{"FailNames":{"x":"EWHAT"}}})",
       R"({"id":"s","error":"FailNames.\"x\": 알 수 없는 오류 \"EWHAT\""})", &fullSet},
      {"not an object", R"({"id":3,"faults":"all"})",
       R"({"id":3,"error":"faults 는 객체나 null 이어야 한다"})", &fullSet},
      {"extra key", R"({"id":4,"faults":{},"win":1})",
       R"({"id":4,"error":"faults 줄에는 id 와 faults 만 있어야 한다"})", &fullSet},
      {"absent fields are unset", R"({"id":5,"faults":{"ClockOffsetSec":61}})",
       R"({"id":5,"ok":true})", &onlyClock},
      {"resume with nothing held", R"({"id":6,"resume":true})",
       R"({"id":6,"error":"멈춘 항목이 없다"})", &onlyClock},
      {"resume must be true", R"({"id":7,"resume":1})",
       R"({"id":7,"error":"resume 은 true 여야 한다"})", &onlyClock},
      {"null empties", R"({"id":8,"faults":null})", R"({"id":8,"ok":true})", nullptr},
  };
  const faultConfig empty;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rig.ask(c.line), c.reply);
    // Compares the whole config; a nullptr in the table stands for the empty set.
    EXPECT_TRUE(faults->config() == (c.after ? *c.after : empty));
  }

  // The write counter starts again with each set.
  rig.ask(R"({"id":9,"faults":{"ENOSPCAt":2}})");
  EXPECT_FALSE(faults->writeFault("copy", {"a"}));
  rig.ask(R"({"id":10,"faults":{"ENOSPCAt":2}})");
  EXPECT_FALSE(faults->writeFault("copy", {"a"}));
  EXPECT_TRUE(faults->writeFault("copy", {"a"}));
}

// A held item is announced, and the resume line lets it go.
TEST(Faults, BridgePauseAndResume) {
  LineRig rig;
  // The set is installed through the bridge before the job starts, so b.txt is held on its first
  // pass.
  EXPECT_EQ(rig.ask(R"({"id":1,"faults":{"PauseBeforeItem":"b.txt"}})"), R"({"id":1,"ok":true})");
  auto faults = faultsOf(rig.app);
  // The job runs on its own thread: a.txt passes, b.txt blocks until resumed, and c.txt passes
  // because only b.txt is named.
  auto job = std::async(std::launch::async, [&] {
    faults->beforeItem("j1", "a.txt");
    faults->beforeItem("j1", "b.txt");
    faults->beforeItem("j1", "c.txt");
  });
  // The host announces the hold unasked, so next reads it before the resume request; ask would
  // have taken it as its reply.
  EXPECT_EQ(rig.next(), R"({"paused":{"job":"j1","name":"b.txt"}})");
  EXPECT_EQ(faults->paused(), 1);
  EXPECT_EQ(rig.ask(R"({"id":2,"resume":true})"), R"({"id":2,"ok":true})");
  // Returns once all three items have passed.
  job.get();
  EXPECT_EQ(faults->paused(), 0);
}
