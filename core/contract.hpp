#pragma once
// The command and event contract: every command with its argument and
// result records, every event with its payload, and the string
// enumerations. Each wire record is declared here once; the strict decoder
// and the writer both read the declaration (json/wire.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/err.hpp"
#include "core/json/wire.hpp"

namespace vl {

using wire::embed;
using wire::field;
using wire::opt;

// ---- string enumerations ------------------------------------------------------

#define VL_ENUM(Name, ...)                                                   \
  struct Name : EnumString<Name> {                                           \
    using EnumString::EnumString;                                            \
    static constexpr std::string_view values[] = {__VA_ARGS__};              \
  }

VL_ENUM(ClipOp, "copy", "cut");

// ---- records --------------------------------------------------------------------

// The page's reference to an item with the identity it last saw.
struct Ref {
  std::string path;
  std::string id;
  static constexpr auto wire() {
    return std::tuple{field<&Ref::path>("path"), field<&Ref::id>("id")};
  }
};

// ---- commands ---------------------------------------------------------------------

// Each command is a type with its name, owner and tier labels and its
// argument and result records; cmd::All lists them for the runtime table.
#define VL_CMD(Type, Name, Owner, Tier, ArgsT, ResultT) \
  struct Type {                                         \
    static constexpr std::string_view name = Name;      \
    static constexpr std::string_view owner = Owner;    \
    static constexpr std::string_view tier = Tier;      \
    using Args = ArgsT;                                 \
    using Result = ResultT;                             \
  }
#define VL_EV(Type, Name, PayloadT)                \
  struct Type {                                    \
    static constexpr std::string_view name = Name; \
    using Payload = PayloadT;                      \
  }

struct ClipWriteArgs {
  ClipOp op;
  std::vector<Ref> refs;
  static constexpr auto wire() {
    return std::tuple{field<&ClipWriteArgs::op>("op"), field<&ClipWriteArgs::refs>("refs")};
  }
};

namespace cmd {
VL_CMD(ClipWrite, "clip.write", "U1", "P1", ClipWriteArgs, Empty);
VL_CMD(UndoPeek, "undo.peek", "U2", "P2", Empty, Empty);
using All = std::tuple<ClipWrite, UndoPeek>;
}  // namespace cmd

namespace ev {
using All = std::tuple<>;
}  // namespace ev

// ---- the runtime tables -------------------------------------------------------------

struct CmdSpec {
  std::string_view name;
  std::string_view owner;
  std::string_view tier;
  // Strict checks of an argument object and of an encoded result.
  wire::Error (*checkArgs)(const jsn::value&);
  wire::Error (*checkResult)(std::string_view text);
};
struct EvSpec {
  std::string_view name;
  std::string_view tier;
  wire::Error (*checkPayload)(std::string_view text);
};

const CmdSpec* findCmd(std::string_view name);
const std::vector<CmdSpec>& allCommands();
const EvSpec* findEvent(std::string_view name);
const std::vector<EvSpec>& allEvents();

}  // namespace vl
