#pragma once
// Parsing with the bounds every input gets: nesting depth, finite numbers.
#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace vl {

struct ParseResult {
  boost::json::value value;
  std::size_t consumed = 0;  // bytes of the first complete value
  std::string error;         // empty on success
};
// Parses the first JSON value in text; what follows it is left unread.
ParseResult parseFirst(std::string_view text);

}  // namespace vl
