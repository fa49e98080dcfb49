/*
 * Provides the test doubles for the desktop services. fakeNative records each call in a locked log
 * and answers most calls with success; it checks that the paths it touches stay inside its Bound
 * folder and aborts the process when one does not. Its Trash moves items into a trash folder
 * inside Bound. mixedNative wraps a fake and a real service: trash, open and clipboard calls go to
 * the real one when asked and are logged with a "(real)" suffix, and everything else goes to the
 * fake. makeTestNative picks the plainest of these for the options given, and the TestNativeLog
 * command returns the native log followed by the window log.
 */
#include "core/native.hpp"

#include <fcntl.h>
#include <png.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include <fmt/core.h>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/err.hpp"
#include "core/pathsafe.hpp"
#include "core/text.hpp"
#include "core/windows.hpp"

namespace vl {

std::atomic<int> realNativeMade{0};

// A path outside the bound ends the whole process, not only the call that gave it.
void boundViolation(const std::string& message) {
  // One write, so the line stays whole even when other threads print.
  std::string line = "[vostrel] " + message + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

// Null when the service has no FakeBased capability, so a caller can tell a fake from a real
// Native.
fakeNative* fakeOf(const std::shared_ptr<Native>& n) {
  auto* fb = capability<FakeBased>(n);
  return fb ? &fb->fakeBase() : nullptr;
}

namespace {

std::string resolveText(int no) { return errnoText(no); }

// True only for a name with an extension that isPackageExt accepts, so a name with no extension is
// never a package.
bool hasPackageExt(std::string_view path) {
  std::string ext = extOf(baseOf(path));
  return !ext.empty() && isPackageExt(ext);
}

// A square, fully opaque grey PNG: the fake's stand-in for every icon.
std::vector<uint8_t> greyPNG(int size) {
  std::vector<uint8_t> out;
  // Until setjmp below, failure shows only as null results; each one returns an empty vector.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return out;
  }
  // One row holds size RGBA pixels of grey 128 with alpha 255, and the same row is written size
  // times; for example, size 16 gives a 64-byte row.
  std::vector<uint8_t> row(static_cast<std::size_t>(size) * 4);
  for (std::size_t i = 0; i < row.size(); i += 4) {
    row[i] = row[i + 1] = row[i + 2] = 128;
    row[i + 3] = 255;
  }
  // When a later libpng call fails, control jumps back here, both structures are freed, and the
  // empty result makes IconPNG report an error.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // Output is appended to out through the io pointer rather than written to a FILE.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t len) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + len);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y) png_write_row(png, row.data());
  // png_write_end writes the trailer, so out then holds a complete file.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// mkdir -p with the given mode; 0 or the error number.
int makeDirs(const std::string& dir, mode_t mode) {
  // stat follows links, so a link to a folder counts as present, and an existing non-folder
  // answers ENOTDIR. Missing parents are made first, recursively.
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (dir != "/") {
    std::string parent(parentOf(dir));
    // The check stops the recursion at the point where parentOf gives back the path itself.
    if (parent != dir)
      if (int e = makeDirs(parent, mode)) return e;
  }
  // EEXIST counts as success, since the folder may appear between the stat and the mkdir.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return errno;
  return 0;
}

}  // namespace

// ---- the recording fake ---------------------------------------------------------

fakeNative::fakeNative(std::string bound, fakePerm p) : Bound(std::move(bound)), perm(std::move(p)) {}
fakeNative::~fakeNative() = default;

void fakeNative::record(std::string method, std::vector<std::string> args) {
  std::lock_guard lk(mu);
  calls.push_back(NativeCall{std::move(method), std::move(args)});
}

// Returns a copy, so the caller can read it while other threads keep recording.
std::vector<NativeCall> fakeNative::NativeLog() {
  std::lock_guard lk(mu);
  return calls;
}

int fakeNative::Calls(std::string_view method) {
  std::lock_guard lk(mu);
  int n = 0;
  for (const auto& c : calls)
    if (c.method == method) ++n;
  return n;
}

fakePerm fakeNative::Perm() {
  std::lock_guard lk(mu);
  return perm;
}

// Only the fields set in the patch change, and DenyDirs is replaced whole, not merged.
void fakeNative::SetPerm(const fakePermPatch& p) {
  std::lock_guard lk(mu);
  if (p.FullDisk) perm.FullDisk = *p.FullDisk;
  if (p.BundlePath) perm.BundlePath = *p.BundlePath;
  if (p.BundleID) perm.BundleID = *p.BundleID;
  if (p.DenyDirs) perm.DenyDirs = std::set<std::string>(p.DenyDirs->begin(), p.DenyDirs->end());
  if (p.DenyTrash) perm.DenyTrash = *p.DenyTrash;
  if (p.ParentPID) perm.ParentPID = *p.ParentPID;
}

// Checks a path the fake will write to. Bound must resolve, and the path must be absolute and
// already clean; its parent is then resolved, so a link on the way cannot lead out, while the last
// part stays unresolved. For example, with Bound /t and /t/a a link to /etc, the path /t/a/x
// resolves to /etc/x and the process aborts.
std::string fakeNative::mustInside(std::string_view op, const std::string& path) {
  if (Bound.empty()) boundViolation(fmt::format("fakeNative.{}: Bound 가 비어 있다", op));
  auto bound = resolveAll(Bound);
  if (!bound)
    boundViolation(fmt::format("fakeNative.{}: Bound 를 풀 수 없다: {}", op, resolveText(bound.error())));
  if (path.empty() || path[0] != '/' || cleanPath(path) != path)
    boundViolation(fmt::format("fakeNative.{}: 정규형 절대 경로가 아니다: {}", op, quote(path)));
  auto parent = resolveAll(parentOf(path));
  if (!parent)
    boundViolation(fmt::format("fakeNative.{}: 부모를 풀 수 없다: {}", op, resolveText(parent.error())));
  std::string resolved = joinPath(*parent, baseOf(path));
  // The "/" suffix refuses Bound itself and siblings such as /t2 that begin with the same text.
  if (!resolved.starts_with(*bound + "/"))
    boundViolation(fmt::format("fakeNative.{}: Bound({}) 밖 쓰기: {}", op, *bound, resolved));
  return resolved;
}

// Read paths are checked by text only, after cleaning, with no link resolution; an empty or
// unresolvable Bound leaves bound empty, so ok is false and the process aborts.
void fakeNative::mustReadable(std::string_view op, const std::string& path) {
  auto bound = Bound.empty() ? std::expected<std::string, int>(std::unexpected(ENOENT))
                             : resolveAll(Bound);
  // The prefix test is made on the cleaned path: "/jail/../etc" begins with
  // the jail's text but names a place outside it.
  bool ok = bound && !path.empty() && path[0] == '/' &&
            cleanPath(path).starts_with(*bound + "/");
  if (!ok) boundViolation(fmt::format("fakeNative.{}: Bound({}) 밖 경로: {}", op, Bound, path));
}

// Null when Bound is empty or cannot be resolved.
std::optional<std::string> fakeNative::testTrashDir() {
  if (Bound.empty()) return std::nullopt;
  auto bound = resolveAll(Bound);
  if (!bound) return std::nullopt;
  return joinPath(*bound, testTrashName);
}

NResult<std::string> fakeNative::trashInto(const std::string& path) {
  auto dir = testTrashDir();
  if (!dir) return std::unexpected(fmt::format("mkdir {}: {}", Bound, errnoText(ENOENT)));
  if (int e = makeDirs(*dir, 0755)) return std::unexpected(fmt::format("mkdir {}: {}", *dir, errnoText(e)));
  std::string base(baseOf(path));
  // The numbers restart with every process while the folder outlives it:
  // the placement is exclusive, and a taken name moves on to the next number
  // rather than replacing an item trashed by an earlier run.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    uint64_t n;
    {
      std::lock_guard lk(mu);
      // seq is shared by every Trash call on this fake and taken under mu, so two threads never
      // try the same number.
      n = ++seq;
    }
    std::string dest = joinPath(*dir, fmt::format("{}-{}", n, base));
    // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing the destination; any
    // other error ends the call with a message that names both paths.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0)
      return dest;
    if (errno != EEXIST)
      return std::unexpected(fmt::format("rename {} {}: {}", path, dest, errnoText(errno)));
  }
  // After 10000 taken names in a row, the call fails with EEXIST.
  return std::unexpected(fmt::format("rename {}: {}", path, errnoText(EEXIST)));
}

// Every path must pass the read check before anything is recorded. The drag hook is copied under
// mu and called outside the lock, so a hook that sets a new hook does not block on mu.
NResult<> fakeNative::DragFiles(uint64_t win, const std::vector<std::string>& paths) {
  for (const auto& p : paths) mustReadable("DragFiles", p);
  std::vector<std::string> args{std::to_string(win)};
  args.insert(args.end(), paths.begin(), paths.end());
  record("DragFiles", std::move(args));
  WindowDrag drag;
  {
    std::lock_guard lk(mu);
    drag = windowDrag;
  }
  if (drag) return drag(win, paths);
  return {};
}

void fakeNative::SetWindowDrag(WindowDrag fn) {
  std::lock_guard lk(mu);
  windowDrag = std::move(fn);
}

NResult<> fakeNative::Eject(const std::string& mountPath) {
  record("Eject", {mountPath});
  return {};
}

NResult<std::vector<uint8_t>> fakeNative::IconPNG(const std::string& path, int size) {
  record("IconPNG", {path, std::to_string(size)});
  // The size is checked after recording, so refused sizes still appear in the log; sizes from 1 to
  // 1024 are accepted.
  if (size < 1 || size > 1024) return std::unexpected(fmt::format("잘못된 크기 {}", size));
  auto png = greyPNG(size);
  if (png.empty()) return std::unexpected(std::string("PNG 를 만들 수 없다"));
  return png;
}

// A package needs an accepted extension and must be a folder; stat follows links, so a link to
// such a folder also counts.
bool fakeNative::IsPackage(const std::string& path) {
  record("IsPackage", {path});
  if (!hasPackageExt(path)) return false;
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

BundleFacts fakeNative::LaunchFacts() {
  std::lock_guard lk(mu);
  return BundleFacts{perm.BundlePath, perm.BundleID};
}

NResult<> fakeNative::OpenDefault(const std::string& path) {
  record("OpenDefault", {path});
  return {};
}

NResult<> fakeNative::OpenFinderTrash() {
  record("OpenFinderTrash", {});
  return {};
}

NResult<> fakeNative::OpenSettingsPane(const std::string& pane) {
  record("OpenSettingsPane", {pane});
  return {};
}

NResult<> fakeNative::OpenTerminal(const std::string& folder) {
  record("OpenTerminal", {folder});
  return {};
}

NResult<> fakeNative::PasteboardWriteFiles(const std::vector<std::string>& paths, bool cut) {
  std::vector<std::string> args{cut ? "true" : "false"};
  args.insert(args.end(), paths.begin(), paths.end());
  record("PasteboardWriteFiles", std::move(args));
  return {};
}

NResult<> fakeNative::PasteboardWriteText(const std::string& text) {
  record("PasteboardWriteText", {text});
  return {};
}

NResult<> fakeNative::PermHelper(bool show, const std::string& bundlePath) {
  record("PermHelper", {show ? "true" : "false", bundlePath});
  return {};
}

NResult<> fakeNative::Relaunch(const std::string& bundlePath) {
  record("Relaunch", {bundlePath});
  return {};
}

AliasResult fakeNative::ResolveAlias(const std::string& path) {
  record("ResolveAlias", {path});
  return {};
}

NResult<std::string> fakeNative::Trash(const std::string& path) {
  record("Trash", {path});
  // The item is moved by its resolved path, so a link in a parent folder has already been turned
  // into the real location.
  std::string resolved = mustInside("Trash", path);
  return trashInto(resolved);
}

// ---- the mixed service ------------------------------------------------------------

mixedNative::mixedNative(std::shared_ptr<fakeNative> f, std::shared_ptr<Native> r, bool rt,
                         bool ro, bool rc)
    : fake(std::move(f)), real(std::move(r)), realTrash(rt), realOpen(ro), realClip(rc) {}

namespace {
// A build without desktop services still accepts the options; asking for a
// real effect then fails instead of quietly pretending.
const std::string noRealService = "이 빌드에는 실제 데스크톱 서비스가 없다";
}  // namespace

NResult<std::string> mixedNative::Trash(const std::string& path) {
  // With realTrash off, the fake does everything, including its own record. With it on, the call
  // is logged as Trash(real) and, when no real service exists, fails instead of pretending.
  if (!realTrash) return fake->Trash(path);
  fake->record("Trash(real)", {path});
  if (!real) return std::unexpected(noRealService);
  return real->Trash(path);
}

NResult<> mixedNative::OpenDefault(const std::string& path) {
  // With realOpen off, only the fake's log sees the request; no fake method is called.
  if (!realOpen) {
    fake->record("OpenDefault", {path});
    return {};
  }
  fake->record("OpenDefault(real)", {path});
  if (!real) return std::unexpected(noRealService);
  return real->OpenDefault(path);
}

NResult<> mixedNative::OpenTerminal(const std::string& folder) {
  if (!realOpen) {
    fake->record("OpenTerminal", {folder});
    return {};
  }
  fake->record("OpenTerminal(real)", {folder});
  if (!real) return std::unexpected(noRealService);
  return real->OpenTerminal(folder);
}

// Drag, eject, icons, packages, launch facts, settings, the permission helper, relaunch and
// aliases always go to the fake, whatever the options.
NResult<> mixedNative::DragFiles(uint64_t win, const std::vector<std::string>& paths) {
  return fake->DragFiles(win, paths);
}
NResult<> mixedNative::Eject(const std::string& mountPath) { return fake->Eject(mountPath); }
NResult<std::vector<uint8_t>> mixedNative::IconPNG(const std::string& path, int size) {
  return fake->IconPNG(path, size);
}
bool mixedNative::IsPackage(const std::string& path) { return fake->IsPackage(path); }
BundleFacts mixedNative::LaunchFacts() { return fake->LaunchFacts(); }
NResult<> mixedNative::OpenFinderTrash() { return fake->OpenFinderTrash(); }
NResult<> mixedNative::OpenSettingsPane(const std::string& pane) {
  return fake->OpenSettingsPane(pane);
}
NResult<> mixedNative::PasteboardWriteFiles(const std::vector<std::string>& paths, bool cut) {
  if (!realClip) return fake->PasteboardWriteFiles(paths, cut);
  std::vector<std::string> args{cut ? "true" : "false"};
  args.insert(args.end(), paths.begin(), paths.end());
  fake->record("PasteboardWriteFiles(real)", std::move(args));
  if (!real) return std::unexpected(noRealService);
  return real->PasteboardWriteFiles(paths, cut);
}
NResult<> mixedNative::PasteboardWriteText(const std::string& text) {
  if (!realClip) return fake->PasteboardWriteText(text);
  fake->record("PasteboardWriteText(real)", {text});
  if (!real) return std::unexpected(noRealService);
  return real->PasteboardWriteText(text);
}
// Zero when the real service offers no PasteboardCounter.
int64_t mixedClipNative::PasteboardChangeCount() {
  auto* counter = capability<PasteboardCounter>(realService());
  return counter ? counter->PasteboardChangeCount() : 0;
}
NResult<> mixedNative::PermHelper(bool show, const std::string& bundlePath) {
  return fake->PermHelper(show, bundlePath);
}
NResult<> mixedNative::Relaunch(const std::string& bundlePath) {
  return fake->Relaunch(bundlePath);
}
AliasResult mixedNative::ResolveAlias(const std::string& path) { return fake->ResolveAlias(path); }
std::vector<NativeCall> mixedNative::NativeLog() { return fake->NativeLog(); }

// Clipboard on gives a mixedClipNative. Otherwise, with both trash and open off, the bare fake is
// returned, and any other mix gives a mixedNative.
std::shared_ptr<Native> makeTestNative(const std::string& root, std::shared_ptr<Native> real,
                                       bool realTrash, bool realOpen, fakePerm perm,
                                       bool realClip) {
  auto fake = std::make_shared<fakeNative>(root, std::move(perm));
  if (realClip)
    return std::make_shared<mixedClipNative>(std::move(fake), std::move(real), realTrash, realOpen,
                                             true);
  if (!realTrash && !realOpen) return fake;
  return std::make_shared<mixedNative>(std::move(fake), std::move(real), realTrash, realOpen);
}

namespace {

// A window log record that converts to a string becomes a call with that name and no arguments;
// any other record is converted to a NativeCall directly.
template <class Rec>
void appendWinLog(std::vector<NativeCall>& out, const Rec& r) {
  if constexpr (std::is_convertible_v<const Rec&, std::string>)
    out.push_back(NativeCall{std::string(r), {}});
  else
    out.push_back(NativeCall(r));
}

Reply<cmd::TestNativeLog> nativeLog(App& app, const Call&, Empty&) {
  auto* logger = capability<NativeLogger>(app.native);
  // E_UNSUPPORTED when app.native keeps no log; otherwise the native calls come first and the
  // window log entries follow.
  if (!logger) return std::unexpected(errDetail(Code::E_UNSUPPORTED, {}, "기록을 남기지 않는 Native"));
  TestNativeLogResult r{logger->NativeLog()};
  for (const auto& w : windowLog(app)) appendWinLog(r.calls, w);
  return r;
}

// Registers the log command, so tests can read every recorded desktop call through the command
// path.
Registrar reg([] { registerCmd<cmd::TestNativeLog>(nativeLog); });

}  // namespace

}  // namespace vl
