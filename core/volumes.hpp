#pragma once
// Mounted volumes and the address bar's breadcrumbs. The mount table comes
// from /proc/self/mountinfo; sizes, read-only state and the file-system id
// from statvfs/statfs. A jail replaces the whole list by one volume standing
// for it, so nothing outside the jail is ever shown.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/contract.hpp"
#include "core/native.hpp"

namespace vl {

class App;

// Location tokens the page uses instead of paths for virtual places.
inline constexpr std::string_view locPC = "vl:pc";
inline constexpr std::string_view locHome = "vl:home";
inline constexpr std::string_view locTrash = "vl:trash";

// The name of the system volume when nothing better is known.
inline constexpr std::string_view localDiskName = "로컬 디스크";

// One line of the mount table.
struct MountEntry {
  unsigned major = 0, minor = 0;  // the device of the file system
  std::string root;               // the folder of the file system mounted here ("/" unless a bind)
  std::string mountPoint;
  std::string fsType;
  std::string source;
  bool readOnly = false;  // "ro" among the mount's or the super block's options
};

// The text of a mountinfo file, line by line; malformed lines are skipped
// and the octal escapes (\040 space, \011 tab, \012 newline, \134 backslash)
// decoded.
std::vector<MountEntry> parseMountInfo(std::string_view text);
// The system's table, or the error number when it cannot be read.
std::expected<std::vector<MountEntry>, int> mountTable();

// Network file systems (nfs, cifs, sshfs, ...).
bool isNetworkFs(std::string_view fsType);
// A mount a person calls a drive: "/", a mount point under /media,
// /run/media, /mnt or the home folder, or a network file system wherever it
// is mounted. Pseudo file systems (proc, cgroups, container layers, desktop
// helpers) never are; a tmpfs or other local file system elsewhere (/tmp,
// /run, /dev/shm, /boot/efi, /var/...) is the system's, not a drive.
bool isDriveMount(const MountEntry& m, std::string_view home);
// Network mounts and user-space file systems may stop answering: they are
// examined on a worker with a deadline.
bool isSlowFs(std::string_view fsType);

// What lstat, statvfs and statfs tell about one mount point.
struct MountExam {
  bool answered = false;  // false: the probe did not finish (or failed)
  bool isDir = false;     // lstat succeeded and says directory
  bool sized = false;     // statvfs succeeded
  std::string id;         // statfs f_fsid first word, signed decimal; empty unknown
  uint64_t total = 0;
  uint64_t free = 0;
  bool readOnly = false;
};
MountExam examineMount(const std::string& mountPoint);

// Examines every mount: quick ones inline, slow ones on detached workers
// that get `deadline` together. A mount whose earlier probe is still stuck
// is not asked again and not waited for: it answers unanswered at once, so a
// dead server costs one deadline, not one per request, and never piles up
// blocked threads.
std::vector<MountExam> examineAll(const std::vector<const MountEntry*>& mounts,
                                  const std::function<MountExam(const MountEntry&)>& examineOne,
                                  std::chrono::milliseconds deadline);

// How systemVolumes looks at the system; tests replace every part.
struct VolumeEnv {
  std::function<std::expected<std::vector<MountEntry>, int>()> table;
  std::function<MountExam(const MountEntry&)> examine;
  std::function<VolumeFacts(const std::string& mountPoint)> facts;
  std::function<std::string()> rootLabel;  // the root file system's label or empty
  std::string home;                         // mounts inside it are drives
  std::chrono::milliseconds deadline{500};
};
// The real system, with the native volume facts when the service offers them.
VolumeEnv systemEnv(const std::shared_ptr<Native>& native, std::string home = {});

// The label of the file system on device major:minor from
// /dev/disk/by-label (its \xNN escapes decoded), or empty.
std::string deviceLabel(unsigned major, unsigned minor);

// Display name of the system volume: the desktop's name for "/", else the
// root file system's label, else "로컬 디스크".
std::string rootVolumeName(const VolumeEnv& env);
// The drives in table order: the mount point listed last wins (it is the
// one visible there); other mounts and binds of a file system already shown
// whole are left out.
std::vector<MountEntry> browsableMounts(const std::vector<MountEntry>& table, std::string_view home);
// The volumes of the system, the system volume first, then by mount point.
std::vector<Volume> systemVolumes(const VolumeEnv& env);
// The single volume standing for the jail.
Volume jailVolume(const VolumeEnv& env, const std::string& jail);
// No jail: systemVolumes; a jail: the jail volume.
std::vector<Volume> volumesWith(const VolumeEnv& env, const std::string& jail);
std::vector<Volume> volumes(App& app);

// The volume holding the path: the longest `path` that equals it, is "/",
// or is a prefix followed by "/"; the earlier among equals. Null for none.
const Volume* containingVolume(std::string_view path, const std::vector<Volume>& vols);

// The breadcrumbs of a shown folder path: "내 PC", the containing volume
// (or "/" named as the system volume), then one crumb per further component
// labelled by `label` when it gives a non-empty text.
std::vector<Crumb> crumbsWith(std::string_view p, const std::vector<Volume>& vols,
                              const std::function<std::string()>& rootName,
                              const std::function<std::string(std::string_view)>& label);
std::vector<Crumb> crumbsFor(App& app, std::string_view p, const std::vector<Volume>& vols);

}  // namespace vl
