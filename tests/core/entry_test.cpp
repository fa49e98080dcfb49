/*
 * Checks how a filesystem item becomes an Entry. It covers the fields for each kind of item, when
 * the desktop services are asked whether a folder is a package, immutable files shown as
 * read-only, folder labels by fixed name and by XDG role, the root entry, stat failures, extension
 * rules and identity text. Most tests use EntryTest, which makes a jail folder in a TempTree,
 * points the App's Jail and Home at it and installs a PkgNative. entryOf turns a path relative to
 * the jail into a SafePath with safeItem and then into an Entry with statEntry.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "core/app.hpp"
#include "core/entry.hpp"
#include "core/native.hpp"
#include "core/pathsafe.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
using testutil::TempTree;

namespace {

// Desktop services that only answer the package question (by the test
// extensions) and count how often they were asked.
class PkgNative : public Native {
 public:
  // Atomic count of IsPackage calls; askedPaths keeps the paths in the order they were asked.
  std::atomic<int> asked{0};
  std::vector<std::string> askedPaths;

  bool IsPackage(const std::string& path) override {
    ++asked;
    askedPaths.push_back(path);
    // Answers from the base name's extension alone, using isPackageExt, and never touches the
    // disk.
    return isPackageExt(extOf(baseOf(path)));
  }
  // Every other service returns the "n/a" error, so none of them acts on the system during these
  // tests.
  NResult<> DragFiles(uint64_t, const std::vector<std::string>&) override { return no(); }
  NResult<> Eject(const std::string&) override { return no(); }
  NResult<std::vector<uint8_t>> IconPNG(const std::string&, int) override {
    return std::unexpected("n/a");
  }
  BundleFacts LaunchFacts() override { return {}; }
  NResult<> OpenDefault(const std::string&) override { return no(); }
  NResult<> OpenFinderTrash() override { return no(); }
  NResult<> OpenSettingsPane(const std::string&) override { return no(); }
  NResult<> OpenTerminal(const std::string&) override { return no(); }
  NResult<> PasteboardWriteFiles(const std::vector<std::string>&, bool) override { return no(); }
  NResult<> PasteboardWriteText(const std::string&) override { return no(); }
  NResult<> PermHelper(bool, const std::string&) override { return no(); }
  NResult<> Relaunch(const std::string&) override { return no(); }
  AliasResult ResolveAlias(const std::string&) override { return {}; }
  NResult<std::string> Trash(const std::string&) override { return std::unexpected("n/a"); }

 private:
  static NResult<> no() { return std::unexpected("n/a"); }
};

// Uses lstat, so a link gets its own identity rather than its target's; returns an empty string
// when lstat fails.
std::string idOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return entryID(st);
}

constexpr int64_t fixedMs = 1700000000123;  // 2023-11-14, with milliseconds

// Sets the access and modification times without following links, so dangling and looping links
// get a time too. tv_sec is 1700000000 and tv_nsec is 123*1000000+456789 = 123456789, so mtimeMs
// must drop the sub-millisecond part and give exactly fixedMs.
void setMtime(const std::string& path) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = fixedMs / 1000;
  ts[0].tv_nsec = ts[1].tv_nsec = (fixedMs % 1000) * 1000000 + 456789;
  ::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jail = t.dir("jail");
    // Jail and Home are the same folder, so the user-folder labels apply to folders made directly
    // in the jail.
    app.Jail = app.Home = jail;
    app.TestMode = true;
    app.native = native;
  }

  Entry entryOf(const std::string& rel) {
    // An empty rel means the jail itself. A failure is recorded with EXPECT and a default Entry is
    // returned, so the later checks fail visibly instead of the test crashing.
    auto sp = safeItem(app, rel.empty() ? jail : jail + "/" + rel);
    EXPECT_TRUE(sp) << rel;
    auto e = statEntry(app, sp.value_or(SafePath{}));
    EXPECT_TRUE(e) << rel;
    return e.value_or(Entry{});
  }

  TempTree t;
  App app;
  // Shared with app.native, so the test reads the counts that statEntry caused.
  std::shared_ptr<PkgNative> native = std::make_shared<PkgNative>();
  std::string jail;
};

}  // namespace

TEST_F(EntryTest, FieldsByKind) {
  t.file("jail/A.TXT", "hello");
  t.file("jail/.bashrc", "x");
  t.file("jail/archive.tar.gz", "gz");
  t.file("jail/trailing.", "");
  t.file("jail/run.sh", "#!", 0755);
  t.file("jail/group-exec", "", 0610);
  t.file("jail/ro.txt", "r", 0444);
  t.dir("jail/Photos.old");
  t.dir("jail/X.app");
  t.dir("jail/Y.APP");
  t.dir("jail/ro-dir", 0555);
  t.link("jail/linkdir", "Photos.old");
  t.link("jail/linkfile.txt", "A.TXT");
  t.link("jail/dangling", "nowhere/x");
  t.link("jail/linkpkg", "X.app");
  t.link("jail/selfloop", "selfloop");
  ASSERT_EQ(::mkfifo((jail + "/fifo").c_str(), 0644), 0);

  struct Want {
    std::string name;
    std::string kind;
    bool isDir = false, pkg = false;
    int64_t size = 0;
    std::string ext;
    bool hidden = false, readOnly = false, exec = false;
    std::string linkTarget;
    bool broken = false;
  };
  // The fields are filled in order and the rest keep their defaults. A few examples: group-exec
  // (mode 0610) counts as exec; linkdir has isDir true and linkfile.txt has size 5, both taken
  // from their targets; linkpkg is never a package; dangling and selfloop are broken; a folder's
  // ext is set only when it is a package.
  const Want cases[] = {
      {"A.TXT", "file", false, false, 5, "txt"},
      {".bashrc", "file", false, false, 1, "", true},
      {"archive.tar.gz", "file", false, false, 2, "gz"},
      {"trailing.", "file", false, false, 0, ""},
      {"run.sh", "file", false, false, 2, "sh", false, false, true},
      {"group-exec", "file", false, false, 0, "", false, false, true},
      {"ro.txt", "file", false, false, 1, "txt", false, true},
      {"Photos.old", "dir", true, false, 0, ""},
      {"X.app", "dir", false, true, 0, "app"},
      {"Y.APP", "dir", false, true, 0, "app"},
      {"ro-dir", "dir", true, false, 0, "", false, true},
      {"linkdir", "link", true, false, 0, "", false, false, false, "Photos.old"},
      {"linkfile.txt", "link", false, false, 5, "txt", false, false, false, "A.TXT"},
      {"dangling", "link", false, false, 0, "", false, false, false, "nowhere/x", true},
      {"linkpkg", "link", false, false, 0, "", false, false, false, "X.app"},
      {"selfloop", "link", false, false, 0, "", false, false, false, "selfloop", true},
      {"fifo", "other", false, false, 0, ""},
  };
  for (const auto& w : cases) {
    SCOPED_TRACE(w.name);
    const std::string path = jail + "/" + w.name;
    setMtime(path);
    Entry e = entryOf(w.name);
    EXPECT_EQ(e.name, w.name);
    EXPECT_EQ(e.path, path);
    EXPECT_EQ(e.id, idOf(path));
    EXPECT_EQ(e.kind.str(), w.kind);
    EXPECT_EQ(e.isDir, w.isDir);
    EXPECT_EQ(e.pkg, w.pkg);
    EXPECT_EQ(e.size, w.size);
    EXPECT_EQ(e.ext, w.ext);
    EXPECT_EQ(e.hidden, w.hidden);
    EXPECT_EQ(e.readOnly, w.readOnly);
    EXPECT_EQ(e.exec, w.exec);
    EXPECT_EQ(e.linkTarget, w.linkTarget);
    EXPECT_EQ(e.broken, w.broken);
    EXPECT_EQ(e.label, "");
    EXPECT_EQ(e.mtimeMs, fixedMs);
    StatInfo info{};
    ASSERT_EQ(lstatInfo(path, info), 0);
    // When statx reports a birth time, btimeMs is that time in milliseconds; otherwise it falls
    // back to mtimeMs.
    if (info.stx_mask & STATX_BTIME) {
      EXPECT_EQ(e.btimeMs, info.stx_btime.tv_sec * 1000 + info.stx_btime.tv_nsec / 1000000);
    } else {
      EXPECT_EQ(e.btimeMs, e.mtimeMs);
    }
  }
}

// Names without an extension, including a leading-dot name, never reach IsPackage; Photos.old is
// asked once even though the answer is no.
TEST_F(EntryTest, PackagesAreAskedOnlyForNamesWithExtensions) {
  t.dir("jail/plain");
  t.dir("jail/.hidden");
  t.dir("jail/Photos.old");
  t.dir("jail/Z.bundle");
  t.link("jail/tobundle", "Z.bundle");
  entryOf("plain");
  entryOf(".hidden");
  EXPECT_EQ(native->asked, 0);
  entryOf("Photos.old");
  EXPECT_EQ(native->asked, 1);
  // A link is judged by its resolved target's name.
  Entry l = entryOf("tobundle");
  EXPECT_FALSE(l.isDir);
  EXPECT_FALSE(l.pkg);
  // The link itself is neither a folder nor a package, but the question was asked about its
  // target's full path.
  ASSERT_EQ(native->askedPaths.size(), 2u);
  EXPECT_EQ(native->askedPaths.back(), jail + "/Z.bundle");

  app.native.reset();  // without desktop services nothing is a package
  Entry b = entryOf("Z.bundle");
  EXPECT_TRUE(b.isDir);
  EXPECT_FALSE(b.pkg);
  // Without services, Z.bundle is a plain folder, so its ext stays empty, as with Photos.old.
  EXPECT_EQ(b.ext, "");
  EXPECT_FALSE(isPackageDir(app, jail + "/Z.bundle"));
}

TEST_F(EntryTest, LockedItemsAreReadOnly) {
  const std::string f = t.file("jail/locked.txt", "x", 0644);
  int fd = ::open(f.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // The immutable flag is added to the file's current flags through the Linux inode-flags ioctl;
  // set stays false if either call is refused.
  bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (set) {
    int locked = flags | FS_IMMUTABLE_FL;
    set = ::ioctl(fd, FS_IOC_SETFLAGS, &locked) == 0;
  }
  // Cleared on every way out, or the tree cannot be removed.
  struct Unlock {
    // Holds the descriptor and the original flags with the immutable bit cleared; the destructor
    // writes them back and closes the descriptor.
    int fd, flags;
    ~Unlock() {
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      ::close(fd);
    }
  } unlock{fd, flags & ~FS_IMMUTABLE_FL};
  // The skip returns from the test, and the Unlock destructor above still runs.
  if (!set) GTEST_SKIP() << "this file system refuses the immutable flag";

  StatInfo info{};
  ASSERT_EQ(lstatInfo(f, info), 0);
  EXPECT_TRUE(isImmutable(info));
  Entry e = entryOf("locked.txt");
  EXPECT_TRUE(e.readOnly);
  EXPECT_FALSE(entryOf("").readOnly);  // the jail itself, 0755 and unlocked
}

// Only the fixed user-folder names directly under Home get labels. The same name deeper down, a
// link to a labelled folder, and a file with such a name get none.
TEST_F(EntryTest, LabelsOfTheUserFolders) {
  for (auto n : userFolderNames) t.dir("jail/" + std::string(n));
  t.dir("jail/docs");
  t.dir("jail/docs/Desktop");                        // a Desktop elsewhere
  t.link("jail/docs/Music", jail + "/Music");        // a link to a labelled folder
  t.file("jail/docs/Documents");

  const std::pair<std::string, std::string> cases[] = {
      {"Desktop", "바탕 화면"},   {"Documents", "문서"}, {"Downloads", "다운로드"},
      {"Pictures", "사진"},       {"Music", "음악"},     {"Movies", "동영상"},
      {"docs", ""},               {"docs/Desktop", ""},  {"docs/Music", ""},
      {"docs/Documents", ""},     {"", ""},
  };
  for (const auto& [rel, label] : cases) {
    EXPECT_EQ(entryOf(rel).label, label) << rel;
    EXPECT_EQ(labelForPath(app, rel.empty() ? jail : jail + "/" + rel), label) << rel;
  }
  // With a null third argument the lookup gives no label, even for a labelled name.
  EXPECT_EQ(labelFor(app, "Desktop", nullptr), "");
  EXPECT_EQ(labelForPath(app, jail + "/missing"), "");

  // A user folder kept elsewhere behind a link: the folder it leads to is
  // the labelled one, never the link.
  ASSERT_EQ(::rename((jail + "/Movies").c_str(), (jail + "/docs/Movies").c_str()), 0);
  t.link("jail/Movies", jail + "/docs/Movies");
  EXPECT_EQ(entryOf("Movies").label, "");
  EXPECT_EQ(entryOf("docs/Movies").label, "동영상");
}

TEST(EntryLabels, RealHomeByXdgRole) {
  TempTree t;
  const char* oldConf = std::getenv("XDG_CONFIG_HOME");
  std::optional<std::string> saved = oldConf ? std::optional<std::string>(oldConf) : std::nullopt;
  ::unsetenv("XDG_CONFIG_HOME");
  const std::string home = t.dir("home");
  t.dir("home/.config");
  t.file("home/.config/user-dirs.dirs",
         "XDG_DESKTOP_DIR=\"$HOME/바탕화면\"\nXDG_MUSIC_DIR=\"$HOME/\"\n");
  for (auto n : {"바탕화면", "Desktop", "Videos", "Movies", "Music"}) t.dir("home/" + std::string(n));
  App app;
  app.Home = home;

  // Once the desktop role points elsewhere, "Desktop" loses its label; "Videos" gets the movies
  // label through the default roles, and "Movies" gets none.
  const std::pair<std::string, std::string> cases[] = {
      {"바탕화면", "바탕 화면"}, {"Desktop", ""}, {"Videos", "동영상"}, {"Movies", ""},
      {"Music", ""},  // the role points at the home folder: switched off
  };
  for (const auto& [name, label] : cases) {
    auto sp = safeItem(app, home + "/" + name);
    ASSERT_TRUE(sp);
    auto e = statEntry(app, *sp);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->label, label) << name;
  }
  // Home itself is never labelled, even when a role points at it.
  EXPECT_EQ(labelForPath(app, home), "");
  if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
}

TEST(EntryLabels, RootFolders) {
  App app;
  struct stat st {};
  if (::stat("/home", &st) == 0 && S_ISDIR(st.st_mode)) {
    // Checked only where /home exists as a folder; /usr gets no label.
    EXPECT_EQ(labelForPath(app, "/home"), "사용자");
  }
  EXPECT_EQ(labelForPath(app, "/usr"), "");
  auto root = safeItem(app, "/");
  ASSERT_TRUE(root);
  auto e = statEntry(app, *root);
  ASSERT_TRUE(e);
  // The root entry is named "/" rather than an empty base name.
  EXPECT_EQ(e->name, "/");
  EXPECT_EQ(e->path, "/");
  EXPECT_EQ(e->kind.str(), "dir");
}

TEST_F(EntryTest, StatEntryFailuresAreSystemErrors) {
  auto missing = safeItem(app, jail + "/missing");
  ASSERT_TRUE(missing);
  auto e = statEntry(app, *missing);
  ASSERT_FALSE(e);
  // The error is the raw errno from the failed stat; a default SafePath is refused as well.
  EXPECT_EQ(e.error(), ENOENT);
  EXPECT_FALSE(statEntry(app, SafePath{}));
}

TEST(EntryRules, Extensions) {
  const std::pair<std::string, std::string> cases[] = {
      {"A.TXT", "txt"}, {"Report.Final.PDF", "pdf"}, {".bashrc", ""}, {"trailing.", ""},
      {"noext", ""},    {"archive.tar.gz", "gz"},    {"..", ""},      {"사진.JPG", "jpg"},
      {"a.한글", "한글"},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(extOf(name), ext) << name;
}

TEST(EntryRules, IdentityTextsAgree) {
  TempTree t;
  const std::string f = t.file("f");
  StatInfo info{};
  ASSERT_EQ(lstatInfo(f, info), 0);
  struct stat st {};
  ASSERT_EQ(::lstat(f.c_str(), &st), 0);
  EXPECT_EQ(entryID(info), entryID(st));
  // The identity text is the device and inode in decimal, separated by a colon; the statx and stat
  // forms must agree, and without STATX_INO in the mask it is empty.
  EXPECT_EQ(entryID(info), std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  info.stx_mask &= ~STATX_INO;
  EXPECT_EQ(entryID(info), "");
}
