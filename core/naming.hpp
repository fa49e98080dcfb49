#pragma once
// Names for new items when the wanted name is taken: 보고서.txt, then
// 보고서 (2).txt, ... (plain) or 보고서 - 복사본.txt, 보고서 - 복사본 (2).txt, ...
// (copy). There is no existence probe: the caller's try function creates
// the item exclusively, so a taken name shows up as its "already exists"
// failure and two concurrent creators can never end on the same name.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/err.hpp"
#include "core/pathsafe.hpp"

namespace vl {

enum nameStyle : uint8_t { stylePlain = 0, styleCopy = 1 };

// Candidates tried by uniqueName before it gives up with E_EXISTS.
inline constexpr int maxNameCandidates = 9999;

// The n-th candidate (n >= 1) for base. A folder's name is all stem; a
// file's extension is its last "." and what follows, unless that dot is
// the first or the last character.
std::string candidateName(std::string_view base, bool isFolder, nameStyle style, int n);

// Does the failure mean "already exists"?
bool isExistErr(int errnum);
bool isExistErr(const SysErr& e);
bool isExistErr(const Err& e);

// The try function creates the item at the candidate itself and returns
// nothing on success or its failure as an Err.
using NameTry = std::function<std::optional<Err>(const SafePath& candidate)>;

// The first candidate in dir that the try function accepts. A candidate
// that is not a valid name (too long) ends the search with E_NAME_INVALID;
// any failure other than "already exists" is returned at once; after
// maxNameCandidates taken names, E_EXISTS with dir's shown path.
std::expected<SafePath, Err> uniqueName(const SafePath& dir, std::string_view base, bool isFolder,
                                        nameStyle style, const NameTry& tryFn);

// The same with a try function that reports system errors, returning
// std::optional<SysErr> or std::expected<void, SysErr>; a failure is
// converted with the candidate's shown path.
template <class F>
  requires(!std::is_convertible_v<F, NameTry>)
std::expected<SafePath, Err> uniqueName(const SafePath& dir, std::string_view base, bool isFolder,
                                        nameStyle style, F&& tryFn) {
  auto adapted = [&](const SafePath& c) -> std::optional<Err> {
    auto r = tryFn(c);
    using R = std::decay_t<decltype(r)>;
    if constexpr (std::is_same_v<R, std::optional<SysErr>>) {
      if (r) return toErr(*r, c.Shown());
    } else {
      static_assert(std::is_same_v<R, std::expected<void, SysErr>>,
                    "try function: std::optional<Err|SysErr> or std::expected<void, SysErr>");
      if (!r) return toErr(r.error(), c.Shown());
    }
    return std::nullopt;
  };
  return uniqueName(dir, base, isFolder, style, NameTry(adapted));
}

}  // namespace vl
