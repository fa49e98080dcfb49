/*
 * Carries out the create and rename commands and registers them with the command table. opsCreate
 * checks the parent with safeDir and refuses it while a job overlaps it. It then places either the
 * given name once, or lets uniqueName try default names through createAt until one is created.
 * opsRename checks the reference with safeSource, compares old and new names after NFC
 * normalisation, and renames exclusively unless only the letter case of the same item changes.
 * Both read the finished item back as an Entry, and the registered handlers then announce the
 * change with an FsChanged event.
 */
#include "core/ops.hpp"

#include <cerrno>
#include <utility>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/faults.hpp"
#include "core/fsprim.hpp"
#include "core/jobs.hpp"
#include "core/naming.hpp"
#include "core/pathsafe.hpp"
#include "core/pins.hpp"
#include "core/text.hpp"

namespace vl {

namespace {

Err withPath(Err e, std::string path) {
  e.path = std::move(path);
  return e;
}

// One attempt at placing the new item; EEXIST comes back as E_EXISTS.
std::optional<Err> createAt(faultSet& faults, const SafePath& item, bool folder) {
  std::string name(item.Name());
  if (auto f = faults.writeFault("create", {name})) return toErr(*f, item.Shown());
  // The process umask trims these modes as usual, e.g. 0777 under umask 022 gives 0755.
  auto r = folder ? createDir(item, 0777) : createNew(item, 0666);
  if (!r) return toErr(r.error(), item.Shown());
  return std::nullopt;
}

std::expected<Entry, Err> entryAt(App& app, const SafePath& p) {
  auto e = statEntry(app, p);
  if (!e) return std::unexpected(toErr(e.error(), p.Shown()));
  return *e;
}

// A failing lstat counts as not locked, so the caller falls back to its generic error text.
bool isLocked(const SafePath& item) {
  StatInfo info{};
  return lstatInfo(item.String(), info) == 0 && isImmutable(info);
}

}  // namespace

std::expected<Entry, Err> opsCreate(App& app, std::string_view parent,
                                    const std::optional<std::string>& name, bool folder) {
  auto dir = safeDir(app, parent);
  if (!dir) return std::unexpected(dir.error());
  // The busy check runs before any name is tried, so a folder a job is working on never gets a new
  // item.
  if (app.need<jobManager>().overlaps(dir->String(), false))
    return std::unexpected(errCode(Code::E_BUSY, dir->Shown()));
  auto faults = faultsOf(app);
  if (name) {
    // The error carries the parent's shown path, since the rejected item has no path of its own
    // yet.
    if (auto e = validateName(*name)) return std::unexpected(withPath(*e, dir->Shown()));
    auto item = dir->Join(*name);
    if (!item) return std::unexpected(item.error());
    if (auto e = createAt(*faults, *item, folder)) return std::unexpected(*e);
    return entryAt(app, *item);
  }
  // No separate existence check precedes the attempt: the create itself decides whether a
  // candidate is free, so no other program can take the name between a check and the write.
  auto item = uniqueName(*dir, folder ? newFolderBase : newFileBase, folder, stylePlain,
                         [&](const SafePath& c) { return createAt(*faults, c, folder); });
  if (!item) return std::unexpected(item.error());
  return entryAt(app, *item);
}

std::expected<Entry, Err> opsRename(App& app, const Ref& ref, std::string_view newName) {
  auto item = safeSource(app, ref);
  if (!item) return std::unexpected(item.error());
  if (auto e = validateName(newName)) return std::unexpected(withPath(*e, ref.path));
  if (app.need<jobManager>().overlaps(item->String(), true))
    return std::unexpected(errCode(Code::E_BUSY, item->Shown()));
  StatInfo info{};
  // The item's stat supplies both its identity for the case-only test and its immutable flag.
  if (int no = lstatInfo(item->String(), info)) return std::unexpected(toErr(no, item->Shown()));

  std::string oldName(item->Name());
  std::string oldNFC = nameNFC(oldName), newNFC = nameNFC(newName);
  // The same text in another normal form: nothing to change on disk.
  if (oldNFC == newNFC) return entryAt(app, *item);
  if (isImmutable(info)) return std::unexpected(errCode(Code::E_LOCKED, item->Shown()));

  auto dst = item->Dir().Join(newName);
  if (!dst) return std::unexpected(dst.error());
  std::string wanted(newName);
  if (auto f = faultsOf(app)->writeFault("rename", {oldName, wanted}))
    return std::unexpected(toErr(*f, item->Shown()));

  // Only a change of letter case on a volume that ignores case finds the
  // item itself under the new name; everything else must not replace.
  StatInfo there{};
  // Example: "Notes.txt" to "notes.txt" on a case-insensitive volume: lstat of the destination
  // finds the same entryID and the folded names match, so renameSameItem runs. A different item
  // that already holds the new name fails renameExcl with EEXIST.
  bool sameObject = lstatInfo(dst->String(), there) == 0 && entryID(there) == entryID(info);
  auto r = sameObject && foldName(oldNFC) == foldName(newNFC) ? renameSameItem(*item, *dst)
                                                               : renameExcl(*item, *dst);
  if (!r) {
    const fsErr& f = r.error();
    if (f.no == EEXIST) return std::unexpected(errCode(Code::E_EXISTS, dst->Shown()));
    // EPERM is re-examined because the immutable flag may have been set after the earlier check;
    // only then is it reported as E_LOCKED.
    if (f.no == EPERM && isLocked(*item))
      return std::unexpected(errCode(Code::E_LOCKED, item->Shown()));
    return std::unexpected(toErr(f, item->Shown()));
  }
  // Pins are moved for both spellings, the client's shown path and the resolved one.
  followPins(app, {{item->Shown(), dst->Shown()}, {item->String(), dst->String()}});
  return entryAt(app, *dst);
}

namespace {

template <class C>
void registerCreate(bool folder) {
  registerCmd<C>([folder](App& app, const Call& call, OpsCreateArgs& a) -> Reply<C> {
    std::optional<std::string> name;
    // An empty name in the arguments means the first free default name.
    if (!a.name.empty()) name = a.name;
    auto e = opsCreate(app, a.parent, name, folder);
    if (!e) return std::unexpected(e.error());
    // The event names the parent exactly as the caller gave it, not its resolved form.
    emitOthers(app, call.Win, ev::FsChanged::name,
               FsChangedEvent{.dirs = {a.parent}, .kind = "create"});
    return EntryResult{std::move(*e)};
  });
}

// Runs during static initialisation and registers the two create commands and the rename command.
static Registrar reg([] {
  registerCreate<cmd::OpsMkdir>(true);
  registerCreate<cmd::OpsNewFile>(false);
  registerCmd<cmd::OpsRename>([](App& app, const Call& call,
                                 OpsRenameArgs& a) -> Reply<cmd::OpsRename> {
    auto e = opsRename(app, a.ref, a.newName);
    if (!e) return std::unexpected(e.error());
    emitOthers(app, call.Win, ev::FsChanged::name,
               FsChangedEvent{.dirs = {std::string(parentOf(a.ref.path))}, .kind = "rename"});
    return EntryResult{std::move(*e)};
  });
});

}  // namespace

}  // namespace vl
