// The bridge: request envelope, dispatch order and its failure replies, the
// handler registry, and event encoding and addressing.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "core/bridge.hpp"
#include "core/windows.hpp"

using namespace vl;

namespace {

// A reply taken apart.
struct Outcome {
  bool ok = false;
  // Kept as compact text so tests can compare it against literal JSON strings; stays empty on a
  // failure reply.
  std::string data;  // compact JSON text of "data"
  // code is the name codeName gives the decoded Err code; all four stay empty on a success reply.
  std::string code, message, path, detail;
};

// Parses the reply strictly; if it is not a JSON object, it records a test failure and returns a
// default Outcome (ok false, empty strings), so the caller's own checks fail instead of crashing.
// Both reply shapes must have exactly two keys.
Outcome parseReply(const std::string& reply) {
  Outcome o;
  jsn::value v;
  auto e = strictUnmarshal(reply, v);
  if (e || !v.is_object()) {
    ADD_FAILURE() << "reply is not a JSON object: " << reply;
    return o;
  }
  const auto& obj = v.get_object();
  o.ok = obj.at("ok").as_bool();
  if (o.ok) {
    EXPECT_EQ(obj.size(), 2u) << reply;
    o.data = json::toText(obj.at("data"));
    return o;
  }
  // A failure reply holds only ok and error; the error object is decoded into Err, and a non-empty
  // result from strictDecode means it did not fit.
  EXPECT_EQ(obj.size(), 2u) << reply;
  Err err;
  auto de = strictDecode(obj.at("error"), err);
  EXPECT_FALSE(de) << reply;
  o.code = codeName(err.code);
  o.message = err.message;
  o.path = err.path;
  o.detail = err.detail;
  return o;
}

// Dispatches as window win, which is 1 by default; that is why echo reports "win":1 throughout the
// envelope table.
Outcome run(App& app, std::string_view req, uint64_t win = 1) {
  return parseReply(DispatchFrom(app, win, req));
}

// A service no start hook installs.
struct AbsentService {
  // This is the name need<> puts into its crash text; the "missing service" case in
  // HandlerOutcomes expects it in the detail.
  static constexpr const char* serviceName = "absent";
};

// A raw handler that answers the arguments it was given and the window.
Handler echo() {
  // Builds the data by concatenation, so the test sees args exactly as dispatch handed them. For
  // example, window 3 with args {"title":"t"} gives {"args":{"title":"t"},"win":3}, and a request
  // without args arrives as {}.
  return [](App&, const Call& call, const jsn::value& args) -> std::expected<std::string, Err> {
    return R"({"args":)" + json::toText(args) + R"(,"win":)" + std::to_string(call.Win) + "}";
  };
}

}  // namespace

// The table fixes the order of checks: envelope decoding, then trailing data, then v, then cmd,
// then command lookup (unknown, test tier, no handler), and args last. So v 3 with an empty cmd
// reports v, and an unknown command with args 5 reports the name.
TEST(Bridge, EnvelopeAndDispatchOrder) {
  App app;
  // Installs echo for this test's scope; ScopedTestHandlerRestores shows the previous handler
  // comes back when it ends.
  ScopedTestHandler h("win.setTitle", echo());
  struct Case {
    const char* name;
    std::string req;
    const char* code;  // nullptr: success
    const char* detail;  // success: the data; a trailing '*' matches a prefix
  };
  const Case cases[] = {
      {"no args", R"({"v":1,"cmd":"win.setTitle"})", nullptr, R"({"args":{},"win":1})"},
      {"empty args", R"({"v":1,"cmd":"win.setTitle","args":{}})", nullptr,
       R"({"args":{},"win":1})"},
      {"args passed on", R"({"args":{"title":"t"},"cmd":"win.setTitle","v":1})", nullptr,
       R"({"args":{"title":"t"},"win":1})"},
      {"trailing white space", "{\"v\":1,\"cmd\":\"win.setTitle\"}  \n", nullptr,
       R"({"args":{},"win":1})"},
      {"leading white space", " \t{\"v\":1,\"cmd\":\"win.setTitle\"}", nullptr,
       R"({"args":{},"win":1})"},
      {"args null", R"({"v":1,"cmd":"win.setTitle","args":null})", "E_INVALID_ARG",
       "args 는 객체여야 한다"},
      {"args array", R"({"v":1,"cmd":"win.setTitle","args":[]})", "E_INVALID_ARG",
       "args 는 객체여야 한다"},
      {"args string", R"({"v":1,"cmd":"win.setTitle","args":"x"})", "E_INVALID_ARG",
       "args 는 객체여야 한다"},
      {"args number", R"({"v":1,"cmd":"win.setTitle","args":5})", "E_INVALID_ARG",
       "args 는 객체여야 한다"},
      {"v 2", R"({"v":2,"cmd":"win.setTitle"})", "E_INVALID_ARG", "v 는 1 이어야 한다"},
      {"no v", R"({"cmd":"win.setTitle"})", "E_INVALID_ARG", "v 는 1 이어야 한다"},
      {"v null", R"({"v":null,"cmd":"win.setTitle"})", "E_INVALID_ARG", "v 는 1 이어야 한다"},
      {"v as text", R"({"v":"1","cmd":"win.setTitle"})", "E_INVALID_ARG", "봉투: *"},
      {"v fraction", R"({"v":1.5,"cmd":"win.setTitle"})", "E_INVALID_ARG", "봉투: *"},
      {"extra key", R"({"v":1,"cmd":"win.setTitle","id":7})", "E_INVALID_ARG", "봉투: *"},
      {"not an object", R"([1])", "E_INVALID_ARG", "봉투: *"},
      {"malformed", R"({"v":1,"cmd":)", "E_INVALID_ARG", "봉투: *"},
      {"empty", "", "E_INVALID_ARG", "봉투: *"},
      {"two objects", R"({"v":1,"cmd":"win.setTitle"}{"v":1,"cmd":"win.setTitle"})",
       "E_INVALID_ARG", "봉투 뒤에 남은 데이터가 있다"},
      {"trailing garbage", R"({"v":1,"cmd":"win.setTitle"} x)", "E_INVALID_ARG",
       "봉투 뒤에 남은 데이터가 있다"},
      {"envelope fault before trailing data", R"({"v":1,"cmd":"x","y":1} {})", "E_INVALID_ARG",
       "봉투: *"},
      {"no cmd", R"({"v":1})", "E_INVALID_ARG", "cmd 가 없다"},
      {"cmd null", R"({"v":1,"cmd":null})", "E_INVALID_ARG", "cmd 가 없다"},
      {"cmd empty", R"({"v":1,"cmd":""})", "E_INVALID_ARG", "cmd 가 없다"},
      {"cmd not text", R"({"v":1,"cmd":5})", "E_INVALID_ARG", "봉투: *"},
      {"v before cmd", R"({"v":3,"cmd":""})", "E_INVALID_ARG", "v 는 1 이어야 한다"},
      {"unknown command", R"({"v":1,"cmd":"fs.nope"})", "E_UNSUPPORTED",
       R"(알 수 없는 명령 "fs.nope")"},
      {"unknown command quoted with escapes", R"({"v":1,"cmd":"a\"b\n"})", "E_UNSUPPORTED",
       R"(알 수 없는 명령 "a\"b\n")"},
      {"names are case-sensitive", R"({"v":1,"cmd":"Win.setTitle"})", "E_UNSUPPORTED",
       R"(알 수 없는 명령 "Win.setTitle")"},
      {"unknown command before args check", R"({"v":1,"cmd":"fs.nope","args":5})",
       "E_UNSUPPORTED", R"(알 수 없는 명령 "fs.nope")"},
      {"test tier refused in normal mode", R"({"v":1,"cmd":"test.windows"})", "E_UNSUPPORTED",
       R"(시험 전용 명령 "test.windows")"},
      {"no handler", R"({"v":1,"cmd":"undo.peek"})", "E_UNSUPPORTED",
       R"(등록되지 않은 명령 "undo.peek")"},
      {"no handler before args check", R"({"v":1,"cmd":"undo.run","args":5})", "E_UNSUPPORTED",
       R"(등록되지 않은 명령 "undo.run")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = run(app, c.req);
    std::string want = c.detail;
    // A trailing star is stripped, and the rest must begin the detail and be strictly shorter than
    // it, because the decoder's own message is appended.
    bool prefix = !want.empty() && want.back() == '*';
    if (prefix) want.pop_back();
    if (!c.code) {
      EXPECT_TRUE(o.ok);
      EXPECT_EQ(o.data, want);
      continue;
    }
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, c.code);
    // Every failure carries its code's default message, and dispatch failures never set a path.
    EXPECT_EQ(o.message, defaultMessage(*codeFromName(c.code)));
    EXPECT_EQ(o.path, "");
    if (prefix) {
      EXPECT_TRUE(o.detail.starts_with(want)) << o.detail;
      EXPECT_GT(o.detail.size(), want.size()) << "the decoder's own text follows";
    } else {
      EXPECT_EQ(o.detail, want);
    }
  }
}

// Whole strings are compared, so key order is part of the contract, as is leaving out empty
// fields: the undo.peek reply has no path key, and the replyErr one has no detail key.
TEST(Bridge, ReplyTexts) {
  App app;
  ScopedTestHandler h("clip.clear", [](App&, const Call&, const jsn::value&) {
    // An empty result string is sent as the data {}.
    return std::expected<std::string, Err>(std::string());
  });
  // Built literally: no re-encoding of the data, keys in this order.
  EXPECT_EQ(DispatchFrom(app, 0, R"({"v":1,"cmd":"clip.clear"})"), R"({"ok":true,"data":{}})");
  EXPECT_EQ(DispatchFrom(app, 0, R"({"v":1,"cmd":"undo.peek"})"),
            R"({"ok":false,"error":{"code":"E_UNSUPPORTED","message":"지원하지 않는 작업입니다.",)"
            R"("detail":"등록되지 않은 명령 \"undo.peek\""}})");
  // The Err has an empty message; replyErr fills in the default one and drops the empty detail.
  EXPECT_EQ(replyErr(Err{Code::E_NOT_FOUND, "", "/p", ""}),
            R"({"ok":false,"error":{"code":"E_NOT_FOUND","message":"항목을 찾을 수 없습니다.",)"
            R"("path":"/p"}})");
}

// These four names pass the allowlist but have no handler, so even with test commands on they get
// the "not registered" detail, not the "unknown command" one.
TEST(Bridge, CommandsWithoutHandlers) {
  App app;
  app.EnableTestCmds = true;
  for (auto name : {"job.pause", "job.resume", "undo.peek", "undo.run"}) {
    SCOPED_TRACE(name);
    Outcome o = run(app, std::string(R"({"v":1,"cmd":")") + name + R"("})");
    EXPECT_EQ(o.code, "E_UNSUPPORTED");
    EXPECT_EQ(o.detail, std::string("등록되지 않은 명령 \"") + name + "\"");
  }
}

// A test-tier command is refused with its own detail while EnableTestCmds is false, even with a
// handler installed; setting the flag on the same App reaches that handler.
TEST(Bridge, TestTierRunsOnlyWithTestCommandsEnabled) {
  App app;
  ScopedTestHandler h("test.windows", [](App&, const Call&, const jsn::value&) {
    return std::expected<std::string, Err>(R"({"windows":[],"released":0})");
  });
  const std::string req = R"({"v":1,"cmd":"test.windows"})";
  EXPECT_EQ(run(app, req).detail, R"(시험 전용 명령 "test.windows")");
  app.EnableTestCmds = true;
  Outcome o = run(app, req);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.data, R"({"windows":[],"released":0})");
}

TEST(Bridge, HandlerOutcomes) {
  App app;
  struct Case {
    const char* name;
    Handler h;
    const char* code;    // nullptr: success
    const char* detail;  // success: the data
    // Defaults to empty, so only the E_STALE case needs to name a path.
    const char* path = "";
  };
  const Case cases[] = {
      {"no result is the empty object",
       [](App&, const Call&, const jsn::value&) -> std::expected<std::string, Err> { return {}; },
       nullptr, "{}"},
      {"an Err gets its default message",
       [](App&, const Call&, const jsn::value&) -> std::expected<std::string, Err> {
         // The message is left empty, so the reply gets the default message while path and detail
         // pass through unchanged.
         return std::unexpected(Err{Code::E_STALE, "", "/p", "d"});
       },
       "E_STALE", "d", "/p"},
      {"a result that is not an object",
       [](App&, const Call&, const jsn::value&) -> std::expected<std::string, Err> {
         // The dispatcher checks that the data text is a JSON object, and its detail names the
         // command.
         return std::string("[1]");
       },
       "E_IO", "응답 data 가 객체가 아니다: win.setTitle"},
      {"a crash becomes E_IO",
       [](App&, const Call&, const jsn::value&) -> std::expected<std::string, Err> {
         // Dispatch catches the throw and reports E_IO with "panic: " plus what(); a thrown value
         // that is not an exception gives "unknown".
         throw std::runtime_error("boom");
       },
       "E_IO", "panic: boom"},
      {"a crash with a value that is not an exception",
       [](App&, const Call&, const jsn::value&) -> std::expected<std::string, Err> { throw 42; },
       "E_IO", "panic: unknown"},
      {"a missing service is a crash",
       [](App& a, const Call&, const jsn::value&) -> std::expected<std::string, Err> {
         // need<> for a service that was never installed throws, and dispatch reports it like any
         // other crash, naming the service by its serviceName.
         a.need<AbsentService>();
         return {};
       },
       "E_IO", "panic: absent 서비스가 없다"},
      {"typed: arguments decoded strictly",
       typedHandler<cmd::WinSetTitle>([](App&, const Call&, WinSetTitleArgs&) -> Reply<cmd::WinSetTitle> {
         return Empty{};
       }),
       nullptr, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTestHandler h("win.setTitle", c.h);
    Outcome o = run(app, R"({"v":1,"cmd":"win.setTitle","args":{"title":"x"}})");
    if (!c.code) {
      EXPECT_TRUE(o.ok);
      EXPECT_EQ(o.data, c.detail);
    } else {
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.code, c.code);
      EXPECT_EQ(o.message, defaultMessage(*codeFromName(c.code)));
      EXPECT_EQ(o.detail, c.detail);
      EXPECT_EQ(o.path, c.path);
    }
    // Whatever the handler did, the next message is served normally.
    ScopedTestHandler next("clip.clear", echo());
    EXPECT_TRUE(run(app, R"({"v":1,"cmd":"clip.clear"})").ok);
  }
}

// A NaN field cannot be serialised, so the caller gets E_IO instead of a reply holding a null or
// altered number.
TEST(Bridge, UnwritableResultIsAFailureNotAWrongValue) {
  App app;
  app.EnableTestCmds = true;
  ScopedTestHandler h("test.windowFrame",
                      typedHandler<cmd::TestWindowFrame>(
                          [](App&, const Call&, Empty&) -> Reply<cmd::TestWindowFrame> {
                            return TestWindowFrameResult{std::nan(""), 0, 0, 0};
                          }));
  Outcome o = run(app, R"({"v":1,"cmd":"test.windowFrame"})");
  EXPECT_EQ(o.code, "E_IO");
  EXPECT_EQ(o.detail, "응답 직렬화: 유한하지 않은 숫자는 JSON 으로 쓸 수 없다");
}

// Decoding errors carry a $-rooted path and reject wrong types, missing required fields and
// unknown fields. Once arguments decode, the handler's own Err passes through.
TEST(Bridge, TypedHandlerRefusesBadArguments) {
  App app;
  ScopedTestHandler h("win.setTitle",
                      typedHandler<cmd::WinSetTitle>(
                          [](App&, const Call&, WinSetTitleArgs& a) -> Reply<cmd::WinSetTitle> {
                            // errCode sets only the code, so the detail in the last case stays
                            // empty.
                            if (a.title.empty()) return std::unexpected(errCode(Code::E_BUSY));
                            return Empty{};
                          }));
  struct Case {
    const char* args;
    const char* code;
    const char* detail;
  };
  const Case cases[] = {
      {R"({"title":5})", "E_INVALID_ARG", "$.title: 문자열이어야 한다"},
      {R"({})", "E_INVALID_ARG", R"($: 필수 필드 "title" 가 없다)"},
      {R"({"title":"a","x":1})", "E_INVALID_ARG", R"($: 알 수 없는 필드 "x")"},
      {R"({"title":""})", "E_BUSY", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = run(app, std::string(R"({"v":1,"cmd":"win.setTitle","args":)") + c.args + "}");
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.message, defaultMessage(*codeFromName(c.code)));
    EXPECT_EQ(o.detail, c.detail);
  }
}

// Normally a handler's data is passed through unchecked. With SelfTestRunning set, it is checked
// against the command's contract, and a null entries list becomes E_IO with a contract detail.
TEST(Bridge, SelfTestChecksResultsStrictly) {
  App app;
  ScopedTestHandler h("fs.listMore", [](App&, const Call&, const jsn::value&) {
    return std::expected<std::string, Err>(R"({"entries":null,"done":true,"truncated":false})");
  });
  const std::string req = R"({"v":1,"cmd":"fs.listMore","args":{"listId":"l1"}})";
  EXPECT_TRUE(run(app, req).ok) << "only the self test pays for the check";
  app.SelfTestRunning = true;
  Outcome o = run(app, req);
  EXPECT_EQ(o.code, "E_IO");
  EXPECT_EQ(o.detail, "contract: fs.listMore 응답: $.entries: null 을 받을 수 없다");
}

TEST(Bridge, SixteenMebibyteBound) {
  App app;
  // 16 MiB, that is 16777216 bytes.
  const std::size_t limit = 16u << 20;
  std::string req = R"({"v":1,"cmd":"undo.peek"})";
  // Padding with spaces keeps the request valid JSON, because trailing white space is accepted.
  req.resize(limit, ' ');
  // Exactly at the bound the request is examined like any other.
  EXPECT_EQ(run(app, req).detail, R"(등록되지 않은 명령 "undo.peek")");
  // One byte more is refused before decoding: even a malformed body gets
  // the size refusal.
  req.push_back(' ');
  Outcome o = run(app, req);
  EXPECT_EQ(o.code, "E_INVALID_ARG");
  // 16777217 is the limit plus one: the detail reports the actual length received.
  EXPECT_EQ(o.detail, "요청이 너무 크다(16777217바이트)");
  // A body of only '[' would fail decoding, so getting the size refusal shows the size check runs
  // before any decoding.
  std::string junk(limit + 1, '[');
  EXPECT_EQ(run(app, junk).detail, "요청이 너무 크다(16777217바이트)");
}

// Four threads each dispatch 200 times as their own window; every reply must carry its own window
// id, so no call's window leaks into another's.
TEST(Bridge, ConcurrentDispatch) {
  App app;
  ScopedTestHandler h("win.setTitle", echo());
  std::vector<std::jthread> workers;
  std::atomic<int> bad{0};
  for (uint64_t w = 1; w <= 4; ++w)
    workers.emplace_back([&, w] {
      const std::string want =
          R"({"ok":true,"data":{"args":{"title":"t"},"win":)" + std::to_string(w) + "}}";
      for (int i = 0; i < 200; ++i)
        if (DispatchFrom(app, w, R"({"v":1,"cmd":"win.setTitle","args":{"title":"t"}})") != want)
          ++bad;
    });
  // Destroying the jthreads joins them all before bad is read.
  workers.clear();
  EXPECT_EQ(bad.load(), 0);
}

// add returns an empty (false) value on success and an error text otherwise; it refuses
// duplicates, names outside the allowlist and empty handlers, and works on a registry without any
// App.
TEST(Bridge, RegistryRefusals) {
  HandlerRegistry reg;
  EXPECT_FALSE(reg.add("fs.list", echo()));
  EXPECT_TRUE(reg.find("fs.list"));
  EXPECT_FALSE(reg.find("fs.stat"));
  EXPECT_EQ(reg.add("fs.list", echo()), "register: 중복 등록 fs.list");
  EXPECT_EQ(reg.add("fs.nope", echo()), "register: 허용 목록에 없는 명령 fs.nope");
  EXPECT_EQ(reg.add("fs.stat", Handler{}), "register: nil 처리기 fs.stat");
  EXPECT_FALSE(reg.find("fs.stat")) << "a refused registration leaves nothing behind";
}

// Scoped handlers stack: the inner one shadows the outer, each restores what it replaced when it
// ends, and the last restores the unregistered state.
TEST(Bridge, ScopedTestHandlerRestores) {
  App app;
  const std::string req = R"({"v":1,"cmd":"undo.peek"})";
  {
    ScopedTestHandler outer("undo.peek", [](App&, const Call&, const jsn::value&) {
      return std::expected<std::string, Err>(R"({"label":"outer"})");
    });
    {
      ScopedTestHandler inner("undo.peek", [](App&, const Call&, const jsn::value&) {
        return std::expected<std::string, Err>(R"({"label":"inner"})");
      });
      EXPECT_EQ(run(app, req).data, R"({"label":"inner"})");
    }
    EXPECT_EQ(run(app, req).data, R"({"label":"outer"})");
  }
  EXPECT_EQ(run(app, req).detail, R"(등록되지 않은 명령 "undo.peek")");
}

// encodeEvent puts "ev" first and then the payload's members. An empty or white-space-only object
// payload yields only ev, the name is JSON-escaped, and any payload that is not an object is
// refused.
TEST(Bridge, EventEncoding) {
  struct Case {
    const char* name;
    const char* payload;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"x", "", R"({"ev":"x"})"},
      {"x", "{}", R"({"ev":"x"})"},
      {"x", " { \n} ", R"({"ev":"x"})"},
      {"job.done", R"({"a":1,"b":[2]})", R"({"ev":"job.done","a":1,"b":[2]})"},
      {"a\"b", R"({"k":true})", R"({"ev":"a\"b","k":true})"},
      {"x", "[1]", nullptr},
      {"x", "null", nullptr},
      {"x", "\"{}\"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.payload);
    auto got = encodeEvent(c.name, c.payload);
    if (c.want) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), std::string("이벤트 ") + c.name + " 의 페이로드가 객체가 아니다");
    }
  }
}

TEST(Bridge, EventAddressing) {
  struct Sent {
    uint64_t win;
    std::string text;
    bool operator==(const Sent&) const = default;
  };
  App app;
  std::vector<Sent> sent;
  app.EmitWin = [&](uint64_t w, const std::string& t) { sent.push_back({w, t}); };
  // Windows are added out of order, 3, 1, 2, so the expected lists show sends go in ascending id
  // order.
  for (uint64_t id : {3, 1, 2}) addWindow(app, id, nullptr, "vl:home");

  DragEndedEvent d{true};
  const std::string dtext = R"({"ev":"drag.ended","copied":true})";
  struct Case {
    const char* name;
    std::function<void()> send;
    std::vector<Sent> want;
  };
  const Case cases[] = {
      {"to one window", [&] { emitTo(app, 2, "drag.ended", d); }, {{2, dtext}}},
      {"to window 0 is a broadcast", [&] { emitTo(app, 0, "drag.ended", d); },
       {{1, dtext}, {2, dtext}, {3, dtext}}},
      {"to every other window, ascending", [&] { emitOthers(app, 2, "drag.ended", d); },
       {{1, dtext}, {3, dtext}}},
      {"broadcast, ascending", [&] { emit(app, "drag.ended", d); },
       {{1, dtext}, {2, dtext}, {3, dtext}}},
      {"empty payload", [&] { emitTo(app, 1, "win.state", Empty{}); },
       {{1, R"({"ev":"win.state"})"}}},
      {"unwritable payload is not sent",
       [&] { emitTo(app, 1, "x", TestWindowFrameResult{0, INFINITY, 0, 0}); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    c.send();
    EXPECT_EQ(sent, c.want);
  }

  // A closed window is no longer addressed by a broadcast.
  windowClosed(app, 2);
  sent.clear();
  emit(app, "drag.ended", d);
  EXPECT_EQ(sent, (std::vector<Sent>{{1, dtext}, {3, dtext}}));
}
