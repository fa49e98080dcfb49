/*
 * Serializes JSON into a caller's string buffer. writeString escapes text and replaces bad UTF-8,
 * and the number writers format integers and doubles. writeValue walks a parsed boost::json value
 * recursively through them to produce compact text, and toText wraps it in a fresh string. indent
 * lays out compact text again by tracking whether it is inside a string and how deep it is nested.
 */
#include "core/json/writer.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/text.hpp"

namespace vl::json {

void writeString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  // Each pass copies a run of safe ASCII in one go, then handles the single byte or UTF-8 sequence
  // that stopped the run.
  while (i < s.size()) {
    // Copy runs of plain ASCII in one go; that is nearly all of a listing.
    std::size_t run = i;
    while (run < s.size()) {
      auto c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t start = i;
      // A negative result marks a sequence that is not valid UTF-8. Otherwise the bytes from start
      // up to where decodeUtf8 left i are copied unchanged.
      int32_t cp = decodeUtf8(s, i);
      if (cp < 0) {
        out += "\xEF\xBF\xBD";
      } else if (cp == 0x2028 || cp == 0x2029) {
        // Events are evaluated as script text; keep line separators escaped.
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.data() + start, i - start);
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out += '"';
}

void writeInt(std::string& out, int64_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }
void writeUint(std::string& out, uint64_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }

bool writeDouble(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += '0';
    return false;
  }
  // Whole values under 1e15 go through the int64 path, e.g. 42.0 writes "42". The bound keeps the
  // cast well inside the int64 range.
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    fmt::format_to(std::back_inserter(out), "{}", static_cast<int64_t>(v));
    return true;
  }
  fmt::format_to(std::back_inserter(out), "{}", v);
  return true;
}

void writeValue(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: writeBool(out, v.get_bool()); break;
    case boost::json::kind::int64: writeInt(out, v.get_int64()); break;
    case boost::json::kind::uint64: writeUint(out, v.get_uint64()); break;
    case boost::json::kind::double_: writeDouble(out, v.get_double()); break;
    case boost::json::kind::string: writeString(out, v.get_string()); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        writeValue(out, e);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      // Keys come out in the object's own order, escaped like any other string.
      for (const auto& kv : v.get_object()) {
        if (!first) out += ',';
        first = false;
        writeString(out, kv.key());
        out += ':';
        writeValue(out, kv.value());
      }
      out += '}';
      break;
    }
  }
}

std::string toText(const boost::json::value& v) {
  std::string s;
  writeValue(s, v);
  return s;
}

std::string indent(std::string_view in) {
  std::string out;
  // Indentation roughly doubles compact text, so this avoids most regrowth.
  out.reserve(in.size() * 2);
  int depth = 0;
  bool inStr = false;
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<std::size_t>(d) * 2, ' ');
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (inStr) {
      out += c;
      // A backslash carries the next byte with it, so an escaped quote does not end the string.
      if (c == '\\' && i + 1 < in.size()) {
        out += in[++i];
      } else if (c == '"') {
        inStr = false;
      }
      continue;
    }
    switch (c) {
      case '"': inStr = true; out += c; break;
      case '{':
      case '[': {
        char close = c == '{' ? '}' : ']';
        // An empty object or array stays "{}" or "[]" on one line rather than opening a level.
        if (i + 1 < in.size() && in[i + 1] == close) {
          out += c;
          out += close;
          ++i;
          break;
        }
        out += c;
        newline(++depth);
        break;
      }
      case '}':
      // A closing bracket goes on its own line, one level shallower than its contents.
      case ']': newline(--depth); out += c; break;
      case ',': out += c; newline(depth); break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace vl::json
