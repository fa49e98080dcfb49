/*
 * Decides which privacy-protected place a path falls in, and keeps one log per application of the
 * protected bases read or opened during the run, plus a capped list of individual reads kept only
 * in test mode. It also answers the permission questions: how the application was launched,
 * whether full-disk access holds, and whether a folder can be read. In test mode the fake native
 * service supplies those answers. The commands registered at the end expose all of this to the
 * page. Their start hook installs the protectedReads service, built from protectedBasesFor; other
 * code looks it up through getService, and code such as probeDirAccess skips logging when the
 * service is absent.
 */
#include "core/perm.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/native.hpp"
#include "core/pathsafe.hpp"
#include "core/windows.hpp"

namespace vl {

namespace {

// A path counts as a volume place only when something follows this prefix. The trailing slash
// keeps "/Volumes" itself, and names such as "/VolumesX", out.
constexpr std::string_view volumesRoot = "/Volumes/";

// The base and whether the path is strictly below it; nothing when the
// path is neither the base nor inside it.
std::optional<bool> belowOrAt(std::string_view base, std::string_view path) {
  // An empty base means the place is switched off, so it matches nothing, not even an empty path.
  if (base.empty()) return std::nullopt;
  if (path == base) return false;
  // The slash check keeps out a sibling that shares the prefix: base "/h/Desktop" matches
  // "/h/Desktop/a" but not "/h/Desktop2".
  if (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/')
    return true;
  return std::nullopt;
}

}  // namespace

ProtectedBases protectedBasesIn(std::string_view home) {
  // A missing or relative home leaves all four bases empty, which protectedPlace treats as off.
  // The home is cleaned first, so "/h//" yields "/h/Desktop".
  if (home.empty() || home[0] != '/') return {};
  std::string h = cleanPath(home);
  return ProtectedBases{joinPath(h, "Desktop"), joinPath(h, "Documents"),
                        joinPath(h, "Downloads"), joinPath(h, "Library/Mobile Documents")};
}

ProtectedBases protectedBasesFor(const App& app) {
  ProtectedBases b = protectedBasesIn(app.Home);
  // An empty desktop means protectedBasesIn found no usable home, so userDirs is never consulted.
  if (b.desktop.empty()) return b;
  // The user's own folders of these roles, wherever user-dirs puts them
  // (in test mode the jail's Desktop, Documents and Downloads).
  UserDirs dirs = userDirs(app);
  // Only the first three bases are replaced; icloud stays at the home's Library/Mobile Documents.
  // A role that userDirs reports as empty (disabled) turns that base off.
  b.desktop = dirs[0];
  b.documents = dirs[1];
  b.downloads = dirs[2];
  return b;
}

std::optional<ProtectedPlace> protectedPlace(const ProtectedBases& bases, std::string_view path) {
  const std::pair<const std::string*, std::string_view> home[] = {
      {&bases.desktop, "desktop"},
      {&bases.documents, "documents"},
      {&bases.downloads, "downloads"},
      {&bases.icloud, "icloud"},
  };
  // The home bases are tried in list order and the first match wins. If user-dirs puts one base
  // inside another, the earlier base in the list claims the path.
  for (const auto& [base, kind] : home)
    if (auto below = belowOrAt(*base, path)) return ProtectedPlace{*base, kind, *below};
  // Any path under /Volumes/ that is not in a home base is a volume place whose base is
  // /Volumes/<name>. "/Volumes/X/a" gives below true; "/Volumes/X" and "/Volumes/X/" give below
  // false.
  if (path.size() > volumesRoot.size() && path.starts_with(volumesRoot)) {
    std::string_view rest = path.substr(volumesRoot.size());
    auto slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    if (name.empty()) return std::nullopt;  // "/Volumes//x" names no volume
    bool below = slash != std::string_view::npos && slash + 1 < rest.size();
    return ProtectedPlace{std::string(volumesRoot) + std::string(name), "volume", below};
  }
  return std::nullopt;
}

protectedReads::protectedReads(ProtectedBases bases, bool testMode)
    : bases_(std::move(bases)), testMode_(testMode) {}

void protectedReads::add(std::string_view op, std::string_view kind, std::string_view path) {
  // Called with mu held.
  if (reads_.size() >= maxReads) return;
  reads_.push_back(ProtectedRead{std::string(op), std::string(kind), std::string(path)});
}

template <class Paths>
void protectedReads::noteDirReadOf(std::string_view op, const Paths& paths) {
  std::lock_guard lk(mu);
  bool recorded = false;
  for (std::string_view p : paths) {
    auto place = protectedPlace(bases_, p);
    if (!place) continue;
    opened_.insert(place->base);
    // Every protected path of the call marks its base opened, in any mode, so seen() also answers
    // in normal runs. Only the first protected path is recorded, so passing both the shown and the
    // resolved spelling of one folder yields a single record.
    if (testMode_ && !recorded) {
      add(op, place->kind, p);
      recorded = true;
    }
  }
}

void protectedReads::noteDirRead(std::string_view op,
                                 std::initializer_list<std::string_view> paths) {
  noteDirReadOf(op, paths);
}

void protectedReads::noteDirRead(std::string_view op, const std::vector<std::string>& paths) {
  noteDirReadOf(op, paths);
}


void protectedReads::noteOpen(std::string_view path) {
  // protectedPlace runs before the lock is taken because it reads only the const bases_.
  auto place = protectedPlace(bases_, path);
  if (!place) return;
  std::lock_guard lk(mu);
  opened_.insert(place->base);
}

void protectedReads::noteStat(std::string_view op, std::string_view path) {
  // Outside test mode nothing is recorded and the lock is never taken.
  if (!testMode_) return;
  auto place = protectedPlace(bases_, path);
  // The base folder itself is not recorded; only items strictly below it are.
  if (!place || !place->below) return;
  std::lock_guard lk(mu);
  add(op, place->kind, path);
}

bool protectedReads::seen(std::string_view base) {
  std::lock_guard lk(mu);
  return opened_.contains(base);
}

std::vector<ProtectedRead> protectedReads::reads(bool reset) {
  std::lock_guard lk(mu);
  // The copy is made under the lock, so the caller gets a snapshot. With reset, the list is
  // cleared after the copy, so no record is both returned and kept.
  std::vector<ProtectedRead> out = reads_;
  if (reset) reads_.clear();
  return out;
}

fakeNative* testFake(App& app) {
  if (!app.TestMode) return nullptr;
  return fakeOf(app.native);
}

bool fakeTCCDenied(App& app, std::string_view resolved) {
  fakeNative* f = testFake(app);
  if (!f) return false;
  fakePerm p = f->Perm();
  // Granted full-disk access overrides every denial. Otherwise only the last component of the
  // resolved path is compared, so denying "Documents" refuses both /h/Documents and
  // /h/x/Documents.
  if (p.FullDisk == "granted") return false;
  return p.DenyDirs.contains(std::string(baseOf(resolved)));
}

bool fakeTrashDenied(App& app) {
  fakeNative* f = testFake(app);
  if (!f) return false;
  fakePerm p = f->Perm();
  return p.FullDisk != "granted" && p.DenyTrash;
}

int64_t parentPID(App& app) {
  if (fakeNative* f = testFake(app)) return f->Perm().ParentPID;
  return static_cast<int64_t>(::getppid());
}

// ---- permission status ----------------------------------------------------------

LaunchKind classifyLaunch(std::string_view bundlePath, std::string_view bundleId,
                          std::string_view home) {
  // The checks run in order. A missing id or a non-absolute path gives notBundle, and so does a
  // path not ending in ".app" in any letter case. An AppTranslocation component gives
  // translocated, even under /Applications. Only then are /Applications and the home's
  // Applications folder tried.
  if (bundleId.empty() || bundlePath.empty() || bundlePath[0] != '/') return "notBundle";
  std::string p = cleanPath(bundlePath);
  std::string lower = p;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!lower.ends_with(".app")) return "notBundle";
  if ((p + "/").find("/AppTranslocation/") != std::string::npos) return "translocated";
  if (p.starts_with("/Applications/")) return "bundle";
  // The home is cleaned the same way as the bundle path, so home "/h/" with bundle
  // "/h/Applications/X.app" gives bundle.
  if (!home.empty() && home[0] == '/' && p.starts_with(cleanPath(home) + "/Applications/"))
    return "bundle";
  return "notInApplications";
}

LaunchInfo launchInfo(App& app) {
  BundleFacts facts = app.native ? app.native->LaunchFacts() : BundleFacts{};
  LaunchInfo li;
  li.kind = classifyLaunch(facts.bundlePath, facts.bundleId, app.Home);
  li.path = facts.bundlePath;
  // The parent-process check applies only to bundle and notInApplications launches. Translocated
  // and notBundle launches never set fromTerminal, whatever the parent.
  li.fromTerminal =
      (li.kind == "bundle" || li.kind == "notInApplications") && parentPID(app) != 1;
  return li;
}

int readOneName(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  // Once fdopendir succeeds, the DIR owns the descriptor and closedir closes it. Only the failure
  // path closes fd by hand.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return e;
  }
  // readdir returns null both at the end of the folder and on error. Clearing errno first makes a
  // changed errno the only sign of an error, so an empty folder gives 0.
  errno = 0;
  int err = 0;
  if (!::readdir(d) && errno != 0) err = errno;
  ::closedir(d);
  return err;
}

AccessStatus probeFullDiskWith(std::string_view home, const ReadOneFn& read) {
  if (home.empty() || home[0] != '/') return "unknown";
  std::string h = cleanPath(home);
  // The probes are tried in order. The first readable one means granted and the first EPERM means
  // missing; any other error, such as ENOENT for a probe that does not exist, moves on to the next
  // probe. When no probe decides, the answer is unknown.
  for (std::string_view probe : fullDiskProbes) {
    int e = read(joinPath(h, probe));
    if (e == 0) return "granted";
    if (e == EPERM) return "missing";
  }
  return "unknown";
}

AccessStatus fullDiskStatus(App& app) {
  if (fakeNative* f = testFake(app)) return AccessStatus(f->Perm().FullDisk);
  // platformPrivacyLayer is false, so outside test mode the answer is always granted and the probe
  // below is never reached.
  if (!platformPrivacyLayer) return "granted";
  return probeFullDiskWith(app.Home, readOneName);
}

AccessStatus probeDirAccess(App& app, std::string_view path) {
  auto dir = safeDir(app, path);
  // A path that safeDir refuses yields the status unknown, not an error.
  if (!dir) return "unknown";
  // The read is logged before it is attempted, with both spellings, so the base counts as opened
  // even when the read then fails.
  if (auto log = app.getService<protectedReads>())
    log->noteDirRead("perm.probe", {std::string_view(dir->Shown()), std::string_view(dir->String())});
  // The fake's denial is checked before the real read, so a test can refuse a folder the system
  // would let through.
  if (app.TestMode && fakeTCCDenied(app, dir->String())) return "missing";
  int e = readOneName(dir->String());
  if (e == 0) return "granted";
  // Only EPERM reads as missing; EACCES and every other error give unknown.
  if (e == EPERM) return "missing";
  return "unknown";
}

namespace {

Reply<cmd::TestSetPerm> setPerm(App& app, const Call&, TestSetPermArgs& a) {
  fakeNative* f = testFake(app);
  if (!f) return std::unexpected(errDetail(Code::E_UNSUPPORTED, {}, "시험 모드의 fakeNative 가 아니다"));
  fakePermPatch p;
  // fullDisk is converted only when present. The other fields are passed to SetPerm exactly as the
  // page sent them.
  if (a.fullDisk) p.FullDisk = a.fullDisk->str();
  p.BundlePath = a.bundlePath;
  p.BundleID = a.bundleId;
  p.DenyDirs = a.denyDirs;
  p.DenyTrash = a.denyTrash;
  p.ParentPID = a.parentPid;
  f->SetPerm(p);
  return Empty{};
}

Reply<cmd::TestProtectedReads> listReads(App& app, const Call&, TestProtectedReadsArgs& a) {
  return TestProtectedReadsResult{app.need<protectedReads>().reads(a.reset)};
}

Reply<cmd::PermStatus> permStatus(App& app, const Call&, PermStatusArgs& a) {
  PermStatusResult r;
  r.launch = launchInfo(app);
  r.fullDisk = fullDiskStatus(app);
  // The folder probe runs only when a path is given. An invalid path fails the whole call, while a
  // path that is refused or unreadable only sets the access status.
  if (!a.path.empty()) {
    if (auto e = validatePath(a.path)) return std::unexpected(std::move(*e));
    r.access = probeDirAccess(app, a.path);
  }
  return r;
}

Reply<cmd::PermOpenSettings> openSettings(App& app, const Call&, PermOpenSettingsArgs& a) {
  if (!app.native) return std::unexpected(errDetail(Code::E_IO, {}, "데스크톱 서비스가 없다"));
  if (auto r = app.native->OpenSettingsPane(a.pane.str()); !r)
    return std::unexpected(errDetail(Code::E_IO, {}, "{}", r.error()));
  return Empty{};
}

Reply<cmd::PermHelper> permHelper(App& app, const Call& call, PermHelperArgs& a) {
  const uint64_t w = call.Win;
  const uint64_t owner = helperOwner(app);
  // A hide request from window w is answered false, without touching the helper, when another
  // window owns it (owner and w both non-zero and different). A show request from any window
  // proceeds and takes over ownership.
  if (!a.show && owner != 0 && w != 0 && owner != w) return PermHelperResult{false};
  bool shown = false;
  if (a.show) {
    LaunchInfo li = launchInfo(app);
    // Only the two launch kinds that have a usable bundle path can show the helper. Any other kind
    // answers false and leaves the owner unchanged.
    if (li.kind != "bundle" && li.kind != "notInApplications") return PermHelperResult{false};
    if (!app.native) return std::unexpected(errDetail(Code::E_IO, {}, "데스크톱 서비스가 없다"));
    if (auto r = app.native->PermHelper(true, li.path); !r)
      return std::unexpected(errDetail(Code::E_IO, {}, "{}", r.error()));
    shown = true;
  } else if (!app.native) {
    return std::unexpected(errDetail(Code::E_IO, {}, "데스크톱 서비스가 없다"));
  } else if (auto r = app.native->PermHelper(false, {}); !r) {
    return std::unexpected(errDetail(Code::E_IO, {}, "{}", r.error()));
  }
  // Ownership passes to the showing window, or is cleared on a hide. It changes only after the
  // native call has succeeded.
  setHelperOwner(app, a.show ? w : 0);
  return PermHelperResult{shown};
}

Reply<cmd::PermRelaunch> permRelaunch(App& app, const Call&, Empty&) {
  if (int busy = app.Jobs ? app.Jobs->Busy() : 0; busy > 0)
    return std::unexpected(errDetail(Code::E_BUSY, {}, "진행 중인 작업 {}개", busy));
  LaunchInfo li = launchInfo(app);
  if (li.kind != "bundle" && li.kind != "notInApplications")
    return std::unexpected(
        errDetail(Code::E_UNSUPPORTED, li.path, "실행 형태 {} 는 다시 열 수 없다", li.kind.str()));
  {
    // relaunching is set under app.mu before the native call, so a concurrent second relaunch gets
    // E_BUSY. The flag is cleared again only when the call fails.
    std::lock_guard lk(app.mu);
    if (app.relaunching)
      return std::unexpected(errDetail(Code::E_BUSY, li.path, "이미 다시 여는 중이다"));
    app.relaunching = true;
  }
  auto r = app.native ? app.native->Relaunch(li.path)
                      : NResult<>(std::unexpected(std::string("데스크톱 서비스가 없다")));
  if (!r) {
    std::lock_guard lk(app.mu);
    app.relaunching = false;
    return std::unexpected(errDetail(Code::E_IO, li.path, "{}", r.error()));
  }
  // In test mode the window is left running after a successful relaunch.
  if (!app.TestMode)
    if (auto win = app.appWin()) win->Terminate();
  return Empty{};
}

Registrar reg([] {
  registerCmd<cmd::TestSetPerm>(setPerm);
  registerCmd<cmd::PermStatus>(permStatus);
  registerCmd<cmd::PermOpenSettings>(openSettings);
  registerCmd<cmd::PermHelper>(permHelper);
  registerCmd<cmd::PermRelaunch>(permRelaunch);
  registerCmd<cmd::TestProtectedReads>(listReads);
  setStartHook(HookSlot::protectedReads, [](App& app) -> std::optional<std::string> {
    app.setService(std::make_shared<protectedReads>(protectedBasesFor(app), app.TestMode));
    return std::nullopt;
  });
});

}  // namespace

}  // namespace vl
