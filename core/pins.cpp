/*
 * Builds the sidebar's place list: a fixed home entry, the pins visible in this run, then fixed PC
 * and trash entries. The pin list itself lives in settingsStore. updatePins checks and stores a
 * new list under app.pinsMu; it compares the caller's base list with the visible pins to detect
 * edits made elsewhere, and keeps the pins the jail hides. followPins adjusts stored pins after
 * moves, under the same lock. In test mode, protectedPlace and the protectedReads log decide
 * whether a pin is held back: a held pin is never examined and is judged by its base. The file
 * also computes a window's start location and everything AppInit returns.
 */
#include "core/pins.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include <fmt/core.h>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/pathsafe.hpp"
#include "core/perm.hpp"
#include "core/volumes.hpp"
#include "core/windows.hpp"

namespace vl {

namespace {

// The standard folders in place order, with the index of their role in
// userFolderNames (and homeFolderLabels).
struct PlaceFolder {
  std::size_t role;
  const char* id;
  const char* icon;
};
// This list follows place order (desktop, downloads, documents, ...), which differs from role
// order. role indexes both UserDirs and homeFolderLabels.
constexpr PlaceFolder placeFolders[] = {
    {0, "desktop", "folder-desktop"},    {2, "downloads", "folder-downloads"},
    {1, "documents", "folder-documents"}, {3, "pictures", "folder-pictures"},
    {4, "music", "folder-music"},        {5, "movies", "folder-movies"},
};

Place fixedPlace(const char* id, const char* label, const char* path, const char* icon) {
  Place p;
  p.id = id;
  p.label = label;
  p.path = path;
  p.icon = icon;
  p.pinned = false;
  return p;
}

bool isFolder(const std::string& p) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> defaultPins(const App& app) {
  std::vector<std::string> out;
  if (app.Home.empty()) return out;
  std::set<std::string, std::less<>> seen;
  auto add = [&](const std::string& p) {
    // Empty (disabled) roles, non-folders and repeats are skipped. A role that points at the home
    // itself is already covered by the first add.
    if (!p.empty() && isFolder(p) && seen.insert(p).second) out.push_back(p);
  };
  add(app.Home);
  UserDirs dirs = userDirs(app);
  for (const auto& f : placeFolders) add(dirs[f.role]);
  return out;
}

PinHold pinHeld(App& app, const std::string& pin) {
  // Only the simulated privacy layer of test mode holds pins back: on this
  // system nothing guards the user's folders, so a pin there is checked
  // like any other.
  if (!app.TestMode) return {};
  auto place = protectedPlace(protectedBasesFor(app), pin);
  // Only a pin strictly below a protected base can be held; the base itself never is.
  if (!place || !place->below) return {};
  auto log = app.getService<protectedReads>();
  // The pin stays held until its base has been read or opened this run. Without the log, every
  // such pin stays held.
  bool opened = log && log->seen(place->base);
  return PinHold{place->base, !opened};
}

bool pinVisible(App& app, const std::string& pin) {
  // Without a jail every pin is visible. A held pin is tested by its base, so nothing below the
  // base is resolved.
  if (app.Jail.empty()) return true;
  PinHold h = pinHeld(app, pin);
  const std::string& probe = h.held ? h.base : pin;
  return insideJail(app, resolveExisting(probe));
}

std::vector<std::string> visiblePins(App& app, const std::vector<std::string>& pins) {
  std::vector<std::string> out;
  for (const auto& p : pins)
    if (pinVisible(app, p)) out.push_back(p);
  return out;
}

bool pinGone(int statErr, bool isDir) {
  // A stat that succeeds marks the pin missing only when it is not a folder. Failures other than
  // refusals, such as ENOENT or ENOTDIR, mark it missing.
  if (statErr == 0) return !isDir;
  // A refusal says nothing about whether the folder is still there.
  return statErr != EACCES && statErr != EPERM;
}

Place pinPlace(App& app, const std::string& pin) {
  Place p;
  p.id = "folder";
  p.icon = "folder";
  p.path = pin;
  p.pinned = true;

  const bool held = pinHeld(app, pin).held;
  // A held pin is neither stat-ed nor logged, so missing keeps whatever value Place gives it.
  if (!held) {
    if (auto log = app.getService<protectedReads>()) log->noteStat("pins.stat", pin);
    struct stat st {};
    int err = ::stat(pin.c_str(), &st) == 0 ? 0 : errno;
    p.missing = pinGone(err, err == 0 && S_ISDIR(st.st_mode));
  }

  // Home and the user folders are recognised by exact string equality with the pin. A pin that
  // names one of them by another spelling, such as through a link, keeps the generic folder id and
  // icon.
  if (!app.Home.empty() && pin == app.Home) {
    p.id = "user";
    p.icon = "folder-home";
    p.label = std::string(baseOf(app.Home));
  } else if (!app.Home.empty()) {
    UserDirs dirs = userDirs(app);
    for (const auto& f : placeFolders) {
      if (!dirs[f.role].empty() && dirs[f.role] == pin) {
        p.id = f.id;
        p.icon = f.icon;
        p.label = std::string(homeFolderLabels[f.role]);
        break;
      }
    }
  }
  // labelForPath is asked only for pins that exist and are not held. Otherwise, or when it gives
  // nothing, the label falls back to the last component, or to the root volume name for "/".
  if (p.label.empty() && !p.missing && !held) p.label = labelForPath(app, resolveExisting(pin));
  if (p.label.empty())
    p.label = pin == "/" ? rootVolumeName(systemEnv(app.native)) : std::string(baseOf(pin));
  return p;
}

std::vector<Place> placesFor(App& app, const std::vector<std::string>& pins) {
  std::vector<Place> out;
  out.push_back(fixedPlace("home", "홈", "vl:home", "home"));
  for (const auto& pin : pins)
    if (pinVisible(app, pin)) out.push_back(pinPlace(app, pin));
  out.push_back(fixedPlace("pc", "내 PC", "vl:pc", "pc"));
  out.push_back(fixedPlace("trash", "휴지통", "vl:trash", "trash"));
  return out;
}

std::vector<Place> places(App& app) { return placesFor(app, app.need<settingsStore>().get().pins); }

std::expected<PinsResult, Err> updatePins(App& app, const PinsSetArgs& args, ChangeTurn* turn) {
  // pinsMu serialises this with followPins, so the list read here is still the stored one when
  // setPins writes.
  std::lock_guard pinsLock(app.pinsMu);
  auto& store = app.need<settingsStore>();
  const std::vector<std::string> prev = store.get().pins;

  // base is the list the page last saw. It is compared with the visible pins, not the stored ones,
  // so a window that cannot see hidden pins still passes.
  if (args.base && visiblePins(app, prev) != *args.base)
    return std::unexpected(
        errDetail(Code::E_STALE, {}, "고정 목록이 그새 바뀌었다(다른 창)"));

  std::expected<Settings, Err> stored = std::unexpected(Err{});
  // When the request carries no pin list, setPins receives nullopt instead of a list.
  if (!args.pins) {
    stored = store.setPins(std::nullopt, turn);
  } else {
    const auto& want = *args.pins;
    // The limit is checked on the raw request, repeats included, and again after hidden pins are
    // added back.
    if (want.size() > maxPins)
      return std::unexpected(
          errDetail(Code::E_INVALID_ARG, {}, "고정 항목은 {}개까지다", maxPins));
    const std::set<std::string, std::less<>> before(prev.begin(), prev.end());
    std::vector<std::string> taken;
    std::set<std::string, std::less<>> takenSet;
    for (const std::string& entry : want) {
      if (auto e = validatePath(entry)) return std::unexpected(std::move(*e));
      // Repeated entries are dropped silently, keeping the first position. Each entry is still
      // checked by validatePath before the repeat test.
      if (takenSet.contains(entry)) continue;
      if (!app.Jail.empty() && !insideJail(app, resolveExisting(entry)))
        return std::unexpected(errCode(Code::E_OUTSIDE, entry));
      // Pins that are already stored skip safeDir, so a stored pin whose folder has gone can be
      // kept. New entries must be real folders and not packages. The jail test above applies to
      // every entry.
      if (!before.contains(entry)) {
        auto dir = safeDir(app, entry);
        if (!dir) return std::unexpected(std::move(dir.error()));
        if (isPackageDir(app, dir->String()))
          return std::unexpected(errDetail(Code::E_NOT_DIR, entry, "패키지는 고정하지 않는다"));
      }
      takenSet.insert(entry);
      taken.push_back(entry);
    }
    if (!app.Jail.empty()) {
      // Pins this run cannot see survive an edit of the visible ones.
      for (const std::string& p : prev) {
        // Hidden pins go after the requested ones, in their previous order.
        if (takenSet.contains(p) || pinVisible(app, p)) continue;
        takenSet.insert(p);
        taken.push_back(p);
      }
      if (taken.size() > maxPins)
        return std::unexpected(errDetail(Code::E_INVALID_ARG, {},
                                         "고정 항목은 {}개까지다(보이지 않는 고정 포함)", maxPins));
    }
    stored = store.setPins(std::move(taken), turn);
  }
  if (!stored) return std::unexpected(std::move(stored.error()));
  PinsResult r;
  r.places = placesFor(app, stored->pins);
  r.settings = std::move(*stored);
  return r;
}

void followPins(App& app, const std::vector<PinMove>& moves) {
  if (moves.empty()) return;
  auto store = app.getService<settingsStore>();
  if (!store) return;
  std::lock_guard pinsLock(app.pinsMu);
  // Without a settings store nothing happens. A failure is only written to stderr and never
  // reaches the caller.
  if (auto e = store->followPins(moves)) {
    std::string line = "[vostrel] 고정 경로 따라가기:" + (e->detail.empty() ? e->text() : e->detail) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

std::string startLocationOf(App& app, std::string_view loc) {
  // Order of checks: empty gives vl:home; the three virtual locations pass through; a usable
  // folder gives its shown path; invalid text falls back to home. An existing non-folder, judged
  // by lstat so a link counts as the link itself, gives its parent when that parent is usable; for
  // example "/h/a.txt" gives "/h". Anything else, such as a missing path, gives vl:home.
  if (loc.empty()) return "vl:home";
  if (loc == "vl:home" || loc == "vl:pc" || loc == "vl:trash") return std::string(loc);
  if (auto d = safeDir(app, loc)) return d->Shown();
  if (validatePath(loc)) return "vl:home";
  std::string p(loc);
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && p != "/") {
    if (auto parent = safeDir(app, parentOf(p))) return parent->Shown();
  }
  return "vl:home";
}

AppInitResult appInitFor(App& app, uint64_t win) {
  AppInitResult r;
  // A window with a record starts at its own saved location and reports its id. With win 0, or no
  // record, the application's start location is used.
  std::optional<WinRecord> rec = win ? winRecOf(app, win) : std::nullopt;
  if (rec) {
    r.startLoc = startLocationOf(app, rec->startLoc);
    r.winId = rec->id;
  } else {
    r.startLoc = startLocationOf(app, app.StartLoc);
  }
  r.version = app.Version;
  r.home = app.Home;
  if (!app.Jail.empty()) r.jail = app.Jail;
  r.testMode = app.TestMode;
  // A window that cannot tell yet reads as light, the default look.
  r.appearance = app.Appearance() == "dark" ? "dark" : "light";
  r.settings = app.need<settingsStore>().get();
  // The places are computed from the same settings copy that is returned, so the two always agree.
  r.places = placesFor(app, r.settings.pins);
  r.volumes = volumes(app);
  return r;
}

namespace {

Registrar reg([] {
  registerCmd<cmd::PinsSet>([](App& app, const Call& call, PinsSetArgs& a) -> Reply<cmd::PinsSet> {
    ChangeTurn turn;
    auto r = updatePins(app, a, &turn);
    if (!r) return std::unexpected(std::move(r.error()));
    // The event is sent to the other windows only after updatePins has returned, and so has
    // released pinsMu. The calling window gets the same data as its reply.
    turn.send([&] {
      emitOthers(app, call.Win, "settings.changed", SettingsChangedEvent{r->settings, r->places});
    });
    return std::move(*r);
  });
  registerCmd<cmd::PinsPlaces>([](App& app, const Call&, Empty&) -> Reply<cmd::PinsPlaces> {
    PinsResult r;
    r.settings = app.need<settingsStore>().get();
    r.places = placesFor(app, r.settings.pins);
    return r;
  });
  registerCmd<cmd::AppInit>([](App& app, const Call& call, Empty&) -> Reply<cmd::AppInit> {
    return appInitFor(app, call.Win);
  });
});

}  // namespace

}  // namespace vl
