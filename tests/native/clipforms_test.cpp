// The clipboard's file-list forms, without a display. The round trip
// through a real X server is tests/gui/clipcheck.cpp.
#include <gtest/gtest.h>

#include "native/linux/clipboard_gtk.hpp"

using namespace vl;

TEST(Clipboard, FileUriEncodesEverythingButUnreservedAndSlash) {
  struct Case {
    std::string path, uri;
  } cases[] = {
      {"/", "file:///"},
      {"/a b", "file:///a%20b"},
      {"/보고서", "file:///%EB%B3%B4%EA%B3%A0%EC%84%9C"},
      // characters that end or change a URI
      {"/x#y?z%w", "file:///x%23y%3Fz%25w"},
      // a line break would split one name into two entries of a list
      {"/two\nlines\r", "file:///two%0Alines%0D"},
      {"/A-z_0.9~", "file:///A-z_0.9~"},
      {"/+&=;,:@!$'()*[]", "file:///%2B%26%3D%3B%2C%3A%40%21%24%27%28%29%2A%5B%5D"},
      // bytes that are not UTF-8 still name the file exactly
      {std::string("/\xff\x80"), "file:///%FF%80"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileUri(c.path), c.uri) << c.path;
}

TEST(Clipboard, FormsOfCutAndCopy) {
  const std::vector<std::string> paths = {"/d/a b", "/d/한"};
  const std::string u1 = "file:///d/a%20b", u2 = "file:///d/%ED%95%9C";
  struct Case {
    bool cut;
    std::string gnome, kde;
  } cases[] = {
      {true, "cut\n" + u1 + "\n" + u2, "1"},
      {false, "copy\n" + u1 + "\n" + u2, "0"},
  };
  for (const auto& c : cases) {
    auto f = clipFileForms(paths, c.cut);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->gnome, c.gnome);
    EXPECT_EQ(f->kdeCut, c.kde);
    EXPECT_EQ(f->uriList, u1 + "\r\n" + u2 + "\r\n");
    EXPECT_EQ(f->plain, "/d/a b\n/d/한");
  }
}

TEST(Clipboard, FormsRefuseListsThatWouldNameOtherFiles) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"relative/name"},
      {"/ok", ""},
      {"/ok", std::string("/nul\0here", 9)},
  };
  for (const auto& paths : cases)
    EXPECT_FALSE(clipFileForms(paths, true)) << (paths.empty() ? "(empty)" : paths.back());
}
