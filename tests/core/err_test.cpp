// The error model: conversions of internal failures into Err, the text
// form, and Err on the wire.
#include <gtest/gtest.h>

#include <cerrno>

#include "core/err.hpp"
#include "core/json/wire.hpp"

using namespace vl;

namespace {

// no is the errno value, name labels the trace, code and detail are the expected conversion.
struct ErrnoCase {
  int no;
  const char* name;
  Code code;
  const char* detail;
};

// By name: the numbers differ between systems (EDQUOT, ENAMETOOLONG and
// ECANCELED are the ones that differ most).
const ErrnoCase kErrnoCases[] = {
    {EPERM, "EPERM", Code::E_PERMISSION, "operation not permitted"},
    {EACCES, "EACCES", Code::E_PERMISSION, "permission denied"},
    {EROFS, "EROFS", Code::E_PERMISSION, "read-only file system"},
    {ENOENT, "ENOENT", Code::E_NOT_FOUND, "no such file or directory"},
    {EBUSY, "EBUSY", Code::E_BUSY, "device or resource busy"},
    {EEXIST, "EEXIST", Code::E_EXISTS, "file exists"},
    {ENOTDIR, "ENOTDIR", Code::E_NOT_DIR, "not a directory"},
    {EISDIR, "EISDIR", Code::E_IS_DIR, "is a directory"},
    {ENOSPC, "ENOSPC", Code::E_NO_SPACE, "no space left on device"},
    {EDQUOT, "EDQUOT", Code::E_NO_SPACE, "disk quota exceeded"},
    {ENAMETOOLONG, "ENAMETOOLONG", Code::E_NAME_INVALID, "file name too long"},
    {ECANCELED, "ECANCELED", Code::E_CANCELLED, "operation canceled"},
    {EIO, "EIO", Code::E_IO, "input/output error"},
    {EXDEV, "EXDEV", Code::E_IO, "invalid cross-device link"},
    {ELOOP, "ELOOP", Code::E_IO, "too many levels of symbolic links"},
};

}  // namespace

// toErr(int, path) maps the number to a code, takes the code's default message, keeps the given
// path, and sets detail to the lower-case description listed above.
TEST(Err, ErrnoConvertsByName) {
  for (const auto& c : kErrnoCases) {
    SCOPED_TRACE(c.name);
    Err e = toErr(c.no, "/shown/a");
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, defaultMessage(c.code));
    EXPECT_EQ(e.path, "/shown/a");
    EXPECT_EQ(e.detail, c.detail);

    // An injected fault converts exactly like the real failure; only its
    // own text tells that it was injected.
    SysErr injected{c.no, "rename", true};
    EXPECT_EQ(toErr(injected, "/shown/a"), e);
    EXPECT_EQ(injected.text(), std::string("fault rename: ") + c.detail);
    SysErr real{c.no, "rename", false};
    EXPECT_EQ(toErr(real, "/shown/a"), e);
    EXPECT_EQ(real.text(), std::string("rename: ") + c.detail);
  }
}

// The Err's own path wins over the given one, an empty path takes the given one, and an empty
// message gets the code's default. Detail is never changed.
TEST(Err, ErrValuesKeepTheirOwnPathAndGetAMessage) {
  struct Case {
    const char* name;
    Err in;
    std::string path;
    Err want;
  };
  const Case cases[] = {
      {"own path kept", Err{Code::E_STALE, "m", "/own", "d"}, "/other",
       Err{Code::E_STALE, "m", "/own", "d"}},
      {"no path: given one", Err{Code::E_STALE, "m", "", ""}, "/given",
       Err{Code::E_STALE, "m", "/given", ""}},
      {"only a code", Err{Code::E_LOCKED, "", "", ""}, "",
       Err{Code::E_LOCKED, std::string(defaultMessage(Code::E_LOCKED)), "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toErr(c.in, c.path), c.want);
  }
}

TEST(Err, CancellationHasNoDetail) {
  // Cancellation gets the default message and the given path, and its detail stays empty.
  EXPECT_EQ(toErr(Cancelled{}, "/p"),
            (Err{Code::E_CANCELLED, std::string(defaultMessage(Code::E_CANCELLED)), "/p", ""}));
}

// The text is matched for known phrases, and anything unmatched becomes E_IO. In every case the
// full text is kept as detail.
TEST(Err, FailuresWithoutANumberAreSortedByTheirText) {
  struct Case {
    const char* text;
    Code code;
  };
  const Case cases[] = {
      {"settings: file does not exist", Code::E_NOT_FOUND},
      {"pin already exists", Code::E_EXISTS},
      {"open x: permission denied", Code::E_PERMISSION},
      {"something else broke", Code::E_IO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Err e = toErrText(c.text, "/p");
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, defaultMessage(c.code));
    EXPECT_EQ(e.path, "/p");
    EXPECT_EQ(e.detail, c.text);
  }
}

// Only EPERM with the privacy flag set becomes E_TCC; every other case converts as toErr would,
// and an injected SysErr gives the same result.
TEST(Err, FolderReadEpermIsAPrivacyRefusalOnlyWithAPrivacyLayer) {
  struct Case {
    const char* name;
    int no;
    bool privacy;
    Code code;
    const char* detail;
  };
  const Case cases[] = {
      {"EPERM, privacy layer", EPERM, true, Code::E_TCC, "operation not permitted"},
      {"EPERM, no privacy layer", EPERM, false, Code::E_PERMISSION, "operation not permitted"},
      {"EACCES, privacy layer", EACCES, true, Code::E_PERMISSION, "permission denied"},
      {"ENOENT, privacy layer", ENOENT, true, Code::E_NOT_FOUND, "no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Err e = toDirReadErr(c.no, "/Users/u/Desktop", c.privacy);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, defaultMessage(c.code));
    EXPECT_EQ(e.path, "/Users/u/Desktop");
    EXPECT_EQ(e.detail, c.detail);
    EXPECT_EQ(toDirReadErr(SysErr{c.no, "fault op", true}, "/Users/u/Desktop", c.privacy), e);
  }
  // The same EPERM from anything but a folder read stays a permission error.
  EXPECT_EQ(toErr(EPERM, "/x").code, Code::E_PERMISSION);
}

// The text form is "CODE: message", followed by " (path)" and " [detail]" when those are not
// empty; errText prints "<nil>" for a null pointer.
TEST(Err, TextForm) {
  struct Case {
    Err e;
    const char* want;
  };
  const Case cases[] = {
      {Err{Code::E_NOT_FOUND, "M", "P", "D"}, "E_NOT_FOUND: M (P) [D]"},
      {Err{Code::E_NOT_FOUND, "M", "", ""}, "E_NOT_FOUND: M"},
      {Err{Code::E_NOT_FOUND, "M", "P", ""}, "E_NOT_FOUND: M (P)"},
      {Err{Code::E_NOT_FOUND, "M", "", "D"}, "E_NOT_FOUND: M [D]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.text(), c.want);
  EXPECT_EQ(errText(nullptr), "<nil>");
  Err e{Code::E_IO, "m", "", ""};
  EXPECT_EQ(errText(&e), "E_IO: m");
}

TEST(Err, CodeTableIsConsistent) {
  // The table is indexed by the enumeration: a row out of place would give
  // every later code the wrong name and message.
  ASSERT_EQ(errorCodes.size(), 21u);
  for (std::size_t i = 0; i < errorCodes.size(); ++i) {
    const auto& ci = errorCodes[i];
    SCOPED_TRACE(std::string(ci.name));
    EXPECT_EQ(static_cast<std::size_t>(ci.code), i);
    EXPECT_EQ(codeName(ci.code), ci.name);
    EXPECT_EQ(codeFromName(ci.name), ci.code);
    EXPECT_FALSE(ci.message.empty());
  }
  EXPECT_EQ(codeName(Code::E_INVALID_ARG), "E_INVALID_ARG");
  EXPECT_EQ(codeName(Code::E_IO), "E_IO");
  // Name lookup is exact: a different letter case or an empty string finds nothing.
  EXPECT_FALSE(codeFromName("E_io"));
  EXPECT_FALSE(codeFromName(""));
}

// Accepted texts must encode back to themselves. A null code is reported as an unknown code with
// an empty name, while a null path is refused outright.
TEST(Err, OnTheWire) {
  struct Case {
    const char* name;
    const char* text;
    const char* err;  // nullptr: accepted
  };
  const Case cases[] = {
      {"full", R"({"code":"E_BUSY","message":"m","path":"/p","detail":"d"})", nullptr},
      {"path and detail absent", R"({"code":"E_BUSY","message":"m"})", nullptr},
      {"unknown code", R"({"code":"E_NOPE","message":"m"})", R"(알 수 없는 오류 코드 "E_NOPE")"},
      {"code given null", R"({"code":null,"message":"m"})", R"(알 수 없는 오류 코드 "")"},
      {"code not a string", R"({"code":3,"message":"m"})", "문자열이 아니다: 3"},
      {"message missing", R"({"code":"E_BUSY"})", R"($: 필수 필드 "message" 가 없다)"},
      {"path null", R"({"code":"E_BUSY","message":"m","path":null})",
       "$.path: null 을 받을 수 없다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Err e;
    auto got = strictUnmarshal(c.text, e);
    if (!c.err) {
      ASSERT_FALSE(got) << *got;
      // Re-encoding gives the input back, so an absent path or detail stays absent and is not
      // written as an empty string.
      EXPECT_EQ(encode(e), c.text);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.err);
    }
  }
}
