/*
 * Implements the desktop commands and the icon route declared in the header, and registers them
 * with the bridge from a static Registrar. Each handler first turns the caller's text into a
 * checked path with safeFollow or safeDir. It then does its own stat on that checked path, and
 * only after that reaches the App's Native service. A plain folder gets a navigation answer
 * instead of being opened, while a package folder is treated like a file. The icon route is
 * installed by a start hook, because the route needs the particular App it serves.
 */
#include "core/handlers_native.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/native.hpp"
#include "core/pathsafe.hpp"
#include "core/volumes.hpp"

namespace vl {

namespace {

// The reply every handler gives when app.native is null; the handlers that take a path check it
// before this, so a bad path still reports its own error.
Err noNative() { return errDetail(Code::E_UNSUPPORTED, {}, "데스크톱 서비스가 없다"); }

// Keeps an error's own path and fills in the caller's text only when the error has none, so an
// alias target's failure is reported against the item the caller asked for.
Err withPath(Err e, std::string_view path) {
  if (e.path.empty()) e.path = std::string(path);
  return e;
}

Reply<cmd::OpenItem> openItem(App& app, const OpenItemArgs& a) {
  auto sp = safeFollow(app, a.path);
  if (!sp) return std::unexpected(sp.error());
  struct stat st {};
  if (::stat(sp->String().c_str(), &st) != 0) return std::unexpected(toErr(errno, a.path));
  // A folder that is not a package is not opened: the reply asks the page to navigate to the
  // caller's own text.
  if (S_ISDIR(st.st_mode) && !isPackageDir(app, sp->String()))
    return OpenItemResult{.navigateTo = a.path};
  if (!app.native) return std::unexpected(noNative());

  // What the launch test looks at and what is opened: the item as checked
  // (links already followed), or an alias's checked target. Handing the
  // text on would let a link swapped meanwhile lead somewhere unchecked.
  std::string target = sp->String();
  // Only regular files are asked whether they are aliases. An alias target is checked afresh with
  // safeFollow and stat'ed again, so `st` then describes the target, and the launch test below
  // judges the target, not the alias.
  if (S_ISREG(st.st_mode)) {
    AliasResult al = app.native->ResolveAlias(target);
    if (al.isAlias) {
      if (al.error) return std::unexpected(errDetail(Code::E_NOT_FOUND, a.path, "{}", *al.error));
      // An empty or relative alias target is refused as not found instead of being resolved
      // against any folder.
      if (al.target.empty() || al.target.front() != '/')
        return std::unexpected(errDetail(Code::E_NOT_FOUND, a.path, "별칭 대상이 없다"));
      std::string cleaned = cleanPath(al.target);
      auto tp = safeFollow(app, cleaned);
      if (!tp) return std::unexpected(withPath(tp.error(), a.path));
      if (::stat(tp->String().c_str(), &st) != 0) return std::unexpected(toErr(errno, cleaned));
      if (S_ISDIR(st.st_mode) && !isPackageDir(app, tp->String()))
        return OpenItemResult{.navigateTo = cleaned};
      target = tp->String();
    }
  }
  // With noLaunch, an item that would start a program is reported as excluded and never handed to
  // the desktop.
  if (a.noLaunch && isLaunchTarget(target, st)) return OpenItemResult{.excluded = true};
  if (auto r = app.native->OpenDefault(target); !r)
    return std::unexpected(errDetail(Code::E_IO, a.path, "{}", r.error()));
  return OpenItemResult{};
}

Reply<cmd::OpenTerminal> openTerminal(App& app, const OpenTerminalArgs& a) {
  auto sp = safeDir(app, a.dir);
  if (!sp) return std::unexpected(sp.error());
  if (!app.native) return std::unexpected(noNative());
  if (auto r = app.native->OpenTerminal(sp->String()); !r)
    return std::unexpected(errDetail(Code::E_IO, a.dir, "{}", r.error()));
  return Empty{};
}

Reply<cmd::VolEject> volEject(App& app, const VolEjectArgs& a) {
  if (a.volumeId.empty())
    return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "volumeId 가 비었다"));
  // Jail mode refuses every eject before the volume list is even read.
  if (!app.Jail.empty())
    return std::unexpected(errDetail(Code::E_UNSUPPORTED, {}, "jail 모드에서는 꺼낼 수 없다"));
  std::optional<Volume> vol;
  for (auto& v : volumes(app))
    if (v.id == a.volumeId) {
      vol = std::move(v);
      break;
    }
  if (!vol) return std::unexpected(errDetail(Code::E_NOT_FOUND, {}, "볼륨 {} 가 없다", a.volumeId));
  // Only non-system volumes whose kind is "external" may be ejected; a refusal from the Native
  // service is reported as E_BUSY.
  if (vol->system || vol->kind.str() != "external")
    return std::unexpected(
        errDetail(Code::E_UNSUPPORTED, vol->path, "외장·디스크 이미지만 꺼낼 수 있다"));
  if (!app.native) return std::unexpected(noNative());
  if (auto r = app.native->Eject(vol->path); !r)
    return std::unexpected(errDetail(Code::E_BUSY, vol->path, "{}", r.error()));
  return Empty{};
}

Reply<cmd::OpenFinderTrash> openFinderTrash(App& app) {
  if (!app.native) return std::unexpected(noNative());
  if (auto r = app.native->OpenFinderTrash(); !r)
    return std::unexpected(errDetail(Code::E_IO, {}, "{}", r.error()));
  return Empty{};
}

// The first value of a query key, or none.
const std::string* first(const QueryValues& q, std::string_view key) {
  auto it = q.find(key);
  if (it == q.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

// The whole text must be one int: "12a", "", " 5" and values outside int's range all give none,
// and so does "+5", because from_chars takes no plus sign.
std::optional<int> parseInt(const std::string& s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

SchemeResponse plain(int status, std::string_view body) {
  return SchemeResponse{status, std::string(kTextPlain), std::string(body)};
}

static Registrar reg([] {
  registerCmd<cmd::OpenItem>(
      [](App& app, const Call&, OpenItemArgs& a) { return openItem(app, a); });
  registerCmd<cmd::OpenTerminal>(
      [](App& app, const Call&, OpenTerminalArgs& a) { return openTerminal(app, a); });
  registerCmd<cmd::VolEject>(
      [](App& app, const Call&, VolEjectArgs& a) { return volEject(app, a); });
  registerCmd<cmd::OpenFinderTrash>(
      [](App& app, const Call&, Empty&) { return openFinderTrash(app); });
  setStartHook(HookSlot::icons, [](App& app) -> std::optional<std::string> {
    App* a = &app;  // the route lives in this App's own list, so never outlives it
    registerRoute(app, "/api/icon", [a](const QueryValues& q) { return iconRoute(*a, q); });
    return std::nullopt;
  });
});

}  // namespace

// The extension test applies to any kind of item, so a folder named "x.app" counts. Only a name
// without an extension needs to be a regular file with any of the three execute bits: "run" with
// mode 0744 is a launch target, while an executable "notes.txt" is not.
bool isLaunchTarget(std::string_view resolved, const struct stat& st) {
  std::string ext = extOf(baseOf(resolved));
  for (auto e : launchExts)
    if (e == ext) return true;
  return ext.empty() && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Missing path or size, a size not in iconSizes, or a scale other than 1 or 2 gives 400, and scale
// defaults to 1. The pixel size asked for is size×scale, so size 256 at scale 2 asks for 512. A
// path outside the allowed area gives 403, any other check failure gives 404, and only package
// folders have icons served.
SchemeResponse iconRoute(App& app, const QueryValues& q) {
  const std::string* path = first(q, "path");
  const std::string* sizeText = first(q, "size");
  const std::string* scaleText = first(q, "scale");
  if (!path || path->empty() || !sizeText) return plain(400, "bad request");
  auto size = parseInt(*sizeText);
  if (!size || std::find(iconSizes.begin(), iconSizes.end(), *size) == iconSizes.end())
    return plain(400, "bad request");
  int scale = 1;
  if (scaleText) {
    auto s = parseInt(*scaleText);
    if (!s || (*s != 1 && *s != 2)) return plain(400, "bad request");
    scale = *s;
  }
  auto sp = safeFollow(app, *path);
  if (!sp) return sp.error().code == Code::E_OUTSIDE ? plain(403, "forbidden") : plain(404, "not found");
  struct stat st {};
  if (::stat(sp->String().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      !isPackageDir(app, sp->String()))
    return plain(404, "not found");
  // Takes its own shared_ptr so that the service stays alive for this call even if app.native is
  // replaced meanwhile.
  std::shared_ptr<Native> native = app.native;
  if (!native) return plain(500, "icon failed");
  auto png = native->IconPNG(sp->String(), *size * scale);
  // An empty PNG is treated as a failure, the same as no PNG at all.
  if (!png || png->empty()) return plain(500, "icon failed");
  return SchemeResponse{200, "image/png", std::string(png->begin(), png->end())};
}

}  // namespace vl
