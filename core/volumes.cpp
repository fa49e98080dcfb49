/*
 * Reads this process's mount table, keeps the mounts a user would browse as drives, examines each
 * for size, read-only state and a file-system id, and turns them into Volume records sorted with
 * the root first. Mounts of network or FUSE file systems are examined on detached threads that a
 * process-wide registry tracks by mount point, so a caller waits at most one deadline and a mount
 * whose probe is still stuck is not probed again. A VolumeEnv carries the table, examine, facts
 * and label functions that all later steps call. With a jail, a single volume describing the jail
 * is built instead. Breadcrumbs for a path come from the volume holding it plus one crumb per
 * later component.
 */
#include "core/volumes.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/pathsafe.hpp"

namespace vl {

namespace {

// Splits at single spaces; mountinfo never has empty fields.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // Runs of spaces are skipped before each field, so "a  b" gives {"a", "b"} and no empty field is
  // ever produced.
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::size_t j = line.find(' ', i);
    if (j == std::string_view::npos) j = line.size();
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes space, tab, newline and backslash of mount points and
// sources as a backslash and three octal digits.
std::string unescapeOctal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The test i + 3 < size makes sure all three digits exist. For "\040", v = 0*64 + 4*8 + 0 =
    // 32, one character; i moves past the digits here and past the backslash in the loop.
    if (s[i] == '\\' && i + 3 < s.size() && isOctal(s[i + 1]) && isOctal(s[i + 2]) && isOctal(s[i + 3])) {
      int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
      // Three octal digits can reach 511; values above 255 do not fit a byte, so such a sequence
      // is copied as written.
      if (v <= 255) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool hasOption(std::string_view opts, std::string_view want) {
  std::size_t i = 0;
  // The bound is <= so the field after a trailing comma is still compared. "rw,noatime" never
  // matches "ro"; only a whole field equal to want does.
  while (i <= opts.size()) {
    std::size_t j = opts.find(',', i);
    if (j == std::string_view::npos) j = opts.size();
    if (opts.substr(i, j - i) == want) return true;
    i = j + 1;
  }
  return false;
}

bool underDir(std::string_view p, std::string_view dir) {
  // The character after the prefix must be '/', so "/mntx" is not under "/mnt". With dir "/" only
  // "/" itself matches, which is why callers test "/" on its own.
  return p == dir || (p.size() > dir.size() && p.starts_with(dir) && p[dir.size()] == '/');
}

constexpr std::array<std::string_view, 29> pseudoTypes = {
    "proc",       "sysfs",     "cgroup",    "cgroup2",     "devpts",     "devtmpfs",
    "mqueue",     "debugfs",   "tracefs",   "securityfs",  "pstore",     "bpf",
    "configfs",   "fusectl",   "hugetlbfs", "autofs",      "binfmt_misc", "efivarfs",
    "rpc_pipefs", "nsfs",      "selinuxfs", "nfsd",        "pipefs",     "sockfs",
    "ramfs",      "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs", "overlay"};

constexpr std::array<std::string_view, 12> networkTypes = {
    "nfs",  "nfs4",      "cifs",      "smb3",   "smbfs", "sshfs",
    "fuse.sshfs", "9p", "ceph", "glusterfs", "davfs", "afs"};

std::string signedDecimal(uint32_t word) {
  // The 32 bits are read as signed, so 0xFFFFFFFF becomes "-1".
  return std::to_string(static_cast<int32_t>(word));
}

// The id of a mount whose file system could not be asked: the device
// number's low word, which is what many file systems report as their id.
std::string deviceId(const MountEntry& m) {
  // Only the low 32 bits of the combined device number are kept before the signed conversion.
  return signedDecimal(static_cast<uint32_t>(makedev(m.major, m.minor)));
}

std::string lastComponent(std::string_view p) {
  std::string_view b = baseOf(p);
  // When baseOf gives nothing, the whole path is used as the name.
  return std::string(b.empty() ? p : b);
}

// A probe of one slow mount point, shared by the requests waiting for it
// and by the worker that may outlive them all.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  // Set together with result while mu is held; waiters check it through the condition variable.
  bool done = false;
  MountExam result;
};

// The probes still running, by mount point. Never destroyed: a probe
// thread stuck in the kernel may return while the process exits, and must
// still find the registry to unregister itself.
struct ProbeRegistry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Probe>> running;
};
ProbeRegistry& probeRegistry() {
  // Allocated once and never freed, so no destructor runs at exit while a probe thread may still
  // lock it.
  static auto* r = new ProbeRegistry;
  return *r;
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    // When the last line has no newline, pos moves past the end and the loop stops.
    pos = nl + 1;
    auto f = fields(line);
    // id parent major:minor root mountpoint options [optional...] - type source superopts
    auto sep = std::find(f.begin(), f.end(), std::string_view("-"));
    // A usable line has six fixed fields before the "-" separator and at least a type and a source
    // after it; any other line is skipped silently.
    if (f.size() < 7 || sep == f.end() || sep - f.begin() < 6 || f.end() - sep < 3) continue;
    MountEntry m;
    std::string_view dev = f[2];
    auto colon = dev.find(':');
    if (colon == std::string_view::npos) continue;
    // stoul throws on a field with no digits; such a line is dropped rather than failing the
    // table.
    try {
      m.major = static_cast<unsigned>(std::stoul(std::string(dev.substr(0, colon))));
      m.minor = static_cast<unsigned>(std::stoul(std::string(dev.substr(colon + 1))));
    } catch (...) {
      continue;
    }
    m.root = unescapeOctal(f[3]);
    m.mountPoint = unescapeOctal(f[4]);
    m.fsType = unescapeOctal(sep[1]);
    m.source = unescapeOctal(sep[2]);
    // Read-only is set by "ro" in either the per-mount options or, when present, the super-block
    // options after the source.
    m.readOnly = hasOption(f[5], "ro") || (f.end() - sep >= 4 && hasOption(sep[3], "ro"));
    out.push_back(std::move(m));
  }
  return out;
}

std::expected<std::vector<MountEntry>, int> mountTable() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  // A failed open may leave errno at 0; ENOENT is reported then, so the error value is never 0.
  if (!in) return std::unexpected(errno ? errno : ENOENT);
  std::stringstream ss;
  ss << in.rdbuf();
  return parseMountInfo(ss.str());
}

bool isNetworkFs(std::string_view fsType) {
  if (std::find(networkTypes.begin(), networkTypes.end(), fsType) != networkTypes.end())
    return true;
  // Sub-types the kernel reports with their protocol version ("nfs4.2" never
  // appears, but "smb2"/"smb3" and "cifs" variants do).
  return fsType.starts_with("nfs") || fsType.starts_with("smb");
}

bool isSlowFs(std::string_view fsType) {
  // Every type accepted here is examined on its own thread in examineAll rather than inline.
  return isNetworkFs(fsType) || fsType == "fuse" || fsType.starts_with("fuse.") ||
         fsType == "fuseblk";
}

bool isDriveMount(const MountEntry& m, std::string_view home) {
  const std::string& mp = m.mountPoint;
  // Tested before the pseudo-type list, so the root is kept whatever type it has, "overlay"
  // included.
  if (mp == "/") return true;
  if (std::find(pseudoTypes.begin(), pseudoTypes.end(), m.fsType) != pseudoTypes.end())
    return false;
  // Snap packages are mounted as images of their own, under /snap or not.
  if (m.fsType == "squashfs" && m.source.ends_with(".snap")) return false;
  if (isNetworkFs(m.fsType)) return true;
  for (std::string_view dir : {"/media", "/run/media", "/mnt"})
    if (underDir(mp, dir)) return true;
  // Home must be absolute and longer than "/", so a home of "/" does not make every mount count.
  return home.size() > 1 && home[0] == '/' && underDir(mp, home);
}

MountExam examineMount(const std::string& mountPoint) {
  MountExam e;
  e.answered = true;
  struct stat st{};
  // lstat does not follow a link at the mount point; anything not a folder returns answered but
  // not isDir, which systemVolumes drops.
  if (::lstat(mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return e;
  e.isDir = true;
  struct statvfs sv{};
  if (::statvfs(mountPoint.c_str(), &sv) == 0) {
    // Fragment size is preferred, with block size when it is 0: 1000 blocks of 4096 bytes give a
    // total of 4096000. Free space counts f_bavail, the blocks open to unprivileged users.
    uint64_t bs = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    e.sized = true;
    e.total = static_cast<uint64_t>(sv.f_blocks) * bs;
    e.free = static_cast<uint64_t>(sv.f_bavail) * bs;
    e.readOnly = (sv.f_flag & ST_RDONLY) != 0;
  }
  struct statfs sf{};
  if (::statfs(mountPoint.c_str(), &sf) == 0)
    e.id = signedDecimal(static_cast<uint32_t>(sf.f_fsid.__val[0]));
  return e;
}

std::vector<MountExam> examineAll(const std::vector<const MountEntry*>& mounts,
                                  const std::function<MountExam(const MountEntry&)>& examineOne,
                                  std::chrono::milliseconds deadline) {
  std::vector<MountExam> out(mounts.size());
  std::vector<std::pair<std::size_t, std::shared_ptr<Probe>>> waiting;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    const MountEntry& m = *mounts[i];
    // Local file systems are examined inline, on the calling thread.
    if (!isSlowFs(m.fsType)) {
      out[i] = examineOne(m);
      continue;
    }
    std::shared_ptr<Probe> probe;
    {
      auto& reg = probeRegistry();
      std::lock_guard lk(reg.mu);
      // A mount still probed from an earlier call gets no new thread; its result stays as
      // constructed, as for a probe that misses the deadline.
      if (reg.running.contains(m.mountPoint)) continue;  // still stuck from before
      probe = std::make_shared<Probe>();
      reg.running[m.mountPoint] = probe;
    }
    // Detached on purpose: a thread blocked in the kernel on a dead server
    // cannot be stopped; it ends (and unregisters) when the call returns.
    std::thread([probe, m, examineOne] {
      MountExam r = examineOne(m);
      {
        std::lock_guard lk(probe->mu);
        probe->result = std::move(r);
        probe->done = true;
      }
      probe->cv.notify_all();
      auto& reg = probeRegistry();
      std::lock_guard lk(reg.mu);
      auto it = reg.running.find(m.mountPoint);
      // The entry is erased only if it still refers to this probe.
      if (it != reg.running.end() && it->second == probe) reg.running.erase(it);
    }).detach();
    waiting.emplace_back(i, std::move(probe));
  }
  // One deadline covers all waits together, so the total wait is bounded by it however many slow
  // mounts there are.
  auto until = std::chrono::steady_clock::now() + deadline;
  for (auto& [i, probe] : waiting) {
    std::unique_lock lk(probe->mu);
    // On timeout the result is not copied; the thread later writes into the probe it still holds
    // and no one reads it.
    if (probe->cv.wait_until(lk, until, [&] { return probe->done; })) out[i] = probe->result;
  }
  return out;
}

std::string deviceLabel(unsigned major, unsigned minor) {
  const char* dirPath = "/dev/disk/by-label";
  DIR* d = ::opendir(dirPath);
  if (!d) return {};
  std::string found;
  dev_t want = makedev(major, minor);
  while (dirent* de = ::readdir(d)) {
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    std::string full = std::string(dirPath) + "/" + de->d_name;
    // stat follows each label link; the entry matches when it leads to the block device with the
    // wanted number.
    if (::stat(full.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != want) continue;
    // udev writes unsafe bytes of labels as \xNN.
    for (std::size_t i = 0; i < name.size(); ++i) {
      // A "\x20" sequence becomes one space; a backslash without two hex digits after "x" is kept
      // as it is.
      if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
          std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
        found.push_back(static_cast<char>(std::stoi(std::string(name.substr(i + 2, 2)), nullptr, 16)));
        i += 3;
      } else {
        found.push_back(name[i]);
      }
    }
    // The first matching label is used; no folder or no match gives an empty string.
    break;
  }
  ::closedir(d);
  return found;
}

VolumeEnv systemEnv(const std::shared_ptr<Native>& native, std::string home) {
  VolumeEnv env;
  env.home = std::move(home);
  env.table = [] { return mountTable(); };
  env.examine = [](const MountEntry& m) { return examineMount(m.mountPoint); };
  if (auto* vi = capability<VolumeInformer>(native)) {
    // The copy of the shared pointer keeps the native object, and so vi, alive as long as the
    // facts function exists.
    std::shared_ptr<Native> keep = native;
    env.facts = [keep, vi](const std::string& mp) { return vi->VolumeInfo(mp); };
  } else {
    env.facts = [](const std::string&) { return VolumeFacts{}; };
  }
  env.rootLabel = [] {
    auto t = mountTable();
    if (!t) return std::string();
    const MountEntry* root = nullptr;
    for (const auto& m : *t)
      if (m.mountPoint == "/") root = &m;
    return root ? deviceLabel(root->major, root->minor) : std::string();
  };
  return env;
}

// The name comes from the platform's facts first, then the device label, then the fixed local disk
// name.
std::string rootVolumeName(const VolumeEnv& env) {
  if (env.facts) {
    VolumeFacts f = env.facts("/");
    if (f.obtained && !f.name.empty()) return f.name;
  }
  if (env.rootLabel) {
    std::string label = env.rootLabel();
    if (!label.empty()) return label;
  }
  return std::string(localDiskName);
}

std::vector<MountEntry> browsableMounts(const std::vector<MountEntry>& table, std::string_view home) {
  // With mounts stacked on one mount point only the last is visible there.
  std::map<std::string, std::size_t> lastAt;
  // Each mount point maps to the index of its last entry, so earlier entries under it are hidden.
  for (std::size_t i = 0; i < table.size(); ++i) lastAt[table[i].mountPoint] = i;
  std::vector<MountEntry> kept;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const MountEntry& m = table[i];
    if (m.mountPoint.empty() || m.mountPoint[0] != '/' || lastAt[m.mountPoint] != i) continue;
    if (!isDriveMount(m, home)) continue;
    kept.push_back(m);
  }
  // A bind mount of a folder shows again what a whole mount of the same
  // file system already shows.
  std::set<std::pair<unsigned, unsigned>> whole;
  for (const auto& m : kept)
    if (m.root == "/") whole.insert({m.major, m.minor});
  // Removes bind mounts (root other than "/") of a device that also has a whole mount kept; "/"
  // itself is never removed.
  std::erase_if(kept, [&](const MountEntry& m) {
    return m.mountPoint != "/" && m.root != "/" && whole.contains({m.major, m.minor});
  });
  return kept;
}

namespace {

Volume volumeOf(const MountEntry& m, const MountExam& e, const VolumeEnv& env) {
  Volume v;
  // An empty id from examineMount falls back to the device number.
  v.id = e.id.empty() ? deviceId(m) : e.id;
  v.path = m.mountPoint;
  v.fsType = m.fsType.substr(0, 16);
  v.total = static_cast<int64_t>(e.total);
  v.free = static_cast<int64_t>(e.free);
  v.readOnly = m.readOnly || e.readOnly;
  v.system = m.mountPoint == "/";
  VolumeFacts facts = env.facts ? env.facts(m.mountPoint) : VolumeFacts{};
  // Network types are decided first. Otherwise a volume is external only when facts were obtained
  // and say it is not internal or is ejectable; without facts it is internal.
  if (isNetworkFs(m.fsType))
    v.kind = "network";
  else if (facts.obtained && (!facts.internal || facts.ejectable))
    v.kind = "external";
  else
    v.kind = "internal";
  if (v.system)
    v.name = rootVolumeName(env);
  else if (facts.obtained && !facts.name.empty())
    v.name = facts.name;
  else
    v.name = lastComponent(m.mountPoint);
  return v;
}

// The mount holding a resolved path: the longest mount point that is the
// path, "/" or a prefix followed by "/"; the one listed last among equals.
const MountEntry* mountOf(std::string_view path, const std::vector<MountEntry>& table) {
  const MountEntry* best = nullptr;
  for (const auto& m : table) {
    if (!(m.mountPoint == "/" || underDir(path, m.mountPoint))) continue;
    // With >= a later entry wins among equal lengths, matching the table's stacking order.
    if (!best || m.mountPoint.size() >= best->mountPoint.size()) best = &m;
  }
  return best;
}

}  // namespace

std::vector<Volume> systemVolumes(const VolumeEnv& env) {
  // Without a table function the default expected holds an empty vector, so the result is empty;
  // only a failed read returns early.
  auto table = env.table ? env.table() : std::expected<std::vector<MountEntry>, int>{};
  if (!table) return {};
  std::vector<MountEntry> kept = browsableMounts(*table, env.home);
  // The pointers point into kept, which stays unchanged until the exams are done.
  std::vector<const MountEntry*> ptrs;
  for (const auto& m : kept) ptrs.push_back(&m);
  std::vector<MountExam> exams = examineAll(
      ptrs, env.examine ? env.examine : [](const MountEntry& m) { return examineMount(m.mountPoint); },
      env.deadline);
  std::vector<Volume> out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const MountExam& e = exams[i];
    // A probe that ran and found no folder drops the mount; one that did
    // not answer in time keeps it, with no sizes.
    if (e.answered && !e.isDir) continue;
    out.push_back(volumeOf(kept[i], e, env));
  }
  // The system volume sorts first, the rest by path; stable keeps equal paths in table order.
  std::stable_sort(out.begin(), out.end(), [](const Volume& a, const Volume& b) {
    if (a.system != b.system) return a.system;
    return a.path < b.path;
  });
  return out;
}

Volume jailVolume(const VolumeEnv& env, const std::string& jail) {
  Volume v;
  v.id = "jail";
  v.name = lastComponent(jail);
  v.path = jail;
  v.kind = "internal";
  v.system = true;
  auto table = env.table ? env.table() : std::expected<std::vector<MountEntry>, int>{};
  const MountEntry* m = table ? mountOf(jail, *table) : nullptr;
  // The jail is asked like the mount it lies on: a jail on a network share
  // gets the same deadline.
  MountEntry at{0, 0, "/", jail, m ? m->fsType : std::string(), {}, false};
  MountExam e = examineAll(
      {&at}, env.examine ? env.examine : [](const MountEntry& x) { return examineMount(x.mountPoint); },
      env.deadline)[0];
  // Without an answer or sizes the volume keeps its defaults: id "jail", the jail's last component
  // as name, no sizes.
  if (!e.answered || !e.sized) return v;
  if (!e.id.empty()) v.id = e.id;
  v.total = static_cast<int64_t>(e.total);
  v.free = static_cast<int64_t>(e.free);
  v.readOnly = e.readOnly;
  if (!m) return v;
  v.fsType = m->fsType.substr(0, 16);
  v.readOnly = v.readOnly || m->readOnly;
  if (m->mountPoint == "/") {
    v.name = rootVolumeName(env);
    return v;
  }
  // If the containing mount is not browsable, the name stays the jail's last component.
  for (const auto& k : browsableMounts(*table, env.home)) {
    if (k.mountPoint != m->mountPoint) continue;
    VolumeFacts facts = env.facts ? env.facts(k.mountPoint) : VolumeFacts{};
    v.name = facts.obtained && !facts.name.empty() ? facts.name : lastComponent(k.mountPoint);
    break;
  }
  return v;
}

std::vector<Volume> volumesWith(const VolumeEnv& env, const std::string& jail) {
  if (jail.empty()) return systemVolumes(env);
  return {jailVolume(env, jail)};
}

std::vector<Volume> volumes(App& app) {
  return volumesWith(systemEnv(app.native, app.Home), app.Jail);
}

const Volume* containingVolume(std::string_view path, const std::vector<Volume>& vols) {
  const Volume* best = nullptr;
  for (const auto& v : vols) {
    if (!(v.path == path || v.path == "/" || underDir(path, v.path))) continue;
    // Strict > keeps the first of equally long paths, unlike mountOf.
    if (!best || v.path.size() > best->path.size()) best = &v;
  }
  return best;
}

std::vector<Crumb> crumbsWith(std::string_view p, const std::vector<Volume>& vols,
                              const std::function<std::string()>& rootName,
                              const std::function<std::string(std::string_view)>& label) {
  std::vector<Crumb> out;
  out.push_back(Crumb{"내 PC", std::string(locPC)});
  std::string volName, volPath;
  if (const Volume* v = containingVolume(p, vols)) {
    volName = v->name;
    volPath = v->path;
  } else {
    volName = rootName ? rootName() : std::string(localDiskName);
    volPath = "/";
  }
  out.push_back(Crumb{volName, volPath});
  std::string_view rest = p;
  // For p "/mnt/usb/a/b" on volume "/mnt/usb", rest becomes "a/b" and crumbs follow for
  // "/mnt/usb/a" and "/mnt/usb/a/b".
  if (rest.starts_with(volPath)) rest.remove_prefix(volPath.size());
  if (rest.starts_with('/')) rest.remove_prefix(1);
  std::string at = volPath;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view comp = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty components from doubled slashes add no crumb.
    if (comp.empty()) continue;
    at = joinPath(at, comp);
    // A non-empty label replaces the component's own name for that crumb.
    std::string l = label ? label(at) : std::string();
    out.push_back(Crumb{l.empty() ? std::string(comp) : std::move(l), at});
  }
  return out;
}

std::vector<Crumb> crumbsFor(App& app, std::string_view p, const std::vector<Volume>& vols) {
  return crumbsWith(
      p, vols, [&] { return rootVolumeName(systemEnv(app.native)); },
      [&](std::string_view at) { return labelForPath(app, at); });
}

namespace {
Registrar reg([] {
  // The volume-list command answers with volumes(app), built fresh on each call.
  registerCmd<cmd::FsVolumes>([](App& app, const Call&, Empty&) -> Reply<cmd::FsVolumes> {
    return FsVolumesResult{volumes(app)};
  });
});
}  // namespace

}  // namespace vl
