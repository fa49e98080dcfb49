#pragma once
// The error model: every failure that leaves the core is one Err with a code
// from a closed list, a Korean message, and optionally a path and a detail.
#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/codec.hpp"
#include "core/json/fields.hpp"

namespace vl {

enum class Code {
  E_INVALID_ARG,
  E_PATH_INVALID,
  E_OUTSIDE,
  E_PROTECTED,
  E_NOT_FOUND,
  E_EXISTS,
  E_PERMISSION,
  E_TCC,
  E_LOCKED,
  E_NOT_DIR,
  E_IS_DIR,
  E_NAME_INVALID,
  E_INTO_SELF,
  E_STALE,
  E_NO_SPACE,
  E_BUSY,
  E_CANCELLED,
  E_TOKEN,
  E_TRASH_UNAVAILABLE,
  E_UNSUPPORTED,
  E_IO,
};

struct CodeInfo {
  Code code;
  std::string_view name;
  std::string_view message;  // default message
};

// errorCodes, in their fixed order.
extern const std::array<CodeInfo, 21> errorCodes;

std::string_view codeName(Code c);
std::string_view defaultMessage(Code c);
std::optional<Code> codeFromName(std::string_view name);

struct Err {
  Code code = Code::E_IO;
  std::string message;
  std::string path;
  std::string detail;

  // The text form: CODE: message (path) [detail].
  std::string text() const;
  // Fills an empty message with the code's default message.
  Err& filled();
  bool operator==(const Err&) const = default;
  using Self = Err;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(code), VL_F(message), VL_O(path), VL_O(detail)};
  }
};
VL_CODEC(Err)

// Text form of a possibly absent record ("<nil>" when absent).
std::string errText(const Err* e);

// A system failure with its error number and the operation that met it. An
// injected fault (see faults) is one of these with `injected` set: its text
// says so, but it converts exactly like the real failure.
struct SysErr {
  int no = 0;
  std::string op;
  bool injected = false;
  std::string text() const;
};

// Cancellation of an activity's cancellation signal.
struct Cancelled {};

// The standard description of an error number, first letter lower-cased
// ("no such file or directory").
std::string errnoText(int no);

// Code, default message, path and a formatted detail.
template <typename... A>
Err errDetail(Code c, std::string path, fmt::format_string<A...> f, A&&... a) {
  return Err{c, std::string(defaultMessage(c)), std::move(path),
             fmt::format(f, std::forward<A>(a)...)};
}
inline Err errCode(Code c, std::string path = {}) {
  return Err{c, std::string(defaultMessage(c)), std::move(path), {}};
}

// Conversions of internal failures into Err.
Err toErr(const Err& e, std::string_view path);
Err toErr(const SysErr& e, std::string_view path);
Err toErr(int errnum, std::string_view path);
Err toErr(Cancelled, std::string_view path);
// A failure without an error number, classified by its kind of text.
Err toErrText(std::string_view text, std::string_view path);

// Folder-read failures: EPERM is a privacy refusal only where a privacy
// layer exists (test mode simulates one); elsewhere it is E_PERMISSION.
Err toDirReadErr(int errnum, std::string_view path, bool privacyLayer);
Err toDirReadErr(const SysErr& e, std::string_view path, bool privacyLayer);

}  // namespace vl
