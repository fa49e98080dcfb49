#pragma once
// Field declarations of wire records (see wire.hpp): a JSON key per member,
// optional or not, and embedded records whose keys stand in place.
namespace vl::wire {

template <auto M>
struct Field {
  const char* key;
  bool optional;
};
template <auto M>
struct Embed {};

template <auto M>
constexpr Field<M> field(const char* key) {
  return {key, false};
}
template <auto M>
constexpr Field<M> opt(const char* key) {
  return {key, true};
}
template <auto M>
constexpr Embed<M> embed() {
  return {};
}

}  // namespace vl::wire

// Shorthands for records whose JSON keys are their members' names. The
// table is a member template, `template <class S = Self> static constexpr
// auto wire()`, with `using Self = ThisRecord;` in the record: a unit that
// only holds records then never instantiates their tables.
#define VL_F(m) ::vl::wire::field<&S::m>(#m)
#define VL_O(m) ::vl::wire::opt<&S::m>(#m)
#define VL_E(m) ::vl::wire::embed<&S::m>()
