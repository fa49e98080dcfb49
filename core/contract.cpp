/*
 * Implements the window patch's hand-written codec and the settings patch's apply step, and builds
 * the runtime name tables from the cmd::All and ev::All type lists.
 */
#include "core/contract.hpp"

#include <boost/json/value.hpp>

namespace vl {

wire::Error WindowPatch::wireDecode(const jsn::value& v, WindowPatch& out) {
  // Set even for null, so apply can tell "clear the window" (present with no rect) from "keep it"
  // (never decoded).
  out.present = true;
  if (v.is_null()) {
    out.rect.reset();
    return {};
  }
  // The rectangle is a record of its own here: its messages start at "$".
  WindowRect r;
  // Decodes into a local first, so out.rect keeps its old value when the rectangle fails.
  if (auto e = strictDecode(v, r)) return e;
  out.rect = r;
  return {};
}

void WindowPatch::wireEncode(std::string& out) const {
  if (rect)
    encode(out, *rect);
  else
    out += "null";
}

// Works on a copy: each set member of the patch overwrites one field, and unset members leave the
// input's value.
Settings SettingsPatch::apply(Settings s) const {
  if (view) s.view = *view;
  if (sort) s.sort = *sort;
  if (showHidden) s.showHidden = *showHidden;
  if (showExt) s.showExt = *showExt;
  if (compact) s.compact = *compact;
  if (navPane) s.navPane = *navPane;
  if (navWidth) s.navWidth = *navWidth;
  if (detailsOpen) s.detailsOpen = *detailsOpen;
  if (detailsWidth) s.detailsWidth = *detailsWidth;
  if (columns) s.columns = *columns;
  if (pins) s.pins = *pins;
  if (window.present) s.window = window.rect;
  if (permIntro) s.permIntro = *permIntro;
  if (permIntroOff) s.permIntroOff = *permIntroOff;
  return s;
}

namespace {
template <class... C>
std::vector<CmdSpec> cmdTable(std::tuple<C...>*) {
  // Pack expansion gives one CmdSpec per type in the tuple. The null pointer only carries the type
  // list and is never dereferenced.
  return {CmdSpec{C::name, C::owner, C::tier}...};
}
template <class... E>
std::vector<EvSpec> evTable(std::tuple<E...>*) {
  // Every event gets the tier "P1".
  return {EvSpec{E::name, "P1"}...};
}
}  // namespace

const std::vector<CmdSpec>& allCommands() {
  // Built on the first call and reused by every later call.
  static const std::vector<CmdSpec> t = cmdTable(static_cast<cmd::All*>(nullptr));
  return t;
}
const std::vector<EvSpec>& allEvents() {
  static const std::vector<EvSpec> t = evTable(static_cast<ev::All*>(nullptr));
  return t;
}
// Linear scan; returns the first match, or nullptr for an unknown name.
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
