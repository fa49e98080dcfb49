// The Linux desktop services on GIO, against scratch folders. GLib reads
// HOME and the XDG folders once per process, so main() points them at a
// private temporary home (and prepares the desktop files, settings and icon
// theme the tests use) before anything touches GLib.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "native/linux/native_linux.hpp"

using namespace vl;

namespace {

// Each of these paths is set once by prepareHome before any test runs, and every test builds its
// paths from them. The root goes through realpath, so paths the services report, and the working
// folder a child prints with pwd -P, compare equal to the ones built here even when /tmp is a
// symbolic link.
std::string gRoot;     // the scratch root (resolved)
std::string gHome;     // HOME
std::string gData;     // XDG_DATA_HOME
std::string gBin;      // helper scripts
std::string gScratch;  // items the tests trash and open

// The stream is a temporary, so it is flushed and closed at the end of this statement, before
// chmod runs. That is why a script written with mode 0755 is complete and executable at once.
// Failures are ignored.
void writeFile(const std::string& p, std::string_view text, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}
// A file that cannot be opened reads as an empty string rather than failing the test here.
std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// lstat does not follow links, so a dangling symbolic link still counts as present.
bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}
// Creates each prefix that ends before a slash, then the whole path, ignoring folders that already
// exist. For example, "/a/b" makes "/a" and then "/a/b". Starting at 1 skips the empty prefix of
// the root.
void mkdirs(const std::string& p) {
  for (std::size_t i = 1; i <= p.size(); ++i)
    if (i == p.size() || p[i] == '/') ::mkdir(p.substr(0, i).c_str(), 0755);
}
// FTW_DEPTH visits a folder's entries before the folder itself, so rmdir finds it empty. FTW_PHYS
// keeps the walk from following links, so the links the tests make (one of them points at /tmp)
// are unlinked rather than walked into.
void removeTree(const std::string& root) {
  ::nftw(
      root.c_str(),
      [](const char* p, const struct stat*, int flag, struct FTW*) {
        (flag == FTW_DP || flag == FTW_D) ? ::rmdir(p) : ::unlink(p);
        // Returning 0 keeps the walk going even when one removal fails.
        return 0;
      },
      32, FTW_DEPTH | FTW_PHYS);
}

// Waits (bounded) for a helper started by the service to leave its report.
std::optional<std::string> awaitFile(const std::string& p) {
  // At most 1000 tries 20 ms apart, about 20 seconds. The helper scripts write to a .tmp file and
  // then rename it, so once the report exists it is complete.
  for (int i = 0; i < 1000; ++i) {
    if (exists(p)) return readFile(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// A solid square PNG of one colour.
void writePng(const std::string& p, int w, int h, uint32_t rgba) {
  // The colour is packed as 0xRRGGBBAA, which is the form gdk_pixbuf_fill takes and the form
  // pixelAt returns, so the two compare directly. For example, 0xff0000ff is opaque red.
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(pb, rgba);
  gdk_pixbuf_save(pb, p.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
}

// The percent-decoding any trash client applies to Path=.
std::string percentDecode(std::string_view s) {
  // Turns each %XX with two hex digits into that byte, so "a%20b" becomes "a b". Any other byte,
  // including a stray '%', is copied unchanged.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(s[i + 1]) && std::isxdigit(s[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Must run before anything touches GLib, because GLib reads HOME and the XDG folders only once.
// Every folder and file the tests rely on is created here, under a fresh mkdtemp root.
void prepareHome() {
  char t[] = "/tmp/vl-native-XXXXXX";
  if (!::mkdtemp(t)) std::abort();
  char* r = ::realpath(t, nullptr);
  gRoot = r;
  std::free(r);
  gHome = gRoot + "/home";
  gData = gHome + "/.local/share";
  gBin = gRoot + "/bin";
  gScratch = gHome + "/scratch";
  std::string config = gHome + "/.config";
  // The data, config and cache folders all live under the private home, so nothing from the real
  // user's desktop setup is seen.
  for (const auto& d : {gHome, gData, config, gBin, gScratch, gHome + "/.cache"}) mkdirs(d);
  ::setenv("HOME", gHome.c_str(), 1);
  ::setenv("XDG_DATA_HOME", gData.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (gHome + "/.cache").c_str(), 1);
  // No session bus: launching must not start or reach one.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + gRoot + "/no-bus").c_str(), 1);
  ::unsetenv("TERMINAL");

  // The default application for text files: a recorder of its argument.
  writeFile(gBin + "/record-open",
            "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n", 0755);
  // %f hands the application one local path as one argument. Together with the mimeapps.list entry
  // below, this makes the recorder the default application for text/plain.
  mkdirs(gData + "/applications");
  writeFile(gData + "/applications/vltest-open.desktop",
            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + gBin +
                "/record-open %f\nMimeType=text/plain;\nNoDisplay=true\n");
  writeFile(config + "/mimeapps.list", "[Default Applications]\ntext/plain=vltest-open.desktop\n");

  // A terminal that reports its working folder and arguments.
  writeFile(gBin + "/fake-term",
            "#!/bin/sh\n{ pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.tmp\" && "
            "mv \"$0.tmp\" \"$0.out\"\n",
            0755);

  // An icon theme of our own, chosen in the GTK settings, with a parent.
  mkdirs(config + "/gtk-4.0");
  // The GTK 4 settings pick VlTest. VlTest has fixed 16 and 48 sizes of "folder" and inherits
  // VlParent, which alone has a 32 "vl-parent-only". Each file gets its own colour (red at 16,
  // green at 48, blue in the parent), so a test can tell which file was used.
  writeFile(config + "/gtk-4.0/settings.ini", "[Settings]\ngtk-icon-theme-name=VlTest\n");
  std::string theme = gData + "/icons/VlTest";
  mkdirs(theme + "/16x16/places");
  mkdirs(theme + "/48x48/places");
  writeFile(theme + "/index.theme",
            "[Icon Theme]\nName=VlTest\nInherits=VlParent\nDirectories=16x16/places,48x48/places\n\n"
            "[16x16/places]\nSize=16\nType=Fixed\n\n[48x48/places]\nSize=48\nType=Fixed\n");
  writePng(theme + "/16x16/places/folder.png", 16, 16, 0xff0000ff);  // red
  writePng(theme + "/48x48/places/folder.png", 48, 48, 0x00ff00ff);  // green
  std::string parent = gData + "/icons/VlParent";
  mkdirs(parent + "/32x32/apps");
  writeFile(parent + "/index.theme",
            "[Icon Theme]\nName=VlParent\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Threshold\n");
  writePng(parent + "/32x32/apps/vl-parent-only.png", 32, 32, 0x0000ffff);  // blue
}

// The colour at (x, y) of a PNG given as bytes.
uint32_t pixelAt(const std::vector<uint8_t>& png, int x, int y, int* w = nullptr, int* h = nullptr) {
  // Returns 0 when the bytes do not decode. Otherwise it returns the pixel as 0xRRGGBBAA, with
  // alpha 255 for images without an alpha channel. The width and height are written only when
  // asked for.
  GdkPixbufLoader* l = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(l, png.data(), png.size(), nullptr);
  gdk_pixbuf_loader_close(l, nullptr);
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(l);
  uint32_t v = 0;
  if (pb) {
    if (w) *w = gdk_pixbuf_get_width(pb);
    if (h) *h = gdk_pixbuf_get_height(pb);
    // The row offset uses the rowstride, not width times channels, because pixbuf rows may be
    // padded.
    const guchar* px = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) +
                       x * gdk_pixbuf_get_n_channels(pb);
    v = (uint32_t(px[0]) << 24) | (uint32_t(px[1]) << 16) | (uint32_t(px[2]) << 8) |
        (gdk_pixbuf_get_has_alpha(pb) ? px[3] : 255u);
  }
  g_object_unref(l);
  return v;
}

struct TrashInfo {
  std::string name;  // the item's name inside the trash
  std::string text;
};
std::vector<TrashInfo> trashInfos() {
  std::vector<TrashInfo> out;
  std::string dir = gData + "/Trash/info";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      // The length check leaves out "." and "..", and a file named only ".trashinfo". The 10
      // characters stripped are exactly that suffix.
      if (n.size() > 10 && n.ends_with(".trashinfo"))
        out.push_back({n.substr(0, n.size() - 10), readFile(dir + "/" + n)});
    }
    ::closedir(d);
  }
  return out;
}

// rfind(key + "=", 0) == 0 is a prefix test, and the '=' keeps "Path" from matching a longer key.
// The first match wins. A missing key gives an empty string.
std::string infoValue(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

}  // namespace

// ---- the freedesktop.org trash -----------------------------------------------------------

TEST(NativeLinuxTrash, FilesAndFoldersLandWithRestorableInfo) {
  auto n = makeLinuxNative();
  const std::string dir = gScratch + "/trash-a";
  mkdirs(dir);
  struct Case {
    std::string name;
    bool folder;
  };
  const Case cases[] = {
      {"plain.txt", false},
      {"with space & 100% #한글.txt", false},
      {"new\nline", false},
      {"Folder 폴더", true},
  };
  // DeletionDate must be local time in the form YYYY-MM-DDThh:mm:ss, with no zone and no fraction.
  const std::regex date(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})");
  // Path= may hold only unreserved characters, slashes and %XX escapes. A raw space, '&', '#' or
  // the newline of "new\nline" would fail this, and a raw newline would end the key=value line
  // early.
  const std::regex escaped(R"(([A-Za-z0-9\-._~/]|%[0-9A-Fa-f]{2})+)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir + "/" + c.name;
    if (c.folder) {
      mkdirs(p + "/inner");
      writeFile(p + "/inner/deep.txt", "deep");
    } else {
      writeFile(p, "content of " + c.name);
    }
    // On success, Trash returns where the item now is, which must be under Trash/files.
    auto r = n->Trash(p);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(exists(p));
    // The service says where the item went, inside the home trash.
    ASSERT_EQ(r->rfind(gData + "/Trash/files/", 0), 0u) << *r;
    ASSERT_TRUE(exists(*r));

    // The info file another trash client reads: escaped Path=, DeletionDate=.
    const std::string inTrash = r->substr(r->rfind('/') + 1);
    std::string info = readFile(gData + "/Trash/info/" + inTrash + ".trashinfo");
    ASSERT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
    const std::string path = infoValue(info, "Path");
    EXPECT_TRUE(std::regex_match(path, escaped)) << path;
    // Decoding Path= must give back the exact absolute path the item was trashed from.
    EXPECT_EQ(percentDecode(path), p);
    EXPECT_TRUE(std::regex_match(infoValue(info, "DeletionDate"), date)) << info;

    // Restoring as a trash client would gives the item back unchanged.
    ASSERT_EQ(::rename(r->c_str(), percentDecode(path).c_str()), 0);
    ::unlink((gData + "/Trash/info/" + inTrash + ".trashinfo").c_str());
    if (c.folder)
      EXPECT_EQ(readFile(p + "/inner/deep.txt"), "deep");
    else
      EXPECT_EQ(readFile(p), "content of " + c.name);
  }
}

// Trashing a second file of the same name must not replace the first. Both must keep their own
// contents, and two info files must decode to the same original path.
TEST(NativeLinuxTrash, SameNameTwiceGivesTwoItems) {
  auto n = makeLinuxNative();
  const std::string dir = gScratch + "/trash-b";
  mkdirs(dir);
  const std::string p = dir + "/twice.txt";
  writeFile(p, "first");
  auto a = n->Trash(p);
  ASSERT_TRUE(a) << a.error();
  writeFile(p, "second");
  auto b = n->Trash(p);
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(*a, *b);
  EXPECT_EQ(readFile(*a), "first");
  EXPECT_EQ(readFile(*b), "second");
  int named = 0;
  for (const auto& i : trashInfos())
    if (percentDecode(infoValue(i.text, "Path")) == p) ++named;
  EXPECT_EQ(named, 2);
}

// Failure must come with text that can be shown, not an empty error.
TEST(NativeLinuxTrash, MissingItemFailsWithText) {
  auto n = makeLinuxNative();
  auto r = n->Trash(gScratch + "/never-there.txt");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

// ---- opening --------------------------------------------------------------------------------

TEST(NativeLinuxOpen, DefaultApplicationGetsThePathAsOneArgument) {
  auto n = makeLinuxNative();
  // The folder and file names hold command substitution, backticks and quotes. The recorder must
  // get the path byte for byte as its single argument, and no file named pwned may appear.
  const std::string dir = gScratch + "/open $(touch pwned); 'x' \"y\"";
  mkdirs(dir);
  const std::string p = dir + "/note `id`.txt";
  writeFile(p, "text");
  ::unlink((gBin + "/record-open.out").c_str());
  auto r = n->OpenDefault(p);
  ASSERT_TRUE(r) << r.error();
  auto got = awaitFile(gBin + "/record-open.out");
  ASSERT_TRUE(got) << "the default application was not started";
  EXPECT_EQ(*got, p);
  EXPECT_FALSE(exists(gScratch + "/pwned"));
}

// The report's first line is pwd -P, so the terminal must start in the folder itself. The second
// case shows that TERMINAL is split into words, with the quoted 'two words' staying one argument.
TEST(NativeLinuxOpen, TerminalStartsInTheFolderWithoutAShell) {
  auto n = makeLinuxNative();
  const std::string dir = gScratch + "/term $(touch pwned2); `id` 'q'";
  mkdirs(dir);
  const struct {
    std::string env;
    std::string report;
  } cases[] = {
      {gBin + "/fake-term", dir + "\n"},
      {gBin + "/fake-term --hold 'two words'", dir + "\n--hold\ntwo words\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    ::setenv("TERMINAL", c.env.c_str(), 1);
    ::unlink((gBin + "/fake-term.out").c_str());
    auto r = n->OpenTerminal(dir);
    ::unsetenv("TERMINAL");
    ASSERT_TRUE(r) << r.error();
    auto got = awaitFile(gBin + "/fake-term.out");
    ASSERT_TRUE(got) << "the terminal was not started";
    EXPECT_EQ(*got, c.report);
  }
  EXPECT_FALSE(exists(gScratch + "/pwned2"));
  EXPECT_FALSE(exists(dir + "/pwned2"));
}

// Traced by case: a named program that is installed is used with its words; a quoted path with
// spaces is one word; a missing or unbalanced choice falls back to xterm; an empty choice picks
// x-terminal-emulator; gnome-terminal wins over konsole, and konsole over xterm. Only
// gnome-terminal, xfce4-terminal and konsole get a folder argument. With nothing installed, there
// is no command.
TEST(NativeLinuxOpen, TerminalChoice) {
  const std::string dir = "/tmp/a b";
  using V = std::vector<std::string>;
  const struct {
    const char* env;
    std::set<std::string> installed;
    std::optional<V> want;
  } cases[] = {
      {"myterm -e", {"myterm", "xterm"}, V{"myterm", "-e"}},
      {"'/opt/my term/bin'", {"/opt/my term/bin"}, V{"/opt/my term/bin"}},
      {"missing-term", {"xterm"}, V{"xterm"}},
      {"", {"x-terminal-emulator", "xterm"}, V{"x-terminal-emulator"}},
      {nullptr, {"gnome-terminal", "konsole"}, V{"gnome-terminal", "--working-directory=" + dir}},
      {nullptr, {"konsole", "xterm"}, V{"konsole", "--workdir", dir}},
      {nullptr, {"xfce4-terminal"}, V{"xfce4-terminal", "--working-directory=" + dir}},
      {nullptr, {"xterm"}, V{"xterm"}},
      {"'unbalanced", {"xterm"}, V{"xterm"}},
      {nullptr, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    auto got = terminalCommand(c.env, dir, [&](const std::string& p) { return c.installed.count(p) > 0; });
    EXPECT_EQ(got, c.want);
  }
}

// ---- icons ------------------------------------------------------------------------------------

TEST(NativeLinuxIcons, ThemeLookupPicksClosestSizeThroughParents) {
  const std::string theme = gData + "/icons/VlTest";
  const std::string parent = gData + "/icons/VlParent";
  const struct {
    std::vector<std::string> names;
    int size;
    std::string want;
  } cases[] = {
      {{"folder"}, 16, theme + "/16x16/places/folder.png"},
      {{"folder"}, 20, theme + "/16x16/places/folder.png"},
      {{"folder"}, 40, theme + "/48x48/places/folder.png"},
      {{"folder"}, 256, theme + "/48x48/places/folder.png"},
      {{"no-such-icon", "folder"}, 48, theme + "/48x48/places/folder.png"},
      {{"vl-parent-only"}, 32, parent + "/32x32/apps/vl-parent-only.png"},
      {{"vl-parent-only", "folder"}, 16, theme + "/16x16/places/folder.png"},
      {{"no-such-icon-anywhere"}, 32, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.front() + " " + std::to_string(c.size));
    EXPECT_EQ(findThemeIcon(c.names, c.size), c.want);
  }
}

// A 40x20 picture asked at 32 comes back 32x32, red at the centre and transparent at the corner,
// so it is scaled to fit and padded rather than stretched. A missing file and size 0 both fail.
TEST(NativeLinuxIcons, RenderedSquareOfTheAskedSize) {
  const std::string wide = gScratch + "/wide.png";
  writePng(wide, 40, 20, 0xff0000ff);
  int w = 0, h = 0;
  auto png = renderIconFile(wide, 32);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(pixelAt(*png, 16, 16, &w, &h), 0xff0000ffu);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(pixelAt(*png, 0, 0) & 0xff, 0u) << "the padding is transparent";
  EXPECT_FALSE(renderIconFile(gScratch + "/none.png", 32));
  EXPECT_FALSE(renderIconFile(wide, 0));
}

// A .app folder gets the theme's folder icon. At 16 the red file is used; at 64 and 512 the green
// 48 file is scaled up. Sizes 0, -1 and 1025 fail with that exact text.
TEST(NativeLinuxIcons, PackageFolderIconFromTheTheme) {
  auto n = makeLinuxNative();
  mkdirs(gScratch + "/Calc.app");
  const struct {
    int size;
    uint32_t centre;
  } cases[] = {{16, 0xff0000ffu}, {64, 0x00ff00ffu}, {512, 0x00ff00ffu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto png = n->IconPNG(gScratch + "/Calc.app", c.size);
    ASSERT_TRUE(png) << png.error();
    int w = 0, h = 0;
    EXPECT_EQ(pixelAt(*png, c.size / 2, c.size / 2, &w, &h), c.centre);
    EXPECT_EQ(w, c.size);
    EXPECT_EQ(h, c.size);
  }
  for (int bad : {0, -1, 1025}) {
    auto r = n->IconPNG(gScratch + "/Calc.app", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "잘못된 아이콘 크기");
  }
}

// ---- the small services ------------------------------------------------------------------------

TEST(NativeLinuxServices, PackagesByExtensionAndKind) {
  auto n = makeLinuxNative();
  const std::string d = gScratch + "/pkgs";
  mkdirs(d + "/A.app");
  mkdirs(d + "/B.BUNDLE");
  mkdirs(d + "/plain.folder");
  mkdirs(d + "/app");
  writeFile(d + "/file.app", "x");
  ::symlink((d + "/A.app").c_str(), (d + "/link.app").c_str());
  const std::pair<std::string, bool> cases[] = {
      {d + "/A.app", true},          {d + "/B.BUNDLE", true}, {d + "/plain.folder", false},
      {d + "/app", false},           {d + "/file.app", false}, {d + "/link.app", true},
      {d + "/missing.app", false},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(n->IsPackage(p), want) << p;
}

// Aliases are not resolved, even for a symbolic link. The launch facts are empty, PermHelper
// succeeds whatever it is given, and the settings pane fails with text.
TEST(NativeLinuxServices, FixedAnswers) {
  auto n = makeLinuxNative();
  const std::string link = gScratch + "/alias-like";
  ::symlink("/tmp", link.c_str());
  auto al = n->ResolveAlias(link);
  EXPECT_FALSE(al.isAlias);
  EXPECT_TRUE(al.target.empty());
  EXPECT_FALSE(al.error);
  auto facts = n->LaunchFacts();
  EXPECT_TRUE(facts.bundlePath.empty());
  EXPECT_TRUE(facts.bundleId.empty());
  EXPECT_TRUE(n->PermHelper(true, "/x"));
  EXPECT_TRUE(n->PermHelper(false, ""));
  auto pane = n->OpenSettingsPane("allFiles");
  ASSERT_FALSE(pane);
  EXPECT_FALSE(pane.error().empty());
}

// Without hooks, each host call fails and the change count is 0. After installHostHooks, the calls
// reach the hooks in order, and the counter obtained before installing now returns the hook's 7. A
// fakeNative does not take hooks.
TEST(NativeLinuxServices, HostHooksAndTheirAbsence) {
  auto n = makeLinuxNative();
  EXPECT_EQ(n->DragFiles(1, {"/a"}).error(), "창이 없다");
  EXPECT_EQ(n->PasteboardWriteFiles({}, false).error(), "빈 목록");
  EXPECT_FALSE(n->PasteboardWriteFiles({"/a"}, true));
  EXPECT_FALSE(n->PasteboardWriteText("t"));
  auto* counter = capability<PasteboardCounter>(n);
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->PasteboardChangeCount(), 0);

  std::vector<std::string> seen;
  NativeHostHooks h;
  h.dragFiles = [&](uint64_t win, const std::vector<std::string>& p) -> NResult<> {
    seen.push_back("drag " + std::to_string(win) + " " + p.front());
    return {};
  };
  h.pasteboardWriteFiles = [&](const std::vector<std::string>& p, bool cut) -> NResult<> {
    seen.push_back(std::string(cut ? "cut " : "copy ") + p.front());
    return {};
  };
  h.pasteboardWriteText = [&](const std::string& t) -> NResult<> {
    seen.push_back("text " + t);
    return {};
  };
  h.pasteboardChangeCount = [] { return int64_t{7}; };
  ASSERT_TRUE(installHostHooks(*n, h));
  EXPECT_TRUE(n->DragFiles(2, {"/a"}));
  EXPECT_TRUE(n->PasteboardWriteFiles({"/b"}, true));
  EXPECT_TRUE(n->PasteboardWriteText("hi"));
  EXPECT_EQ(counter->PasteboardChangeCount(), 7);
  EXPECT_EQ(seen, (std::vector<std::string>{"drag 2 /a", "cut /b", "text hi"}));

  fakeNative fake(gScratch);
  EXPECT_FALSE(installHostHooks(fake, h));
}

// Each makeLinuxNative call adds exactly one to the shared counter.
TEST(NativeLinuxServices, RealServicesAreCounted) {
  int before = realNativeMade.load();
  auto n = makeLinuxNative();
  EXPECT_EQ(realNativeMade.load(), before + 1);
}

// A plain scratch folder has no volume facts, and ejecting it fails with a message that names the
// path.
TEST(NativeLinuxServices, VolumesOfPlainFoldersAreUnknown) {
  auto n = makeLinuxNative();
  auto* info = capability<VolumeInformer>(n);
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(info->VolumeInfo(gScratch).obtained);
  auto r = n->Eject(gScratch);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(gScratch), std::string::npos) << r.error();
}

// GIO's volume monitor may only be used on the main thread. This program's
// own definition of its mount listing stands in for GIO's (the service is
// linked into this program) and notes every thread that asks.
namespace {
// The ids of every thread that reached the mount listing. The mutex is needed because request
// workers call in from their own threads.
std::mutex gMonitorMu;
std::set<std::thread::id> gMonitorThreads;
}  // namespace

// A definition in the executable takes precedence over GIO's for calls that go through the dynamic
// linker. RTLD_NEXT then finds GIO's own function, which does the real work. The static lookup
// runs only once.
extern "C" GList* g_volume_monitor_get_mounts(GVolumeMonitor* monitor) {
  {
    std::lock_guard lk(gMonitorMu);
    gMonitorThreads.insert(std::this_thread::get_id());
  }
  using Fn = GList* (*)(GVolumeMonitor*);
  static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "g_volume_monitor_get_mounts"));
  return real(monitor);
}

// Four threads make 100 volume queries and one ejection each, while the main thread iterates the
// default context without blocking. The test passes only if the listing was reached at least once
// and every call came from the main thread.
TEST(NativeLinuxServices, VolumeMonitorOnlyOnTheMainThread) {
  auto n = makeLinuxNative();
  auto* info = capability<VolumeInformer>(n);
  ASSERT_NE(info, nullptr);
  // Request workers ask for volume facts and ejections while the main
  // thread runs its loop.
  std::atomic<int> running{4};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        EXPECT_FALSE(info->VolumeInfo("/nowhere/" + std::to_string(k)).obtained);
        (void)info->VolumeInfo("/");
      }
      auto r = n->Eject("/nowhere");
      // An ejection that succeeded compares an empty string against the expected error text, so it
      // also fails.
      EXPECT_EQ(r ? std::string() : r.error(), "마운트를 찾을 수 없다: /nowhere");
      --running;
    });
  while (running.load() > 0) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& w : workers) w.join();
  std::lock_guard lk(gMonitorMu);
  EXPECT_FALSE(gMonitorThreads.empty()) << "the mount listing was never asked for here";
  for (const auto& id : gMonitorThreads) EXPECT_EQ(id, std::this_thread::get_id());
}

// Arguments are split at NUL bytes. A final NUL adds no empty entry, two NULs in a row give an
// empty one, a missing final NUL still yields the last argument, and empty input gives none. For
// example, 7+1, 6+1 and 8+1 bytes make the 24 of the first case.
TEST(NativeLinuxServices, CommandLineSplit) {
  using V = std::vector<std::string>;
  const std::pair<std::string, V> cases[] = {
      {std::string("vostrel\0--root\0/tmp/x y\0", 24), V{"vostrel", "--root", "/tmp/x y"}},
      {std::string("a\0\0b\0", 5), V{"a", "", "b"}},
      {std::string("solo"), V{"solo"}},
      {std::string(), V{}},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(splitCmdline(raw), want);
}

// The process a test of trash_job_test.cpp starts and kills.
int trashKillChild(const char* dir);

// When VL_TRASH_KILL_CHILD is set, this process is the child another test starts and kills, so it
// returns before prepareHome and keeps the home it inherited. Otherwise the private home must
// exist before gtest starts and any test touches GLib. The temporary tree is removed after every
// test has run.
int main(int argc, char** argv) {
  // Run by that test with the home it prepared: no home of its own.
  if (const char* dir = std::getenv("VL_TRASH_KILL_CHILD")) return trashKillChild(dir);
  prepareHome();
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  removeTree(gRoot);
  return rc;
}
