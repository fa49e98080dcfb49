/*
 * DispatchFrom turns one request text into one reply envelope. dispatch checks the request step by
 * step: its size, the first JSON value, the envelope fields, any trailing data, the version, and
 * whether the command is in the contract and allowed in this run. It then looks up a handler,
 * checking test overrides first, runs it, and checks the result text. Handlers are registered from
 * static initialisers through registerC and registerPlain, and a refused registration aborts the
 * program. The event helpers splice a payload object into {"ev":name,...} and hand it to the App's
 * sink; if encoding fails, the event is logged and dropped.
 */
#include "core/bridge.hpp"

#include <execinfo.h>
#include <fmt/core.h>

#include <cstdio>
#include <map>
#include <shared_mutex>


namespace vl {

namespace {

// 16 << 20 is 16777216 bytes (16 MiB). The size is checked before parsing, so an oversized request
// never reaches the parser.
constexpr std::size_t kMaxRequest = 16u << 20;

// invalid, unsupported and ioErr build an Err from the code's default message and the given
// detail, the same way decodeArgs does.
Err invalid(std::string detail) {
  return Err{Code::E_INVALID_ARG, std::string(defaultMessage(Code::E_INVALID_ARG)), {},
             std::move(detail)};
}
Err unsupported(std::string detail) {
  return Err{Code::E_UNSUPPORTED, std::string(defaultMessage(Code::E_UNSUPPORTED)), {},
             std::move(detail)};
}
Err ioErr(std::string detail) {
  return Err{Code::E_IO, std::string(defaultMessage(Code::E_IO)), {}, std::move(detail)};
}

// Writes up to 64 frames of the current stack straight to file descriptor 2 (stderr).
void printStack() {
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, 2);
}

// The envelope: exactly "v", "cmd" and optional "args".
struct Envelope {
  // Stays empty when "v" is missing or null; dispatch then refuses it as not 1.
  std::optional<int64_t> v;
  std::optional<std::string> cmd;
  // Points into the parsed value, so it is valid only while dispatch's ParseResult lives.
  const jsn::value* args = nullptr;
};

// A null "v" or "cmd" counts as absent, and any unknown key fails the whole envelope. If the
// object yields a key twice, the later value overwrites the earlier.
std::expected<Envelope, std::string> decodeEnvelope(const jsn::value& val) {
  if (!val.is_object()) return std::unexpected("객체가 아니다");
  Envelope env;
  for (const auto& kv : val.get_object()) {
    std::string_view k(kv.key().data(), kv.key().size());
    const jsn::value& x = kv.value();
    if (k == "v") {
      if (x.is_null()) continue;
      if (!x.is_int64()) return std::unexpected("v: 정수여야 한다");
      env.v = x.get_int64();
    } else if (k == "cmd") {
      if (x.is_null()) continue;
      if (!x.is_string()) return std::unexpected("cmd: 문자열이어야 한다");
      env.cmd = std::string(x.get_string().data(), x.get_string().size());
    } else if (k == "args") {
      // Any JSON type is accepted here; dispatch checks that args is an object only after the
      // handler is found.
      env.args = &x;
    } else {
      return std::unexpected("알 수 없는 필드 " + quote(k));
    }
  }
  return env;
}

std::expected<std::string, Err> dispatch(App& app, uint64_t win, std::string_view req,
                                         std::stop_token stop) {
  if (req.size() > kMaxRequest)
    return std::unexpected(invalid(fmt::format("요청이 너무 크다({}바이트)", req.size())));
  ParseResult pr = parseFirst(req);
  if (!pr.error.empty()) return std::unexpected(invalid("봉투: " + pr.error));
  auto env = decodeEnvelope(pr.value);
  if (!env) return std::unexpected(invalid("봉투: " + env.error()));
  // consumed marks where the first value ended. For example, {"v":1,"cmd":"x"} {} is refused,
  // while trailing whitespace is allowed.
  if (!trimSpace(req.substr(pr.consumed)).empty())
    return std::unexpected(invalid("봉투 뒤에 남은 데이터가 있다"));
  if (!env->v || *env->v != 1) return std::unexpected(invalid("v 는 1 이어야 한다"));
  if (!env->cmd || env->cmd->empty()) return std::unexpected(invalid("cmd 가 없다"));
  const std::string& name = *env->cmd;
  // The refusals come in this order, each as E_UNSUPPORTED: a name outside the contract, a
  // test-tier command without EnableTestCmds, then a contract command with no handler.
  const CmdSpec* entry = findCmd(name);
  if (!entry) return std::unexpected(unsupported("알 수 없는 명령 " + quote(name)));
  if (entry->tier == "test" && !app.EnableTestCmds)
    return std::unexpected(unsupported("시험 전용 명령 " + quote(name)));
  std::shared_ptr<const Handler> h = handlerRegistry().find(name);
  if (!h) return std::unexpected(unsupported("등록되지 않은 명령 " + quote(name)));
  static const jsn::value emptyObject = jsn::object{};
  // A missing "args" behaves as {}, but an explicit "args":null is a value that is not an object
  // and is refused below.
  const jsn::value* args = env->args ? env->args : &emptyObject;
  if (!args->is_object()) return std::unexpected(invalid("args 는 객체여야 한다"));

  std::expected<std::string, Err> out;
  try {
    // Exceptions are caught so that a failing handler, including a need<S>() for a missing
    // service, becomes an E_IO reply instead of ending the process.
    out = (*h)(app, Call{win, std::move(stop)}, *args);
  } catch (const std::exception& ex) {
    fmt::print(stderr, "[vostrel] {} 처리기 패닉: {}\n", name, ex.what());
    printStack();
    return std::unexpected(ioErr(fmt::format("panic: {}", ex.what())));
  } catch (...) {
    fmt::print(stderr, "[vostrel] {} 처리기 패닉: {}\n", name, "unknown");
    printStack();
    return std::unexpected(ioErr("panic: unknown"));
  }
  if (!out) {
    out.error().filled();
    return out;
  }
  // An empty result text counts as no result, so the reply data becomes {}.
  if (out->empty()) *out = "{}";
  // Only the first character is checked: "[]" or "1" become E_IO, while any text starting with '{'
  // passes.
  if ((*out)[0] != '{') return std::unexpected(ioErr("응답 data 가 객체가 아니다: " + name));
  // The contract check of the result text runs only during the self test.
  if (app.SelfTestRunning) {
    if (auto e = entry->checkResult(*out))
      return std::unexpected(ioErr(fmt::format("contract: {} 응답: {}", name, *e)));
  }
  return out;
}

}  // namespace

// A function-local static is built on first use, so Registrar objects in other units can register
// whatever order static initialisation takes.
HandlerRegistry& handlerRegistry() {
  static HandlerRegistry r;
  return r;
}

// Contract membership and a non-empty handler are checked without the lock; the duplicate check
// and the insert share one write lock.
std::optional<std::string> HandlerRegistry::add(std::string_view cmd, Handler h) {
  if (!findCmd(cmd)) return "register: 허용 목록에 없는 명령 " + std::string(cmd);
  if (!h) return "register: nil 처리기 " + std::string(cmd);
  std::unique_lock lk(mu_);
  if (handlers_.count(cmd)) return "register: 중복 등록 " + std::string(cmd);
  handlers_.emplace(std::string(cmd), std::make_shared<const Handler>(std::move(h)));
  return std::nullopt;
}

// Overrides win over registered handlers. Returning a shared_ptr keeps the handler alive while it
// runs, even if a ScopedTestHandler is destroyed meanwhile.
std::shared_ptr<const Handler> HandlerRegistry::find(std::string_view cmd) const {
  std::shared_lock lk(mu_);
  if (!overrides_.empty()) {
    auto it = overrides_.find(cmd);
    if (it != overrides_.end()) return it->second;
  }
  auto it = handlers_.find(cmd);
  return it == handlers_.end() ? nullptr : it->second;
}

std::optional<std::string> registerChecked(std::string_view cmd, Handler h) {
  return handlerRegistry().add(cmd, std::move(h));
}

void registerC(std::string_view cmd, Handler h) {
  if (auto e = registerChecked(cmd, std::move(h))) {
    fmt::print(stderr, "vostrel: {}\n", *e);
    std::abort();
  }
}

// A null PlainHandler leaves wrapped empty, so registerC refuses it and aborts instead of wrapping
// a null call.
void registerPlain(std::string_view cmd, PlainHandler h) {
  Handler wrapped;
  if (h)
    wrapped = [h = std::move(h)](App& app, const Call&, const jsn::value& args) {
      return h(app, args);
    };
  registerC(cmd, std::move(wrapped));
}

std::shared_ptr<const Handler> lookupHandler(std::string_view cmd) {
  return handlerRegistry().find(cmd);
}

// Any override already in place is kept in previous_, so nested scopes for one command restore in
// reverse order.
ScopedTestHandler::ScopedTestHandler(std::string_view cmd, Handler h) : cmd_(cmd) {
  if (!findCmd(cmd) || !h) {
    fmt::print(stderr, "vostrel: ScopedTestHandler: {} 는 계약의 명령이 아니거나 처리기가 없다\n", cmd);
    std::abort();
  }
  auto& r = handlerRegistry();
  std::unique_lock lk(r.mu_);
  auto it = r.overrides_.find(cmd);
  if (it != r.overrides_.end()) previous_ = it->second;
  r.overrides_[cmd_] = std::make_shared<const Handler>(std::move(h));
}

ScopedTestHandler::~ScopedTestHandler() {
  auto& r = handlerRegistry();
  std::unique_lock lk(r.mu_);
  if (previous_)
    r.overrides_[cmd_] = std::move(previous_);
  else
    r.overrides_.erase(cmd_);
}

Err resultEncodeErr(std::string_view why) { return ioErr(fmt::format("응답 직렬화: {}", why)); }

// The data is spliced in verbatim; dispatch has already ensured it starts with '{'.
std::string replyOk(std::string_view data) {
  std::string s;
  s.reserve(data.size() + 20);
  s += R"({"ok":true,"data":)";
  s += data;
  s += '}';
  return s;
}

std::string replyErr(Err e) {
  e.filled();
  std::string s = R"({"ok":false,"error":)";
  encode(s, e);
  s += '}';
  return s;
}

std::string replyBusy() {
  return replyErr(Err{Code::E_BUSY, {}, {}, "처리를 기다리는 요청이 너무 많다"});
}

std::string DispatchFrom(App& app, uint64_t win, std::string_view request,
                         std::stop_token stop) {
  auto r = dispatch(app, win, request, std::move(stop));
  if (!r) return replyErr(std::move(r.error()));
  return replyOk(*r);
}

// For example, name "x" with payload { "a":1 } gives {"ev":"x","a":1}, and an empty payload or {}
// gives {"ev":"x"}. Only the outer braces are checked, not the inner keys.
std::expected<std::string, std::string> encodeEvent(std::string_view name,
                                                    std::string_view payload) {
  std::string s = R"({"ev":)";
  json::writeString(s, name);
  payload = trimSpace(payload);
  if (payload.empty()) return s + "}";
  if (payload.front() != '{' || payload.back() != '}')
    return std::unexpected(fmt::format("이벤트 {} 의 페이로드가 객체가 아니다", name));
  std::string_view inner = trimSpace(payload.substr(1, payload.size() - 2));
  if (inner.empty()) return s + "}";
  s += ',';
  s += inner;
  s += '}';
  return s;
}

// An empty err means success; on failure the partly written text is cleared so that nothing
// half-encoded is sent.
bool encodePayload(std::string_view name, std::string& out, wire::Error err) {
  if (!err) return true;
  fmt::print(stderr, "[vostrel] emit:이벤트 {} 의 페이로드: {}\n", name, *err);
  out.clear();
  return false;
}

namespace {
std::optional<std::string> encodeOrLog(std::string_view name, std::string_view payload) {
  auto ev = encodeEvent(name, payload);
  if (!ev) {
    fmt::print(stderr, "[vostrel] emit:{}\n", ev.error());
    return std::nullopt;
  }
  return std::move(*ev);
}
}  // namespace

// Nothing is sent when encoding fails or the App has no event sink.
void emitText(App& app, std::string_view name, std::string_view payload) {
  auto ev = encodeOrLog(name, payload);
  if (ev && app.Events) app.Events->emitAll(*ev);
}

void emitToText(App& app, uint64_t win, std::string_view name, std::string_view payload) {
  auto ev = encodeOrLog(name, payload);
  if (ev && app.Events) app.Events->emitTo(win, *ev);
}

void emitOthersText(App& app, uint64_t win, std::string_view name, std::string_view payload) {
  auto ev = encodeOrLog(name, payload);
  if (ev && app.Events) app.Events->emitOthers(win, *ev);
}

}  // namespace vl
