#pragma once
// The bridge: request and reply envelopes, the handler registry, dispatch,
// strict argument decoding and event encoding.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/contract.hpp"
#include "core/err.hpp"
#include "core/json/wire.hpp"

namespace vl {

// The calling window (0 means no particular window), and the request's
// cancellation: raised when that window is gone or the run ends.
struct Call {
  uint64_t Win = 0;
  std::stop_token stop;
};

// An erased handler: raw argument object in, encoded result object out
// (an empty text counts as no result: the data is {}).
using Handler =
    std::function<std::expected<std::string, Err>(App&, const Call&, const jsn::value& args)>;
// A handler that does not need to know the calling window.
using PlainHandler =
    std::function<std::expected<std::string, Err>(App&, const jsn::value& args)>;

// Command name -> handler, for commands of the contract only. Additions
// take the lock for writing, lookups for reading; a handler is never held
// under the lock while it runs.
class HandlerRegistry {
 public:
  // The refusal text, or none when the handler was added.
  std::optional<std::string> add(std::string_view cmd, Handler h);
  std::shared_ptr<const Handler> find(std::string_view cmd) const;

 private:
  friend class ScopedTestHandler;
  mutable std::shared_mutex mu_;  // handlersMu
  std::map<std::string, std::shared_ptr<const Handler>, std::less<>> handlers_;
  // Test-only stand-ins, consulted first (see ScopedTestHandler).
  std::map<std::string, std::shared_ptr<const Handler>, std::less<>> overrides_;
};
HandlerRegistry& handlerRegistry();

// Registration, only while the program initialises. Refusals (a command
// outside the contract, a missing handler, a second registration) stop the
// program; registerChecked returns the refusal text instead.
std::optional<std::string> registerChecked(std::string_view cmd, Handler h);
void registerC(std::string_view cmd, Handler h);
void registerPlain(std::string_view cmd, PlainHandler h);
std::shared_ptr<const Handler> lookupHandler(std::string_view cmd);

// For tests only: while alive, dispatch of `cmd` (a contract command) runs
// `h` instead of the registered handler, or in place of a missing one.
class ScopedTestHandler {
 public:
  ScopedTestHandler(std::string_view cmd, Handler h);
  ~ScopedTestHandler();
  ScopedTestHandler(const ScopedTestHandler&) = delete;
  ScopedTestHandler& operator=(const ScopedTestHandler&) = delete;

 private:
  std::string cmd_;
  std::shared_ptr<const Handler> previous_;
};

// Strict decoding of a handler's arguments: E_INVALID_ARG with the
// decoder's message as detail.
template <class A>
std::optional<Err> decodeArgs(const jsn::value& raw, A& out) {
  if (auto e = strictDecode(raw, out))
    return Err{Code::E_INVALID_ARG, std::string(defaultMessage(Code::E_INVALID_ARG)), {}, *e};
  return std::nullopt;
}

template <class C>
using Reply = std::expected<typename C::Result, Err>;

// The failure of a result that cannot be written as JSON.
Err resultEncodeErr(std::string_view why);

// The erased form of a typed handler for the contract command C: decodes
// a fresh C::Args strictly, runs fn, encodes its C::Result.
template <class C, class F>
Handler typedHandler(F fn) {
  return [fn](App& app, const Call& call,
              const jsn::value& raw) -> std::expected<std::string, Err> {
    typename C::Args args{};
    if (auto e = decodeArgs(raw, args)) return std::unexpected(std::move(*e));
    Reply<C> r = fn(app, call, args);
    if (!r) return std::unexpected(std::move(r.error()));
    std::string out;
    if (auto e = encodeChecked(out, *r)) return std::unexpected(resultEncodeErr(*e));
    return out;
  };
}

// Registers a typed handler for the contract command C (contract.hpp):
//   registerCmd<cmd::FsList>([](App& app, const Call& call, FsListArgs& a) -> Reply<cmd::FsList> {...});
template <class C, class F>
void registerCmd(F fn) {
  registerC(C::name, typedHandler<C>(std::move(fn)));
}

// A helper that runs a registration from a static initialiser:
//   static Registrar reg([] { registerCmd<...>(...); });
struct Registrar {
  explicit Registrar(const std::function<void()>& f) { f(); }
};

// The only entry used by the window host: the reply text for a request.
std::string DispatchFrom(App& app, uint64_t win, std::string_view request,
                         std::stop_token stop = {});

// The reply envelopes.
std::string replyOk(std::string_view data);
std::string replyErr(Err e);
// The answer to a message that found no free place on the request workers.
std::string replyBusy();

// {"ev":NAME} or {"ev":NAME,<payload keys>}; an error text when the
// payload is not an object.
std::expected<std::string, std::string> encodeEvent(std::string_view name,
                                                    std::string_view payload);

// Sending through the App's event sink, by addressing rule: broadcast, to
// one window (0: broadcast), or to every open window but one.
void emitText(App& app, std::string_view name, std::string_view payload);
void emitToText(App& app, uint64_t win, std::string_view name, std::string_view payload);
void emitOthersText(App& app, uint64_t win, std::string_view name, std::string_view payload);

// A payload that cannot be written (a non-finite number) is logged as
// "[vostrel] emit:..." and not sent, like any other encoding failure.
bool encodePayload(std::string_view name, std::string& out, wire::Error err);

template <class P>
void emit(App& app, std::string_view name, const P& payload) {
  std::string text;
  if (encodePayload(name, text, encodeChecked(text, payload))) emitText(app, name, text);
}
template <class P>
void emitTo(App& app, uint64_t win, std::string_view name, const P& payload) {
  std::string text;
  if (encodePayload(name, text, encodeChecked(text, payload))) emitToText(app, win, name, text);
}
template <class P>
void emitOthers(App& app, uint64_t win, std::string_view name, const P& payload) {
  std::string text;
  if (encodePayload(name, text, encodeChecked(text, payload)))
    emitOthersText(app, win, name, text);
}

}  // namespace vl
