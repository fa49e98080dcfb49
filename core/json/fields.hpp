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
