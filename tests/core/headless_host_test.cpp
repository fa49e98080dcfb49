// The headless bridge host: one answer per line, concurrency, events and host actions,
// the queue's limits and quitting.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <boost/json.hpp>
#include <fmt/core.h>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge.hpp"
#include "core/scheme.hpp"
#include "core/startup.hpp"
#include "core/windows.hpp"
#include "tools/fixture.hpp"
#include "tools/headless_host.hpp"

using namespace vl;
namespace fs = std::filesystem;

namespace {

// A host running on pipes: the test writes input lines and collects output
// lines as they come.
class HostRig {
 public:
  explicit HostRig(HeadlessHost::Dispatch dispatch = {}, HeadlessHost::Options options = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    inR_ = in[0];
    inW_ = in[1];
    outR_ = out[0];
    outW_ = out[1];
    app.StartLoc = "vl:home";
    host = std::make_unique<HeadlessHost>(inR_, outW_, std::move(dispatch), options);
    host->attach(app);
    reader_ = std::jthread([this] { readOutput(); });
    runner_ = std::jthread([this] { code_ = host->run(app, opts); });
  }
  ~HostRig() {
    closeInput();
    runner_ = {};
    if (outW_ >= 0) ::close(outW_);
    reader_ = {};
    for (int fd : {inR_, outR_})
      if (fd >= 0) ::close(fd);
  }

  void send(std::string_view text) {
    std::string s(text);
    ASSERT_EQ(::write(inW_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void closeInput() {
    if (inW_ >= 0) ::close(inW_);
    inW_ = -1;
  }
  // Ends the input, waits for the host to return; its exit code.
  int finish() {
    closeInput();
    return join();
  }
  // Waits for the host to return on its own (a quit).
  int join() {
    runner_ = {};
    if (outW_ >= 0) ::close(outW_);
    outW_ = -1;
    reader_ = {};
    return code_;
  }
  // Waits until at least n lines have arrived (a deadlock guard, not a
  // timing check: the bound is far beyond any normal run).
  std::vector<std::string> waitLines(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(60), [&] { return lines_.size() >= n; });
    return lines_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

  // Declared first, so it goes last: the App's parts may still send events
  // while they go away.
  std::unique_ptr<HeadlessHost> host;
  App app;
  WindowOptions opts;

 private:
  void readOutput() {
    std::string pending;
    char buf[65536];
    for (ssize_t n; (n = ::read(outR_, buf, sizeof buf)) > 0;) {
      pending.append(buf, static_cast<size_t>(n));
      std::size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        {
          std::lock_guard lk(mu_);
          lines_.push_back(pending.substr(0, nl));
        }
        cv_.notify_all();
        pending.erase(0, nl + 1);
      }
    }
    if (!pending.empty()) {
      std::lock_guard lk(mu_);
      lines_.push_back("<unterminated> " + pending);
    }
    cv_.notify_all();
  }

  int inR_ = -1, inW_ = -1, outR_ = -1, outW_ = -1;
  int code_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::jthread reader_, runner_;
};

std::string requestLine(int id, uint64_t win, std::string_view msg) {
  std::string s = fmt::format(R"({{"id":{},"win":{},"msg":)", id, win);
  json::writeString(s, msg);
  return s + "}\n";
}

// One run of vostrel-bridge with the given input; standard input is closed
// after it.
struct BridgeRun {
  int code = -1;      // exit code, or -1
  int signal = 0;     // the signal that ended it
  bool hung = false;  // killed by the guard
  std::string out, err;

  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::size_t start = 0;
    for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
      v.push_back(out.substr(start, nl - start));
    return v;
  }
};

// `env` is added to the environment; `asUser` with a process limit runs the
// bridge as "nobody" under RLIMIT_NPROC (root is not held by the limit).
BridgeRun runBridge(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& input, std::optional<rlim_t> nprocAsNobody = {}) {
  BridgeRun r;
  std::vector<std::string> argv = {VL_BRIDGE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> envs(env);
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  std::vector<char*> cenv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  uid_t uid = 0;
  gid_t gid = 0;
  if (nprocAsNobody) {
    struct passwd* pw = ::getpwnam("nobody");
    if (!pw) return r;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return r;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe after a fork of a threaded process.
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (nprocAsNobody) {
      struct rlimit lim {*nprocAsNobody, *nprocAsNobody};
      if (::setrlimit(RLIMIT_NPROC, &lim) != 0 || ::setgroups(0, nullptr) != 0 ||
          ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
        ::_exit(126);
    }
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  if (pid < 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return r;
  }
  std::string_view rest(input);
  while (!rest.empty()) {
    ssize_t n = ::write(in[1], rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(in[1]);
  // A guard against a hang, far beyond a normal run; not a timing check.
  auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        guard - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.hung = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// A marked test root that vostrel-bridge accepts, readable by everybody.
struct BridgeRoot {
  std::string path;
  BridgeRoot() {
    auto r = createMarkedTempRoot("vl-bridge-test-");
    if (!r) throw std::runtime_error(r.error());
    path = *r;
    ::chmod(path.c_str(), 0755);
  }
  ~BridgeRoot() { removeFixture(path); }
};

boost::json::value parsed(const std::string& line) {
  boost::system::error_code ec;
  auto v = boost::json::parse(line, ec);
  EXPECT_FALSE(ec) << line;
  return v;
}

}  // namespace

// Each input line gets exactly one output line; replies are spliced in as
// the bridge produced them.
TEST(HeadlessHost, OneAnswerPerLine) {
  const std::string unknownCmd = R"({"v":1,"cmd":"no.such"})";
  App probe;
  const std::string unknownReply = DispatchFrom(probe, 1, unknownCmd);
  const std::string testOnlyReply = DispatchFrom(probe, 1, R"({"v":1,"cmd":"test.windows"})");

  struct Case {
    std::string name, input, want;
    bool prefix = false;  // want is the beginning of the line
  };
  const std::vector<Case> cases = {
      {"request", requestLine(1, 1, unknownCmd), R"({"id":1,"reply":)" + unknownReply + "}"},
      {"string id, window 0", R"({"id":"a-1","win":0,"msg":"{\"v\":1,\"cmd\":\"no.such\"}"})",
       R"({"id":"a-1","reply":)" + unknownReply + "}"},
      {"window defaults to 1", R"({"id":2,"msg":"{\"v\":1,\"cmd\":\"no.such\"}"})",
       R"({"id":2,"reply":)" + unknownReply + "}"},
      {"test mode is the App's, not the host's",
       R"({"id":3,"msg":"{\"v\":1,\"cmd\":\"test.windows\"}"})",
       R"({"id":3,"reply":)" + testOnlyReply + "}"},
      {"last line without a line feed", R"({"id":4,"msg":"{\"v\":1,\"cmd\":\"no.such\"}"})",
       R"({"id":4,"reply":)" + unknownReply + "}"},
      {"not JSON", "{\"id\":5,\n", R"({"id":null,"error":"JSON 이 아니다: )", true},
      {"not an object", "[1,2]\n", R"({"id":null,"error":"줄은 객체여야 한다"})"},
      {"no id", R"({"msg":"x"})", R"({"id":null,"error":"id 가 없다"})"},
      {"id of the wrong type", R"({"id":1.5,"msg":"x"})",
       R"({"id":null,"error":"id 는 정수나 문자열이어야 한다"})"},
      {"msg not a string", R"({"id":6,"msg":{"v":1}})",
       R"({"id":6,"error":"msg 은 문자열이어야 한다"})"},
      {"no kind", R"({"id":7,"win":1})",
       R"({"id":7,"error":"알 수 없는 줄 종류: msg·get·host 중 하나가 있어야 한다"})"},
      {"two kinds", R"({"id":8,"msg":"x","host":"ops"})",
       R"({"id":8,"error":"줄 종류가 둘이다: msg 와 host"})"},
      {"unknown key", R"({"id":9,"msg":"x","extra":1})",
       R"({"id":9,"error":"알 수 없는 필드 \"extra\""})"},
      {"key of another kind", R"({"id":10,"get":"app://local/","win":1})",
       R"({"id":10,"error":"알 수 없는 필드 \"win\""})"},
      {"negative window", R"({"id":11,"win":-1,"msg":"x"})",
       R"({"id":11,"error":"win 은 0 이상의 정수여야 한다"})"},
      {"unknown host action", R"({"id":12,"host":"dance"})",
       R"({"id":12,"error":"알 수 없는 호스트 동작 \"dance\""})"},
      {"focus on a missing window", R"({"id":13,"host":"focus","win":9})",
       R"({"id":13,"error":"창 9 이 없다"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig rig;
    rig.send(c.input);
    EXPECT_EQ(rig.finish(), 0);
    auto lines = rig.lines();
    ASSERT_EQ(lines.size(), 1u);
    if (c.prefix)
      EXPECT_EQ(lines[0].substr(0, c.want.size()), c.want);
    else
      EXPECT_EQ(lines[0], c.want);
    parsed(lines[0]);
  }
}

TEST(HeadlessHost, BlankLinesAreIgnored) {
  HostRig rig;
  rig.send("\n  \r\n\n");
  EXPECT_EQ(rig.finish(), 0);
  EXPECT_TRUE(rig.lines().empty());
}

// Request 1 can only succeed after request 2 has started: a host that served
// lines one after another would leave it to its time-out's refusal.
TEST(HeadlessHost, RequestsRunConcurrently) {
  std::promise<void> secondStarted;
  auto started = secondStarted.get_future().share();
  HostRig rig([&, started](App&, uint64_t win, std::string_view req) -> std::string {
    if (req == "first") {
      bool ok = started.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      return ok ? R"({"ok":true,"data":{"n":1}})" : R"({"ok":false})";
    }
    secondStarted.set_value();
    return fmt::format(R"({{"ok":true,"data":{{"n":2,"win":{}}}}})", win);
  });
  rig.send(requestLine(1, 1, "first"));
  rig.send(requestLine(2, 3, "second"));
  auto lines = rig.waitLines(2);
  EXPECT_EQ(rig.finish(), 0);
  // Either may be written first: request 2 wakes request 1 before it writes.
  std::sort(lines.begin(), lines.end());
  const std::vector<std::string> want = {
      R"({"id":1,"reply":{"ok":true,"data":{"n":1}}})",
      R"({"id":2,"reply":{"ok":true,"data":{"n":2,"win":3}}})",
  };
  EXPECT_EQ(lines, want);
}

// The end of input waits for the requests still running before the App is
// closed.
TEST(HeadlessHost, EndOfInputWaitsForRequests) {
  std::atomic<int> handled{0};
  int handledAtClose = -1;
  HostRig rig([&](App&, uint64_t, std::string_view) -> std::string {
    // Long enough that a host closing at once would close mid-request.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ++handled;
    return R"({"ok":true,"data":{}})";
  });
  rig.app.addCloser([&] { handledAtClose = handled; });
  for (int i = 0; i < 20; ++i) rig.send(requestLine(i, 1, "x"));
  EXPECT_EQ(rig.finish(), 0);
  EXPECT_EQ(rig.lines().size(), 20u);
  EXPECT_EQ(handledAtClose, 20);
}

TEST(HeadlessHost, AttachRegistersThePrimaryWindow) {
  HostRig rig;
  auto rec = winRecOf(rig.app, 1);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->startLoc, "vl:home");
  EXPECT_TRUE(rec->ops);
  EXPECT_EQ(rig.app.appWin(), rec->ops);
  EXPECT_EQ(rig.app.Appearance(), "light");
  EXPECT_EQ(frontWindow(rig.app), 1u);
  EXPECT_EQ(rig.finish(), 0);
}

// Events reach the windows their addressing names, in ascending id order,
// each as one line.
TEST(HeadlessHost, EventAddressing) {
  HostRig rig;
  rig.send(R"({"id":1,"host":"open","win":1})" "\n");
  auto first = rig.waitLines(1);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0], R"({"id":1,"winId":2})");

  emitText(rig.app, "x.all", R"({"a":1})");
  emitToText(rig.app, 2, "x.to", "{}");
  emitToText(rig.app, 7, "x.gone", "{}");  // not an open window: nobody
  emitOthersText(rig.app, 2, "x.others", R"({"b":[1,2]})");
  // A line break between members must not split the output line.
  emitText(rig.app, "x.spaced", "{\"a\":1,\n\"c\":\"line\\nbreak\"}");
  EXPECT_EQ(rig.finish(), 0);

  const std::vector<std::string> want = {
      R"({"id":1,"winId":2})",
      R"({"win":1,"event":{"ev":"x.all","a":1}})",
      R"({"win":2,"event":{"ev":"x.all","a":1}})",
      R"({"win":2,"event":{"ev":"x.to"}})",
      R"({"win":1,"event":{"ev":"x.others","b":[1,2]}})",
      R"({"win":1,"event":{"ev":"x.spaced","a":1, "c":"line\nbreak"}})",
      R"({"win":2,"event":{"ev":"x.spaced","a":1, "c":"line\nbreak"}})",
  };
  EXPECT_EQ(rig.lines(), want);
  for (const auto& l : rig.lines()) parsed(l);
}

// Host actions play the native side: a closed window leaves the registry
// and gets no more events; closing the last window, or quitting, ends the
// run without waiting for the input to end.
TEST(HeadlessHost, HostActions) {
  {
    SCOPED_TRACE("close a second window, then the last");
    HostRig rig;
    rig.send(R"({"id":1,"host":"open","win":1})" "\n");
    rig.send(R"({"id":2,"host":"close","win":2})" "\n");
    auto lines = rig.waitLines(2);
    EXPECT_FALSE(winRecOf(rig.app, 2));
    emitToText(rig.app, 2, "x.late", "{}");
    rig.send(R"({"id":3,"host":"open","win":1})" "\n");
    rig.send(R"({"id":4,"host":"focus","win":3})" "\n");
    rig.send(R"({"id":5,"host":"ops"})" "\n");
    rig.send(R"({"id":6,"host":"close","win":3})" "\n");
    rig.send(R"({"id":7,"host":"close","win":1})" "\n");
    EXPECT_EQ(rig.join(), 0);  // input still open
    const std::vector<std::string> want = {
        R"({"id":1,"winId":2})",
        R"({"id":2,"ok":true})",
        R"({"id":3,"winId":3})",
        R"({"win":1,"event":{"ev":"win.state","maximized":false,"focused":false}})",
        R"({"win":3,"event":{"ev":"win.state","maximized":false,"focused":true}})",
        R"({"id":4,"ok":true})",
        R"({"id":5,"ops":["2 Open 1","2 Close","3 Open 1"]})",
        R"({"id":6,"ok":true})",
        R"({"id":7,"ok":true})",
    };
    EXPECT_EQ(rig.lines(), want);
    auto ops = rig.host->opsLog();
    EXPECT_EQ(ops.back(), "1 Terminate");
  }
  {
    SCOPED_TRACE("quit");
    HostRig rig;
    // The request after the quit is never served, even when it arrives in
    // the same read.
    rig.send(std::string(R"({"id":1,"host":"quit"})" "\n") +
             requestLine(2, 1, R"({"v":1,"cmd":"no.such"})"));
    EXPECT_EQ(rig.join(), 0);
    EXPECT_EQ(rig.lines(), std::vector<std::string>{R"({"id":1,"ok":true})"});
  }
  {
    SCOPED_TRACE("a tool's exit code");
    HostRig rig;
    rig.app.appWin()->Exit(7);
    EXPECT_EQ(rig.join(), 7);
  }
}

TEST(HeadlessHost, WindowOperationsAreRecorded) {
  HostRig rig;
  auto w = rig.app.appWin();
  w->SetTitle("문서 \"1\"");
  EXPECT_TRUE(w->ToggleMaximize());
  EXPECT_TRUE(w->IsMaximized());
  EXPECT_FALSE(w->ToggleMaximize());
  w->SetAppearance("dark");
  EXPECT_EQ(w->Appearance(), "dark");
  EXPECT_FALSE(w->CallJS("return 1", std::chrono::seconds(1)));
  EXPECT_EQ(rig.finish(), 0);
  const std::vector<std::string> want = {
      R"(1 SetTitle "문서 \"1\"")", "1 ToggleMaximize true", "1 ToggleMaximize false",
      R"(1 SetAppearance "dark")", R"(1 CallJS "return 1")"};
  EXPECT_EQ(rig.host->opsLog(), want);
}

TEST(HeadlessHost, Base64) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xff\x00\xfe", 3), "/wD+"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(base64Encode(in), want) << in;
}

// A scheme request is answered with what the scheme server gives.
TEST(HeadlessHost, SchemeRequest) {
  HostRig rig;
  const std::string url = "app://local/index.html";
  SchemeResponse direct = serveScheme(rig.app, "GET", url);
  rig.send(R"({"id":1,"get":"app://local/index.html"})" "\n");
  rig.send(R"({"id":2,"get":"app://local/index.html","method":"HEAD"})" "\n");
  rig.send(R"({"id":3,"get":"app://local/index.html","method":7})" "\n");
  auto lines = rig.waitLines(3);
  EXPECT_EQ(rig.finish(), 0);
  ASSERT_EQ(lines.size(), 3u);
  std::sort(lines.begin(), lines.end());
  auto v = parsed(lines[0]).as_object();
  EXPECT_EQ(v.at("id").as_int64(), 1);
  EXPECT_EQ(v.at("status").as_int64(), direct.status);
  EXPECT_EQ(v.at("type").as_string(), direct.contentType);
  EXPECT_EQ(v.at("body64").as_string(), base64Encode(direct.body));
  const auto& headers = v.at("headers").as_object();
  for (const auto& [k, val] : schemeHeaders(direct))
    EXPECT_EQ(headers.at(k).as_string(), val) << k;
  auto head = parsed(lines[1]).as_object();
  EXPECT_EQ(head.at("id").as_int64(), 2);
  EXPECT_EQ(head.at("status").as_int64(), serveScheme(rig.app, "HEAD", url).status);
  EXPECT_EQ(lines[2], R"({"id":3,"error":"method 는 문자열이어야 한다"})");
}

// More requests than the workers can hold are answered at once with E_BUSY
// (a scheme request with 503) instead of starting threads without a bound;
// the ones that found a place are still answered.
TEST(HeadlessHost, RequestsBeyondTheQueueAreAnsweredBusy) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool open = false;
  HeadlessHost::Options small;
  small.workers = 1;
  small.queue = 1;
  HostRig rig(
      [&](App&, uint64_t, std::string_view) -> std::string {
        std::unique_lock lk(mu);
        ++started;
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(60), [&] { return open; });
        return R"({"ok":true,"data":{}})";
      },
      small);
  rig.send(requestLine(1, 1, "x"));
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return started == 1; }));
  }
  rig.send(requestLine(2, 1, "x"));  // waits in the queue
  rig.send(requestLine(3, 1, "x"));
  rig.send(R"({"id":4,"get":"app://local/index.html"})" "\n");
  auto refused = rig.waitLines(2);
  ASSERT_EQ(refused.size(), 2u);
  auto busy = parsed(refused[0]).as_object();
  EXPECT_EQ(busy.at("id").as_int64(), 3);
  const auto& err = busy.at("reply").at("error");
  EXPECT_EQ(err.at("code").as_string(), "E_BUSY");
  EXPECT_EQ(err.at("message").as_string(), defaultMessage(Code::E_BUSY));
  EXPECT_EQ(err.at("detail").as_string(), "처리를 기다리는 요청이 너무 많다");
  auto page = parsed(refused[1]).as_object();
  EXPECT_EQ(page.at("id").as_int64(), 4);
  EXPECT_EQ(page.at("status").as_int64(), 503);
  {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  auto all = rig.waitLines(4);
  EXPECT_EQ(rig.finish(), 0);
  EXPECT_EQ(all[2].substr(0, 17), R"({"id":1,"reply":{)");
  EXPECT_EQ(all[3].substr(0, 17), R"({"id":2,"reply":{)");
}

// A burst far above the number of workers, in a process that may not have
// many threads: every request is answered, and the process does not die.
TEST(HeadlessHost, BurstUnderAProcessLimitIsAnswered) {
  BridgeRoot root;
  const int n = 300;
  std::string input;
  for (int i = 0; i < n; ++i) input += requestLine(i, 1, R"({"v":1,"cmd":"app.init"})");
  // Each request holds its worker a little, so that they pile up.
  auto run = runBridge({"--root", root.path}, {"VL_BRIDGE_STALL=app.init:20"}, input, 64);
  ASSERT_FALSE(run.hung) << run.err;
  ASSERT_NE(run.code, 126) << "could not run as nobody under a process limit";
  EXPECT_EQ(run.code, 0) << "signal " << run.signal << "\n" << run.err;
  auto lines = run.lines();
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(n));
  std::set<int64_t> ids;
  for (const auto& l : lines) {
    auto v = parsed(l).as_object();
    ids.insert(v.at("id").as_int64());
    EXPECT_TRUE(v.at("reply").as_object().contains("ok")) << l;
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(n));
}

// A request stuck past the deadline of the end of the run (deaf to its stop
// token, like a call stuck in the system) must not see the App destroyed
// under it: the process ends without destructors instead. Run under the
// sanitizers, a use after free would show here.
TEST(HeadlessHost, QuitWithAStuckRequestEndsWithoutTheApp) {
  BridgeRoot root;
  std::string input = requestLine(1, 1, R"({"v":1,"cmd":"app.init"})");
  input += R"({"id":2,"host":"quit"})" "\n";
  // The stuck worker is left running on purpose: not a leak to report.
  auto run = runBridge({"--root", root.path},
                       {"VL_BRIDGE_STALL=app.init:600000", "VL_BRIDGE_END_LIMIT_MS=200",
                        "TSAN_OPTIONS=report_thread_leaks=0"},
                       input);
  ASSERT_FALSE(run.hung) << "the stuck request held up the end\n" << run.err;
  EXPECT_EQ(run.code, 0) << "signal " << run.signal << "\n" << run.err;
  EXPECT_NE(run.err.find("[vostrel] 종료: 200ms 안에 끝나지 않은 작업이 있어 바로 끝낸다"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  for (const auto& l : run.lines()) EXPECT_EQ(l.find(R"("id":1,)"), std::string::npos) << l;
}
