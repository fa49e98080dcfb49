#include "core/contract.hpp"

namespace vl {

namespace {
template <class T>
wire::Error checkValue(const jsn::value& v) {
  return wire::Traits<T>::check(v, "$");
}
template <class T>
wire::Error checkText(std::string_view text) {
  T t{};
  return strictUnmarshal(text, t);
}
template <class C>
CmdSpec cmdSpec() {
  return CmdSpec{C::name, C::owner, C::tier, &checkValue<typename C::Args>,
                 &checkText<typename C::Result>};
}
template <class E>
EvSpec evSpec() {
  return EvSpec{E::name, "P1", &checkText<typename E::Payload>};
}
template <class... C>
std::vector<CmdSpec> cmdTable(std::tuple<C...>*) {
  return {cmdSpec<C>()...};
}
template <class... E>
std::vector<EvSpec> evTable(std::tuple<E...>*) {
  return {evSpec<E>()...};
}
}  // namespace

const std::vector<CmdSpec>& allCommands() {
  static const std::vector<CmdSpec> t = cmdTable(static_cast<cmd::All*>(nullptr));
  return t;
}
const std::vector<EvSpec>& allEvents() {
  static const std::vector<EvSpec> t = evTable(static_cast<ev::All*>(nullptr));
  return t;
}
const CmdSpec* findCmd(std::string_view name) {
  for (const auto& c : allCommands())
    if (c.name == name) return &c;
  return nullptr;
}
const EvSpec* findEvent(std::string_view name) {
  for (const auto& e : allEvents())
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace vl
