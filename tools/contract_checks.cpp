/*
 * Builds, for every command and event type in the contract's type lists, a strict decoder that
 * parses into a fresh default record of that type. It then looks those decoders up by name.
 * Command checks cover an argument value and a result text, while event checks cover a payload
 * text. At static initialisation the result check is registered with the bridge through
 * setResultCheck.
 */
#include "tools/contract_checks.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/contract.hpp"
#include "core/text.hpp"

namespace vl {

namespace {

template <class T>
wire::Error checkValue(const jsn::value& v) {
  T t{};
  return strictDecode(v, t);
}
template <class T>
wire::Error checkText(std::string_view text) {
  T t{};
  return strictUnmarshal(text, t);
}

struct CmdChecks {
  std::string_view name;
  wire::Error (*args)(const jsn::value&);
  wire::Error (*result)(std::string_view);
};
struct EvChecks {
  std::string_view name;
  wire::Error (*payload)(std::string_view);
};

template <class... C>
std::vector<CmdChecks> cmdChecks(std::tuple<C...>*) {
  // The pack expansion makes one entry per command type in the tuple, pairing its name with the
  // decoders for its Args and Result types.
  return {CmdChecks{C::name, &checkValue<typename C::Args>, &checkText<typename C::Result>}...};
}
template <class... E>
std::vector<EvChecks> evChecks(std::tuple<E...>*) {
  return {EvChecks{E::name, &checkText<typename E::Payload>}...};
}

template <class T>
const T* byName(const std::vector<T>& table, std::string_view name) {
  // The lookup is a linear search by name, and the first match wins.
  auto it = std::find_if(table.begin(), table.end(), [&](const T& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

const CmdChecks* findCmdChecks(std::string_view name) {
  // The table is built on first use and then kept; the null tuple pointer only selects the type
  // list.
  static const std::vector<CmdChecks> t = cmdChecks(static_cast<cmd::All*>(nullptr));
  return byName(t, name);
}

// The bridge consults the result check only while the self test runs.
const bool installed = (setResultCheck(&checkResult), true);

}  // namespace

wire::Error checkArgs(std::string_view cmd, const jsn::value& args) {
  const CmdChecks* c = findCmdChecks(cmd);
  // An unknown command name produces an error instead of passing unchecked.
  if (!c) return "알 수 없는 명령 " + quote(cmd);
  return c->args(args);
}

wire::Error checkResult(std::string_view cmd, std::string_view result) {
  const CmdChecks* c = findCmdChecks(cmd);
  if (!c) return "알 수 없는 명령 " + quote(cmd);
  return c->result(result);
}

wire::Error checkPayload(std::string_view event, std::string_view payload) {
  static const std::vector<EvChecks> t = evChecks(static_cast<ev::All*>(nullptr));
  const EvChecks* e = byName(t, event);
  if (!e) return "알 수 없는 이벤트 " + quote(event);
  return e->payload(payload);
}

}  // namespace vl
