/*
 * Turns internal failures (error numbers, SysErr records, cancellation, free text) into Err
 * records that carry a code, the code's default message, a path and a detail. codeName and
 * defaultMessage look the code up in errorCodes by its numeric value, so that table is the single
 * source of names and messages. Every converter builds its Err through that table, and
 * toDirReadErr adds the one folder-read case where EPERM means a privacy refusal.
 */
#include "core/err.hpp"

#include <cstring>

namespace vl {

// Rows must stay in the same order as the Code enumerators, because lookups index this array by
// the enum's numeric value. A new code needs its enumerator, a row at the matching position and a
// larger array size.
const std::array<CodeInfo, 21> errorCodes = {{
    {Code::E_INVALID_ARG, "E_INVALID_ARG", "요청 형식이 올바르지 않습니다."},
    {Code::E_PATH_INVALID, "E_PATH_INVALID", "경로가 올바르지 않습니다."},
    {Code::E_OUTSIDE, "E_OUTSIDE", "허용된 범위 밖의 위치입니다."},
    {Code::E_PROTECTED, "E_PROTECTED", "이 항목은 이동·삭제하거나 이름을 바꿀 수 없습니다."},
    {Code::E_NOT_FOUND, "E_NOT_FOUND", "항목을 찾을 수 없습니다."},
    {Code::E_EXISTS, "E_EXISTS", "같은 이름의 항목이 이미 있습니다."},
    {Code::E_PERMISSION, "E_PERMISSION", "이 작업을 수행할 권한이 없습니다."},
    {Code::E_TCC, "E_TCC", "이 폴더를 보려면 개인정보 보호 권한이 필요합니다."},
    {Code::E_LOCKED, "E_LOCKED", "항목이 잠겨 있습니다."},
    {Code::E_NOT_DIR, "E_NOT_DIR", "폴더가 아닙니다."},
    {Code::E_IS_DIR, "E_IS_DIR", "폴더에는 할 수 없는 작업입니다."},
    {Code::E_NAME_INVALID, "E_NAME_INVALID", "이름에 사용할 수 없는 문자가 있거나 이름이 너무 깁니다."},
    {Code::E_INTO_SELF, "E_INTO_SELF", "대상 폴더가 원본 폴더의 하위 폴더입니다."},
    {Code::E_STALE, "E_STALE", "항목이 변경되었습니다. 새로 고친 뒤 다시 시도하세요."},
    {Code::E_NO_SPACE, "E_NO_SPACE", "디스크 공간이 부족합니다."},
    {Code::E_BUSY, "E_BUSY", "다른 작업이 이 항목을 사용 중입니다."},
    {Code::E_CANCELLED, "E_CANCELLED", "작업이 취소되었습니다."},
    {Code::E_TOKEN, "E_TOKEN", "삭제 확인이 만료되었습니다. 다시 시도하세요."},
    {Code::E_TRASH_UNAVAILABLE, "E_TRASH_UNAVAILABLE", "휴지통으로 이동할 수 없습니다."},
    {Code::E_UNSUPPORTED, "E_UNSUPPORTED", "지원하지 않는 작업입니다."},
    {Code::E_IO, "E_IO", "작업을 완료하지 못했습니다."},
}};

// E_NOT_FOUND has value 4, so it reads row 4, which is the E_NOT_FOUND row only while the order
// matches.
std::string_view codeName(Code c) { return errorCodes[static_cast<std::size_t>(c)].name; }
std::string_view defaultMessage(Code c) {
  return errorCodes[static_cast<std::size_t>(c)].message;
}
// Linear search over the 21 names. Matching is exact and case-sensitive, so "e_io" or an empty
// name gives nullopt.
std::optional<Code> codeFromName(std::string_view name) {
  for (const auto& ci : errorCodes)
    if (ci.name == name) return ci.code;
  return std::nullopt;
}

// Example: {E_NOT_FOUND, m, "/a", "no such file or directory"} gives "E_NOT_FOUND: m (/a) [no such
// file or directory]". An empty path or detail drops its bracketed part, but the message is always
// printed, even when empty.
std::string Err::text() const {
  std::string s = fmt::format("{}: {}", codeName(code), message);
  if (!path.empty()) s += fmt::format(" ({})", path);
  if (!detail.empty()) s += fmt::format(" [{}]", detail);
  return s;
}

// Returns *this so that it can end a chain, as toErr(const Err&, …) does.
Err& Err::filled() {
  if (message.empty()) message = std::string(defaultMessage(code));
  return *this;
}

std::string errText(const Err* e) { return e ? e->text() : "<nil>"; }

// strerrordesc_np returns null for a number it does not know, which gives "errno 9999". Only an
// ASCII capital first letter is lowered: "No such file or directory" becomes "no such file or
// directory".
std::string errnoText(int no) {
  const char* d = strerrordesc_np(no);
  std::string s = d ? d : fmt::format("errno {}", no);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string SysErr::text() const {
  // Only the text marks an injected failure; toErr reads no alone, so the resulting Err is
  // identical to the real one.
  if (injected) return fmt::format("fault {}: {}", op, errnoText(no));
  if (op.empty()) return errnoText(no);
  return fmt::format("{}: {}", op, errnoText(no));
}

namespace {
// Mapped by name, never by number: the numbers differ between systems.
Code codeForErrno(int no) {
  // EROFS counts as a permission failure and EDQUOT as lack of space. Any number not listed, such
  // as EXDEV, EIO or EINVAL, falls to E_IO.
  switch (no) {
    case EPERM:
    case EACCES:
    case EROFS:
      return Code::E_PERMISSION;
    case ENOENT:
      return Code::E_NOT_FOUND;
    case EBUSY:
      return Code::E_BUSY;
    case EEXIST:
      return Code::E_EXISTS;
    case ENOTDIR:
      return Code::E_NOT_DIR;
    case EISDIR:
      return Code::E_IS_DIR;
    case ENOSPC:
    case EDQUOT:
      return Code::E_NO_SPACE;
    case ENAMETOOLONG:
      return Code::E_NAME_INVALID;
    case ECANCELED:
      return Code::E_CANCELLED;
    default:
      return Code::E_IO;
  }
}
}  // namespace

// A path already in e is kept over the one given here. Only an empty message is replaced, so a
// specific message survives.
Err toErr(const Err& e, std::string_view path) {
  Err out = e;
  if (out.path.empty()) out.path = std::string(path);
  return out.filled();
}

// The message is always the code's default; the system's own description goes into detail.
Err toErr(int errnum, std::string_view path) {
  Code c = codeForErrno(errnum);
  return Err{c, std::string(defaultMessage(c)), std::string(path), errnoText(errnum)};
}

Err toErr(const SysErr& e, std::string_view path) { return toErr(e.no, path); }

Err toErr(Cancelled, std::string_view path) {
  return Err{Code::E_CANCELLED, std::string(defaultMessage(Code::E_CANCELLED)),
             std::string(path), {}};
}

// Case-sensitive substring tests, checked in this order. "open x: permission denied" becomes
// E_PERMISSION, but "Permission denied" stays E_IO. The whole text is kept as the detail.
Err toErrText(std::string_view text, std::string_view path) {
  Code c = Code::E_IO;
  if (text.find("does not exist") != std::string_view::npos)
    c = Code::E_NOT_FOUND;
  else if (text.find("already exists") != std::string_view::npos)
    c = Code::E_EXISTS;
  else if (text.find("permission denied") != std::string_view::npos)
    c = Code::E_PERMISSION;
  return Err{c, std::string(defaultMessage(c)), std::string(path), std::string(text)};
}

// Only EPERM is treated specially: EACCES stays E_PERMISSION even under a privacy layer, and
// without a layer EPERM also becomes E_PERMISSION through toErr.
Err toDirReadErr(int errnum, std::string_view path, bool privacyLayer) {
  if (errnum == EPERM && privacyLayer)
    return Err{Code::E_TCC, std::string(defaultMessage(Code::E_TCC)), std::string(path),
               errnoText(EPERM)};
  return toErr(errnum, path);
}

Err toDirReadErr(const SysErr& e, std::string_view path, bool privacyLayer) {
  return toDirReadErr(e.no, path, privacyLayer);
}

}  // namespace vl
