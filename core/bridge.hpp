#pragma once
// The bridge: request and reply envelopes, the handler registry, dispatch,
// strict argument decoding and event encoding.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/contract.hpp"
#include "core/err.hpp"
#include "core/json/wire.hpp"

namespace vl {

// The calling window; 0 means no particular window.
struct Call {
  uint64_t Win = 0;
};

// An erased handler: raw argument object in, encoded result object out.
using Handler =
    std::function<std::expected<std::string, Err>(App&, const Call&, const jsn::value& args)>;

// Registration, only while the program initialises. Refusals (a command
// outside the contract, a missing handler, a second registration) stop the
// program; registerChecked returns the refusal text instead.
std::optional<std::string> registerChecked(std::string_view cmd, Handler h);
void registerC(std::string_view cmd, Handler h);
const Handler* lookupHandler(std::string_view cmd);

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

// Registers a typed handler for the contract command C (contract.hpp):
//   registerCmd<cmd::FsList>([](App& app, const Call& call, FsListArgs& a) -> Reply<cmd::FsList> {...});
template <class C, class F>
void registerCmd(F fn) {
  registerC(C::name, [fn](App& app, const Call& call,
                          const jsn::value& raw) -> std::expected<std::string, Err> {
    typename C::Args args{};
    if (auto e = decodeArgs(raw, args)) return std::unexpected(std::move(*e));
    Reply<C> r = fn(app, call, args);
    if (!r) return std::unexpected(std::move(r.error()));
    std::string out;
    encode(out, *r);
    return out;
  });
}

// A helper that runs a registration from a static initialiser:
//   static Registrar reg([] { registerCmd<...>(...); });
struct Registrar {
  explicit Registrar(const std::function<void()>& f) { f(); }
};

// The only entry used by the window host: the reply text for a request.
std::string DispatchFrom(App& app, uint64_t win, std::string_view request);

// The reply envelopes.
std::string replyOk(std::string_view data);
std::string replyErr(Err e);

// {"ev":NAME} or {"ev":NAME,<payload keys>}; an error text when the
// payload is not an object.
std::expected<std::string, std::string> encodeEvent(std::string_view name,
                                                    std::string_view payload);

// Sending, by addressing rule: broadcast, to one window (0 or no per-window
// sink: broadcast), or to every open window but one.
void emitText(App& app, std::string_view name, std::string_view payload);
void emitToText(App& app, uint64_t win, std::string_view name, std::string_view payload);
void emitOthersText(App& app, uint64_t win, std::string_view name, std::string_view payload);

template <class P>
void emit(App& app, std::string_view name, const P& payload) {
  emitText(app, name, encode(payload));
}
template <class P>
void emitTo(App& app, uint64_t win, std::string_view name, const P& payload) {
  emitToText(app, win, name, encode(payload));
}
template <class P>
void emitOthers(App& app, uint64_t win, std::string_view name, const P& payload) {
  emitOthersText(app, win, name, encode(payload));
}

// The ids of the open windows in ascending order (the window registry).
std::vector<uint64_t> openWindowIds(App& app);

}  // namespace vl
