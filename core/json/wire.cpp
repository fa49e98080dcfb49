/*
 * Parses the first JSON value in a text, limiting nesting depth and rejecting any non-finite
 * number, and builds the strict whole-text parse on top of it. strictUnmarshal trims the text,
 * calls parseFirst, and then requires that only white space follows the value.
 */
#include <boost/json/stream_parser.hpp>

#include <cmath>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"

namespace vl {

namespace {
// Passed as the parser's max_depth, so nesting deeper than this fails while parsing and never
// reaches the decoders.
constexpr std::size_t kMaxDepth = 128;

// Only doubles are tested, because integers parse as int64 or uint64 and cannot be non-finite;
// arrays and objects are searched recursively.
bool allFinite(const jsn::value& v) {
  switch (v.kind()) {
    case jsn::kind::double_: return std::isfinite(v.get_double());
    case jsn::kind::array:
      for (const auto& e : v.get_array())
        if (!allFinite(e)) return false;
      return true;
    case jsn::kind::object:
      for (const auto& kv : v.get_object())
        if (!allFinite(kv.value())) return false;
      return true;
    default: return true;
  }
}
}  // namespace

ParseResult parseFirst(std::string_view text) {
  ParseResult r;
  jsn::parse_options opt;
  opt.max_depth = kMaxDepth;
  jsn::stream_parser p({}, opt);
  boost::system::error_code ec;
  r.consumed = p.write_some(text.data(), text.size(), ec);
  // A bare number such as "12" at the very end of the text is not known to be complete until
  // finish is called.
  if (!ec && !p.done()) p.finish(ec);
  if (ec) {
    r.error = ec.message();
    return r;
  }
  r.value = p.release();
  if (!allFinite(r.value)) r.error = "유한하지 않은 숫자";
  return r;
}

wire::Error strictUnmarshal(std::string_view text, jsn::value& parsed) {
  text = trimSpace(text);
  ParseResult r = parseFirst(text);
  if (!r.error.empty()) return r.error;
  // Anything other than white space after the first value is an error, so "{} {}" fails here.
  if (!trimSpace(text.substr(r.consumed)).empty()) return std::string("뒤에 남은 데이터가 있다");
  parsed = std::move(r.value);
  return {};
}

}  // namespace vl
