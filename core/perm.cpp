#include "core/perm.hpp"

#include <unistd.h>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/native.hpp"
#include "core/pathsafe.hpp"

namespace vl {

namespace {

constexpr std::string_view volumesRoot = "/Volumes/";

// The base and whether the path is strictly below it; nothing when the
// path is neither the base nor inside it.
std::optional<bool> belowOrAt(std::string_view base, std::string_view path) {
  if (base.empty()) return std::nullopt;
  if (path == base) return false;
  if (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/')
    return true;
  return std::nullopt;
}

}  // namespace

ProtectedBases protectedBasesIn(std::string_view home) {
  if (home.empty() || home[0] != '/') return {};
  std::string h = cleanPath(home);
  return ProtectedBases{joinPath(h, "Desktop"), joinPath(h, "Documents"),
                        joinPath(h, "Downloads"), joinPath(h, "Library/Mobile Documents")};
}

ProtectedBases protectedBasesFor(const App& app) {
  ProtectedBases b = protectedBasesIn(app.Home);
  if (b.desktop.empty()) return b;
  // The user's own folders of these roles, wherever user-dirs puts them
  // (in test mode the jail's Desktop, Documents and Downloads).
  UserDirs dirs = userDirs(app);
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
  for (const auto& [base, kind] : home)
    if (auto below = belowOrAt(*base, path)) return ProtectedPlace{*base, kind, *below};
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

void protectedReads::noteDirRead(std::string_view op,
                                 std::initializer_list<std::string_view> paths) {
  std::lock_guard lk(mu);
  bool recorded = false;
  for (std::string_view p : paths) {
    auto place = protectedPlace(bases_, p);
    if (!place) continue;
    opened_.insert(place->base);
    if (testMode_ && !recorded) {
      add(op, place->kind, p);
      recorded = true;
    }
  }
}

void protectedReads::noteDirRead(std::string_view op, const std::vector<std::string>& paths) {
  std::lock_guard lk(mu);
  bool recorded = false;
  for (const std::string& p : paths) {
    auto place = protectedPlace(bases_, p);
    if (!place) continue;
    opened_.insert(place->base);
    if (testMode_ && !recorded) {
      add(op, place->kind, p);
      recorded = true;
    }
  }
}

void protectedReads::noteOpen(std::string_view path) {
  auto place = protectedPlace(bases_, path);
  if (!place) return;
  std::lock_guard lk(mu);
  opened_.insert(place->base);
}

void protectedReads::noteStat(std::string_view op, std::string_view path) {
  if (!testMode_) return;
  auto place = protectedPlace(bases_, path);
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

namespace {

Reply<cmd::TestSetPerm> setPerm(App& app, const Call&, TestSetPermArgs& a) {
  fakeNative* f = testFake(app);
  if (!f) return std::unexpected(errDetail(Code::E_UNSUPPORTED, {}, "시험 모드의 fakeNative 가 아니다"));
  fakePermPatch p;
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

Registrar reg([] {
  registerCmd<cmd::TestSetPerm>(setPerm);
  registerCmd<cmd::TestProtectedReads>(listReads);
  setStartHook(HookSlot::protectedReads, [](App& app) -> std::optional<std::string> {
    app.setService(std::make_shared<protectedReads>(protectedBasesFor(app), app.TestMode));
    return std::nullopt;
  });
});

}  // namespace

}  // namespace vl
