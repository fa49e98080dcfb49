/*
 * Gives every wire type a Traits specialisation with a shape check, a decoder, a writer and an
 * emptiness test, plus three flags that decide where null is accepted. A record's traits turn its
 * wire() tuple into rules sorted by key for the check, and decodeFields and encodeFields walk the
 * same tuple in declaration order. decodeStrict always runs the whole check before any decoding
 * begins. Both the generic Codec and VL_CODEC_DEFINE route to decodeStrict and unmarshalStrict,
 * while encoding goes straight to the traits with no check.
 */
#pragma once
// Wire records: every record the core sends or receives declares its fields
// once, with JSON key, optional flag and order, in a static `wire()` member
// (a template, so that only the codec units instantiate it; fields.hpp):
//
//   struct Ref {
//     using Self = Ref;
//     std::string path, id;
//     template <class S = Self>
//     static constexpr auto wire() { return std::tuple{VL_F(path), VL_F(id)}; }
//   };
//
// The strict checker, the decoder and the writer all read that declaration.
// Field types: std::string, bool, int64_t ("int"), uint64_t ("uint"), double
// ("number"), std::vector<T>, std::map<std::string,T>, std::optional<T> (a
// reference that may be null: "|null" keys), RawJson ("json"), string
// enumerations (EnumString), Code, other records, and types that decode
// themselves (members wireDecode / wireEncode / wireEmpty).
#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/err.hpp"
#include "core/json/codec.hpp"
#include "core/json/fields.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

namespace vl {

namespace wire {

// Splits a member-pointer type into the member's type and its class, which is how a field finds
// its Traits.
template <class P>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using type = T;
  using cls = C;
};

template <class T>
struct Traits;

// A type qualifies by a static wireDecode returning Error and a member wireEncode. Its Traits also
// calls wireEmpty, which this concept does not require.
template <class T>
concept SelfDecoding = requires(const jsn::value& v, T& t, std::string& out) {
  { T::wireDecode(v, t) } -> std::same_as<Error>;
  t.wireEncode(out);
};

// Types whose traits declare `nullIsAbsent` (the enumerations and Code):
// an optional key of such a type given null is treated as absent.
template <class T>
concept NullIsAbsent = requires { requires Traits<T>::nullIsAbsent; };
// False for any type whose traits lack nullIsAbsent, such as std::string, because the nested
// requirement then fails.
template <class T>
inline constexpr bool nullMeansAbsent = NullIsAbsent<T>;

// Builds the error path of a member: "$" and "id" give "$.id".
inline std::string child(const std::string& path, std::string_view key) {
  std::string s = path;
  s += '.';
  s += key;
  return s;
}

// ---- scalars ---------------------------------------------------------------

template <>
struct Traits<std::string> {
  // selfDecoding makes a field accept null in the shape check (see addRule), pointer lets list
  // elements be null, and any marks a type that accepts every value.
  static constexpr bool selfDecoding = false, pointer = false, any = false;
  // The shape check of a scalar rejects only null. A value of the wrong type is reported later by
  // decode.
  static Error check(const jsn::value& v, const std::string& path) {
    if (v.is_null()) return path + ": null 을 받을 수 없다";
    return {};
  }
  static Error decode(const jsn::value& v, std::string& out, const std::string& path) {
    if (!v.is_string()) return path + ": 문자열이어야 한다";
    out.assign(v.get_string().data(), v.get_string().size());
    return {};
  }
  static void encode(std::string& out, const std::string& v) { json::writeString(out, v); }
  static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct Traits<bool> {
  static constexpr bool selfDecoding = false, pointer = false, any = false;
  static Error check(const jsn::value& v, const std::string& path) {
    if (v.is_null()) return path + ": null 을 받을 수 없다";
    return {};
  }
  static Error decode(const jsn::value& v, bool& out, const std::string& path) {
    if (!v.is_bool()) return path + ": true 나 false 여야 한다";
    out = v.get_bool();
    return {};
  }
  static void encode(std::string& out, bool v) { json::writeBool(out, v); }
  static bool empty(bool v) { return !v; }
};

template <>
struct Traits<int64_t> {
  static constexpr bool selfDecoding = false, pointer = false, any = false;
  static Error check(const jsn::value& v, const std::string& path) {
    if (v.is_null()) return path + ": null 을 받을 수 없다";
    return {};
  }
  static Error decode(const jsn::value& v, int64_t& out, const std::string& path) {
    // Boost.JSON stores non-negative integers that fit as int64. A value such as
    // 9223372036854775808 arrives as uint64 and gets the range error, while 1.5 is a double and
    // gets the integer error.
    if (v.is_int64()) {
      out = v.get_int64();
      return {};
    }
    if (v.is_uint64()) return path + ": 정수 범위를 벗어났다";
    return path + ": 정수여야 한다";
  }
  static void encode(std::string& out, int64_t v) { json::writeInt(out, v); }
  static bool empty(int64_t v) { return v == 0; }
};

template <>
struct Traits<uint64_t> {
  static constexpr bool selfDecoding = false, pointer = false, any = false;
  static Error check(const jsn::value& v, const std::string& path) {
    if (v.is_null()) return path + ": null 을 받을 수 없다";
    return {};
  }
  static Error decode(const jsn::value& v, uint64_t& out, const std::string& path) {
    if (v.is_uint64()) {
      out = v.get_uint64();
      return {};
    }
    // A non-negative int64 such as 5 is accepted; a negative one such as -1 is rejected.
    if (v.is_int64()) {
      if (v.get_int64() < 0) return path + ": 음수가 아닌 정수여야 한다";
      out = static_cast<uint64_t>(v.get_int64());
      return {};
    }
    return path + ": 정수여야 한다";
  }
  static void encode(std::string& out, uint64_t v) { json::writeUint(out, v); }
  static bool empty(uint64_t v) { return v == 0; }
};

template <>
struct Traits<double> {
  static constexpr bool selfDecoding = false, pointer = false, any = false;
  static Error check(const jsn::value& v, const std::string& path) {
    if (v.is_null()) return path + ": null 을 받을 수 없다";
    return {};
  }
  static Error decode(const jsn::value& v, double& out, const std::string& path) {
    if (!v.is_number()) return path + ": 숫자여야 한다";
    out = v.to_number<double>();
    return {};
  }
  static void encode(std::string& out, double v) {
    // A value the writer cannot express raises the thread's fault counter, which encodeChecked
    // compares before and after.
    if (!json::writeDouble(out, v)) ++encodeFaults;
  }
  // Used to omit opt<> fields on encode, so 0.0 is not written.
  static bool empty(double v) { return v == 0; }
};

template <>
struct Traits<RawJson> {
  static constexpr bool selfDecoding = false, pointer = false, any = true;
  static Error check(const jsn::value&, const std::string&) { return {}; }
  static Error decode(const jsn::value& v, RawJson& out, const std::string&) {
    out.text = json::toText(v);
    return {};
  }
  static void encode(std::string& out, const RawJson& v) {
    // Empty text writes null so the output stays valid JSON.
    out += v.text.empty() ? std::string_view("null") : std::string_view(v.text);
  }
  // Both empty text and "null" count as empty, so an optional RawJson holding null is left out.
  static bool empty(const RawJson& v) { return v.text.empty() || v.text == "null"; }
};

// ---- self-decoding kinds -----------------------------------------------------

template <class T>
  requires Enum<T>
struct Traits<T> {
  static constexpr bool selfDecoding = true, pointer = false, any = false;
  static constexpr bool nullIsAbsent = true;
  static Error check(const jsn::value&, const std::string&) { return {}; }
  // Null becomes the empty text, which passes valid() only if "" is listed among the values.
  // Errors here carry no path prefix.
  static Error decode(const jsn::value& v, T& out, const std::string&) {
    if (v.is_null()) {
      out.v.clear();
    } else if (!v.is_string()) {
      return "문자열이 아니다: " + json::toText(v);
    } else {
      out.v.assign(v.get_string().data(), v.get_string().size());
    }
    // For example, an enumeration listing "dir" and "file" rejects "link" here.
    if (!T::valid(out.v)) return "허용되지 않은 값 " + quote(out.v);
    return {};
  }
  static void encode(std::string& out, const T& v) { json::writeString(out, v.v); }
  static bool empty(const T& v) { return v.v.empty(); }
};

template <>
struct Traits<Code> {
  static constexpr bool selfDecoding = true, pointer = false, any = false;
  static Error check(const jsn::value&, const std::string&) { return {}; }
  static constexpr bool nullIsAbsent = true;
  static Error decode(const jsn::value& v, Code& out, const std::string&) {
    // Like the enumerations: null reads as the empty text, which no code is.
    std::string_view s;
    if (v.is_string())
      s = std::string_view(v.get_string().data(), v.get_string().size());
    else if (!v.is_null())
      return "문자열이 아니다: " + json::toText(v);
    // codeFromName must reject the empty text, so null fails here unless decodeField skipped it
    // under opt<>.
    auto c = codeFromName(s);
    if (!c) return "알 수 없는 오류 코드 " + quote(s);
    out = *c;
    return {};
  }
  static void encode(std::string& out, Code c) { json::writeString(out, codeName(c)); }
  // A Code is never empty, so an opt<> Code is always written.
  static bool empty(Code) { return false; }
};

template <class T>
  requires SelfDecoding<T>
struct Traits<T> {
  static constexpr bool selfDecoding = true, pointer = false, any = false;
  static Error check(const jsn::value&, const std::string&) { return {}; }
  static Error decode(const jsn::value& v, T& out, const std::string&) {
    // The path is not passed on, so errors from a self-decoding type carry no path.
    return T::wireDecode(v, out);
  }
  static void encode(std::string& out, const T& v) { v.wireEncode(out); }
  static bool empty(const T& v) { return v.wireEmpty(); }
};

// ---- containers ----------------------------------------------------------------

// Presence of a std::optional member: null (a "|null" key) or, under opt<>,
// absence. A reference to a type that decodes itself decodes itself too.
template <class T>
struct Traits<std::optional<T>> {
  // Inheriting selfDecoding makes addRule accept null for an optional of a self-decoding type.
  // pointer lets a list of optionals hold nulls.
  static constexpr bool selfDecoding = Traits<T>::selfDecoding, pointer = true, any = false;
  // Carried over from T. Under opt<>, an optional enumeration given null is skipped by
  // decodeField, so its earlier value stays instead of being reset.
  static constexpr bool nullIsAbsent = nullMeansAbsent<T>;
  static Error check(const jsn::value& v, const std::string& path) {
    if (v.is_null()) return {};
    return Traits<T>::check(v, path);
  }
  static Error decode(const jsn::value& v, std::optional<T>& out, const std::string& path) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    // The value is constructed before decoding, so on error the optional holds a partly decoded
    // value.
    out.emplace();
    return Traits<T>::decode(v, *out, path);
  }
  static void encode(std::string& out, const std::optional<T>& v) {
    if (!v) {
      out += "null";
      return;
    }
    Traits<T>::encode(out, *v);
  }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct Traits<std::vector<T>> {
  static constexpr bool selfDecoding = false, pointer = false, any = false;
  static Error check(const jsn::value& v, const std::string& path) {
    // A list is never null. An empty array is the way to send no elements.
    if (v.is_null()) return path + ": null 을 받을 수 없다(빈 배열을 쓴다)";
    if (!v.is_array()) return path + ": 배열이 아니다";
    const auto& a = v.get_array();
    for (std::size_t i = 0; i < a.size(); ++i) {
      std::string p = path + "[" + std::to_string(i) + "]";
      // A null element passes only for optional or RawJson elements. This holds even for
      // enumerations, whose own decode would accept null.
      if (a[i].is_null() && !Traits<T>::pointer && !Traits<T>::any)
        return p + ": null 을 받을 수 없다";
      if (auto e = Traits<T>::check(a[i], p)) return e;
    }
    return {};
  }
  static Error decode(const jsn::value& v, std::vector<T>& out, const std::string& path) {
    if (!v.is_array()) return path + ": 배열이 아니다";
    const auto& a = v.get_array();
    // Clearing before the resize drops old contents. On error, the elements after the failing one
    // stay default-constructed.
    out.clear();
    out.resize(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
      if (auto e = Traits<T>::decode(a[i], out[i], path + "[" + std::to_string(i) + "]"))
        return e;
    return {};
  }
  static void encode(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Traits<T>::encode(out, v[i]);
    }
    out += ']';
  }
  static bool empty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct Traits<std::map<std::string, T>> {
  static constexpr bool selfDecoding = false, pointer = false, any = false;
  static Error check(const jsn::value& v, const std::string& path) {
    if (v.is_null()) return path + ": null 을 받을 수 없다";
    if (!v.is_object()) return path + ": 객체가 아니다";
    for (const auto& kv : v.get_object())
      if (auto e = Traits<T>::check(kv.value(), child(path, kv.key()))) return e;
    return {};
  }
  static Error decode(const jsn::value& v, std::map<std::string, T>& out,
                      const std::string& path) {
    if (!v.is_object()) return path + ": 객체가 아니다";
    out.clear();
    for (const auto& kv : v.get_object()) {
      // Each key decodes into a fresh value, and the first error stops the loop, keeping the
      // entries already added.
      T t{};
      if (auto e = Traits<T>::decode(kv.value(), t, child(path, kv.key()))) return e;
      out.emplace(std::string(kv.key()), std::move(t));
    }
    return {};
  }
  static void encode(std::string& out, const std::map<std::string, T>& v) {
    out += '{';
    bool first = true;
    // std::map iterates by key, so keys are written in byte order whatever their order on input.
    for (const auto& [k, x] : v) {
      if (!first) out += ',';
      first = false;
      json::writeString(out, k);
      out += ':';
      Traits<T>::encode(out, x);
    }
    out += '}';
  }
  static bool empty(const std::map<std::string, T>& v) { return v.empty(); }
};

// ---- records ---------------------------------------------------------------------

// One rule per JSON key, derived from the declaration (embedded records
// contribute their own fields in place), used by the shape check.
struct Rule {
  // The key as declared, pointing into the field's literal.
  std::string_view key;
  // True for field<> and false for opt<>.
  bool required;
  // Whether a present null passes the shape check; see addRule.
  bool nullable;
  Error (*check)(const jsn::value&, const std::string&);
};

template <class T>
struct FieldType;
template <auto M>
struct FieldType<Field<M>> {
  using type = typename MemberOf<decltype(M)>::type;
};

template <class R>
void collectRules(std::vector<Rule>& out);

template <auto M>
void addRule(std::vector<Rule>& out, const Field<M>& f) {
  using Tr = Traits<typename MemberOf<decltype(M)>::type>;
  // A self-decoding type always accepts null. Otherwise an opt<> field never does, and a field<>
  // does only for std::optional or RawJson. For example, field<> of std::optional<std::string>
  // takes null, but opt<> of the same type rejects it.
  bool nullable = Tr::selfDecoding ? true : f.optional ? false : (Tr::pointer || Tr::any);
  out.push_back(Rule{f.key, !f.optional, nullable, &Tr::check});
}
template <auto M>
void addRule(std::vector<Rule>& out, const Embed<M>&) {
  // An embedded record adds its rules to the same list, so its keys share the outer object's key
  // space.
  collectRules<typename MemberOf<decltype(M)>::type>(out);
}

template <class R>
void collectRules(std::vector<Rule>& out) {
  // The fold visits the tuple's entries in declaration order.
  std::apply([&](const auto&... f) { (addRule(out, f), ...); }, R::wire());
}

// The rules sorted by key, derived once per type (a function-local static
// is safe for concurrent first use).
template <class R>
const std::vector<Rule>& sortedRules() {
  // The lambda runs on the first call only, and every later call reuses the sorted table.
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> r;
    collectRules<R>(r);
    // Sorting by key lets the check find each given key with lower_bound.
    std::sort(r.begin(), r.end(), [](const Rule& a, const Rule& b) { return a.key < b.key; });
    return r;
  }();
  return rules;
}

template <auto M, class R>
Error decodeField(const jsn::object& o, R& rec, const Field<M>& f, const std::string& path) {
  using T = typename MemberOf<decltype(M)>::type;
  // An absent key leaves the member as it was. Required keys are enforced only by the check, so
  // decode alone accepts missing keys.
  const jsn::value* v = o.if_contains(f.key);
  if (!v) return {};
  // An optional enumeration given null counts as absent. (The settings
  // patch's window, which also decodes itself, takes null as "clear".)
  if (f.optional && v->is_null() && nullMeansAbsent<T>) return {};
  // Here null reaches the type's decode: an optional resets, and an enumeration becomes the empty
  // text.
  return Traits<T>::decode(*v, rec.*M, child(path, f.key));
}
template <class R>
Error decodeFields(const jsn::object& o, R& rec, const std::string& path);
template <auto M, class R>
Error decodeField(const jsn::object& o, R& rec, const Embed<M>&, const std::string& path) {
  return decodeFields(o, rec.*M, path);
}
template <class R>
Error decodeFields(const jsn::object& o, R& rec, const std::string& path) {
  Error err;
  // Once err is set, the remaining fields are skipped and left untouched.
  std::apply(
      [&](const auto&... f) { ((err ? void() : void(err = decodeField(o, rec, f, path))), ...); },
      R::wire());
  return err;
}

template <auto M, class R>
void encodeField(std::string& out, const R& rec, const Field<M>& f, bool& first) {
  using T = typename MemberOf<decltype(M)>::type;
  // Empty values are dropped only under opt<>, so a field<> bool false is written, while an opt<>
  // one is omitted.
  if (f.optional && Traits<T>::empty(rec.*M)) return;
  if (!first) out += ',';
  first = false;
  // The key is copied as declared between quotes, without going through writeString.
  out += '"';
  out += f.key;
  out += "\":";
  Traits<T>::encode(out, rec.*M);
}
template <class R>
void encodeFields(std::string& out, const R& rec, bool& first);
template <auto M, class R>
void encodeField(std::string& out, const R& rec, const Embed<M>&, bool& first) {
  // The embedded record's fields continue inside the same object, sharing the comma flag.
  encodeFields(out, rec.*M, first);
}
template <class R>
void encodeFields(std::string& out, const R& rec, bool& first) {
  std::apply([&](const auto&... f) { (encodeField(out, rec, f, first), ...); }, R::wire());
}

template <class R>
  requires Record<R>
struct Traits<R> {
  static constexpr bool selfDecoding = false, pointer = false, any = false;
  static Error check(const jsn::value& v, const std::string& path) {
    if (v.is_null()) return path + ": null 을 받을 수 없다";
    if (!v.is_object()) return path + ": 객체가 아니다";
    const auto& o = v.get_object();
    const auto& rules = sortedRules<R>();
    // Unknown keys are reported first, the byte-order first of them.
    std::vector<std::string_view> keys;
    keys.reserve(o.size());
    for (const auto& kv : o) keys.emplace_back(kv.key().data(), kv.key().size());
    std::sort(keys.begin(), keys.end());
    for (auto k : keys) {
      auto it = std::lower_bound(rules.begin(), rules.end(), k,
                                 [](const Rule& r, std::string_view x) { return r.key < x; });
      if (it == rules.end() || it->key != k) return path + ": 알 수 없는 필드 " + quote(k);
    }
    // Rules run in key order. Per key, a missing required field fails first, then a null that is
    // not allowed, then the nested check. The first failure is returned.
    for (const auto& r : rules) {
      const jsn::value* fv = o.if_contains(r.key);
      if (!fv) {
        if (r.required) return path + ": 필수 필드 " + quote(r.key) + " 가 없다";
        continue;
      }
      if (fv->is_null()) {
        if (!r.nullable) return child(path, r.key) + ": null 을 받을 수 없다";
        continue;
      }
      if (auto e = r.check(*fv, child(path, r.key))) return e;
    }
    return {};
  }
  static Error decode(const jsn::value& v, R& out, const std::string& path) {
    // No shape check here; decodeStrict has already run it.
    if (!v.is_object()) return path + ": 객체가 아니다";
    return decodeFields(v.get_object(), out, path);
  }
  static void encode(std::string& out, const R& v) {
    out += '{';
    bool first = true;
    encodeFields(out, v, first);
    out += '}';
  }
  // A record never counts as empty, so an opt<> record is always written, even as {}.
  static bool empty(const R&) { return false; }
};

// Strict decode and parse-and-decode through the traits.
template <class T>
Error decodeStrict(const jsn::value& v, T& out, const std::string& path) {
  // The whole tree is checked before decoding starts, so a shape error leaves out unchanged.
  if (auto e = Traits<T>::check(v, path)) return e;
  return Traits<T>::decode(v, out, path);
}
template <class T>
Error unmarshalStrict(std::string_view text, T& out) {
  jsn::value v;
  if (auto e = strictUnmarshal(text, v)) return e;
  // "$" is the root of every error path.
  return decodeStrict(v, out, "$");
}

// The codec of a wire type without a compiled one (VL_CODEC): scalars,
// lists, and the records of tests of this machinery.
template <class T>
struct Codec {
  // Serves any type without a VL_CODEC specialisation, with the same strict path as compiled
  // codecs.
  static Error decode(const jsn::value& v, T& out, const std::string& path) {
    return decodeStrict(v, out, path);
  }
  static void encode(std::string& out, const T& v) { Traits<T>::encode(out, v); }
  static Error unmarshal(std::string_view text, T& out) { return unmarshalStrict(text, out); }
};

}  // namespace wire

// Defines the compiled codec of record R (declared by VL_CODEC); used in a
// codec unit, inside namespace vl.
#define VL_CODEC_DEFINE(R)                                                                \
  wire::Error wire::Codec<R>::decode(const jsn::value& v, R& out, const std::string& path) { \
    return wire::decodeStrict(v, out, path);                                               \
  }                                                                                        \
  void wire::Codec<R>::encode(std::string& out, const R& v) { wire::Traits<R>::encode(out, v); } \
  wire::Error wire::Codec<R>::unmarshal(std::string_view text, R& out) {                   \
    return wire::unmarshalStrict(text, out);                                               \
  }

}  // namespace vl
