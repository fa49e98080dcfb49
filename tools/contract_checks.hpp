#pragma once
// Strict checks of the contract's records by name: a command's argument
// object and result text, an event's payload text, each decoded into a
// fresh record of its type. Only the self test (the bridge checks every
// result while it runs) and the tests use them, so they live with the tools
// and not in the core library.
#include <string_view>

#include "core/json/codec.hpp"

namespace vl {

wire::Error checkArgs(std::string_view cmd, const jsn::value& args);
wire::Error checkResult(std::string_view cmd, std::string_view result);
wire::Error checkPayload(std::string_view event, std::string_view payload);

}  // namespace vl
