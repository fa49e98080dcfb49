#pragma once
// The JSON writer: records are written straight into one output buffer. It
// never fails on text: a byte that is not valid UTF-8 is written as U+FFFD.
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vl::json {

void writeString(std::string& out, std::string_view s);
void writeInt(std::string& out, int64_t v);
void writeUint(std::string& out, uint64_t v);
// Returns false for a value JSON cannot hold (NaN, infinity); writes 0 then.
bool writeDouble(std::string& out, double v);
inline void writeBool(std::string& out, bool v) { out += v ? "true" : "false"; }
// A parsed value written back compactly (numbers in their shortest form).
void writeValue(std::string& out, const boost::json::value& v);
std::string toText(const boost::json::value& v);

// Re-indents compact JSON text with two spaces per level (the settings
// file); keys keep their order.
std::string indent(std::string_view compact);

}  // namespace vl::json
