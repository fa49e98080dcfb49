#pragma once
// The command and event contract: the string enumerations and shared
// records (records.hpp), every command with its argument and result records
// and every event with its payload (commands.hpp, which brings each
// family's commands_*.hpp and events.hpp), and the runtime tables
// of command and event names. Each wire record is declared once; the strict
// decoder and the writer both read the declaration (json/wire.hpp). The
// strict checks of results and payloads, which only the self test and the
// tests use, live with the tools (tools/contract_checks.hpp).
//
// A unit that needs only some records includes records.hpp or the header
// of their family; this header also brings the JSON parsing and writing
// helpers most handlers use.
#include <boost/json/parse.hpp>

#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/records.hpp"
#include "core/text.hpp"

namespace vl {

// ---- the runtime tables -------------------------------------------------------------

struct CmdSpec {
  std::string_view name;
  std::string_view owner;
  std::string_view tier;
};
struct EvSpec {
  std::string_view name;
  std::string_view tier;
};

const CmdSpec* findCmd(std::string_view name);
const std::vector<CmdSpec>& allCommands();
const EvSpec* findEvent(std::string_view name);
const std::vector<EvSpec>& allEvents();

}  // namespace vl
