#pragma once
// What a unit needs to hold, decode and write wire records, without the
// wire machinery itself (json/wire.hpp). Every record's codec is declared
// next to the record (VL_CODEC) and compiled once, in the codec units
// (json/codec_*.cpp); the entry points below call it. Only those units and
// tests of the machinery instantiate the templates of wire.hpp, which also
// gives any other wire type (a string, a list) the same entry points.
#include <boost/json/fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/json/fields.hpp"

namespace vl {

namespace jsn = boost::json;

// Any JSON value, kept as its compact text ("null" when absent).
struct RawJson {
  std::string text;
  bool operator==(const RawJson&) const = default;
};

// A string enumeration: the value is kept as its wire text. Derived types
// list their values (VL_ENUM).
template <class D>
struct EnumString {
  std::string v;
  EnumString() = default;
  EnumString(std::string_view s) : v(s) {}  // NOLINT: implicit by design
  EnumString(const char* s) : v(s) {}       // NOLINT
  bool empty() const { return v.empty(); }
  const std::string& str() const { return v; }
  friend bool operator==(const D& a, std::string_view b) { return a.v == b; }
  // Without this, `kind == "dir"` is ambiguous (both operands convert).
  friend bool operator==(const D& a, const char* b) { return a.v == b; }
  friend bool operator==(const D& a, const D& b) { return a.v == b.v; }
  static bool valid(std::string_view s) {
    for (auto x : D::values)
      if (x == s) return true;
    return false;
  }
};

#define VL_ENUM(Name, ...)                                      \
  struct Name : EnumString<Name> {                              \
    using EnumString::EnumString;                               \
    static constexpr std::string_view values[] = {__VA_ARGS__}; \
  }

namespace wire {

using Error = std::optional<std::string>;

template <class T>
concept Record = requires { T::wire(); };
template <class T>
concept Enum = std::is_base_of_v<EnumString<T>, T>;

// Values JSON cannot hold (NaN, infinities) met by the writer on this
// thread; the writer puts 0 in their place, so callers that must not send
// a wrong value compare this before and after (see encodeChecked).
inline thread_local unsigned encodeFaults = 0;

// Strict decode (shape check, then decode), encode, and parse-and-decode of
// one wire type. Records have their own specialisation (VL_CODEC), defined
// by VL_CODEC_DEFINE in a codec unit; wire.hpp defines the rest.
template <class T>
struct Codec;

}  // namespace wire

// Declares the compiled codec of record R; used inside namespace vl.
#define VL_CODEC(R)                                                                  \
  namespace wire {                                                                   \
  template <>                                                                        \
  struct Codec<R> {                                                                  \
    static Error decode(const jsn::value& v, R& out, const std::string& path);       \
    static void encode(std::string& out, const R& v);                                \
    static Error unmarshal(std::string_view text, R& out);                           \
  };                                                                                 \
  }

// The empty record {}.
struct Empty {
  static constexpr auto wire() { return std::tuple<>{}; }
};
VL_CODEC(Empty)

// ---- entry points -------------------------------------------------------------------

// Shape check and decode of an already parsed value into a record.
template <class T>
wire::Error strictDecode(const jsn::value& v, T& out, const std::string& path = "$") {
  return wire::Codec<T>::decode(v, out, path);
}

// Parses text (white space around it allowed) and decodes it strictly.
wire::Error strictUnmarshal(std::string_view text, jsn::value& parsed);
template <class T>
wire::Error strictUnmarshal(std::string_view text, T& out) {
  return wire::Codec<T>::unmarshal(text, out);
}

template <class T>
void encode(std::string& out, const T& v) {
  wire::Codec<T>::encode(out, v);
}
template <class T>
std::string encode(const T& v) {
  std::string s;
  wire::Codec<T>::encode(s, v);
  return s;
}

// Encodes v; fails when it holds a number JSON cannot represent.
template <class T>
wire::Error encodeChecked(std::string& out, const T& v) {
  unsigned before = wire::encodeFaults;
  wire::Codec<T>::encode(out, v);
  if (wire::encodeFaults != before) return std::string("유한하지 않은 숫자는 JSON 으로 쓸 수 없다");
  return {};
}

}  // namespace vl
