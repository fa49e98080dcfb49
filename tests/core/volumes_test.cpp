// The mount table, the volume list, the jail volume and the breadcrumbs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/native.hpp"
#include "core/volumes.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
using vl::testutil::TempTree;

namespace {

// A mount table as the kernel writes it, with the oddities that matter.
constexpr std::string_view sampleTable =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
    "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,size=100k\n"
    "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n"
    "40 27 8:17 / /media/u/My\\040Stick ro,nosuid shared:5 master:2 - vfat /dev/sdb1 rw,uid=1000\n"
    "41 27 8:33 / /data/tab\\011and\\134slash rw - xfs /dev/sdc1 rw\n"
    "42 27 0:50 / /net/share rw,relatime - nfs4 srv:/export rw,vers=4.2\n"
    "43 27 0:51 / /mnt/smb rw - cifs //srv/x rw\n"
    "44 27 0:52 / /home/u/remote rw - fuse.sshfs u@h:/ rw\n"
    "45 27 254:0 /srv/data /mnt/bound rw - ext4 /dev/vda rw\n"
    "46 27 8:49 /sub /mnt/onlybind rw - ext4 /dev/sdd1 rw\n"
    "47 27 0:60 / /var/lib/docker/overlay2/abc/merged rw - overlay overlay rw\n"
    "48 27 7:1 / /snap/core/123 ro - squashfs /dev/loop1 ro\n"
    "49 27 8:2 / /boot/efi rw - vfat /dev/sda2 rw\n"
    "50 27 0:70 / /run/user/1000 rw - tmpfs tmpfs rw\n"
    "51 27 8:65 / /run/media/u/USB rw - exfat /dev/sde1 rw\n"
    "52 27 8:81 / /mnt/twice rw - ext4 /dev/sdf1 rw\n"
    "53 27 8:97 / /mnt/twice rw - btrfs /dev/sdg1 rw\n"
    "54 27 0:80 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw\n"
    "garbage line\n"
    "55 27 0:81 / /broken rw no-separator here\n"
    "\n";

// A fake system: every mount answers with its own made-up numbers.
VolumeEnv fakeEnv(std::string_view table, std::map<std::string, VolumeFacts> facts = {},
                  std::string label = {}) {
  // Replaces every callback that systemVolumes and volumesWith query, so no real mount or disk is
  // asked. The home "/home/u" is what isDriveMount compares mount points against.
  VolumeEnv env;
  env.home = "/home/u";
  std::string t(table);
  // The table is copied into the lambda because the string_view argument would not outlive this
  // call. This table callback never fails; UnexaminableMounts swaps in a failing one.
  env.table = [t] { return std::expected<std::vector<MountEntry>, int>(parseMountInfo(t)); };
  // Each mount answers with numbers derived from its minor device number. For example, "/" on 8:2
  // gets id "2", total 1002 and free 10, as SystemVolumeFirstAndNamed checks.
  env.examine = [](const MountEntry& m) {
    MountExam e;
    e.answered = true;
    // A mount point ending in "/notadir" reports that it is not a folder, which lets
    // UnexaminableMounts check that such mounts are dropped.
    e.isDir = !m.mountPoint.ends_with("/notadir");
    e.sized = true;
    e.id = std::to_string(m.minor);
    e.total = 1000 + m.minor;
    e.free = 10;
    return e;
  };
  // Facts are looked up by exact mount point. Any mount not in the map gets a default VolumeFacts.
  env.facts = [facts](const std::string& mp) {
    auto it = facts.find(mp);
    return it == facts.end() ? VolumeFacts{} : it->second;
  };
  // The root label defaults to empty, the case in which the system volume falls back to its fixed
  // default name.
  env.rootLabel = [label] { return label; };
  return env;
}

// Keeps the list order, so comparing the result also checks how the volumes are sorted.
std::vector<std::string> pathsOf(const std::vector<Volume>& vols) {
  std::vector<std::string> out;
  for (const auto& v : vols) out.push_back(v.path);
  return out;
}

// Returns the first volume with the path, or nullptr. The pointer points into vols and is valid
// only while vols is unchanged.
const Volume* byPath(const std::vector<Volume>& vols, std::string_view p) {
  for (const auto& v : vols)
    if (v.path == p) return &v;
  return nullptr;
}

}  // namespace

TEST(Volumes, ParsesMountInfo) {
  auto t = parseMountInfo(sampleTable);
  // The trailing empty line after the last newline produces no entry either. That leaves 20
  // entries out of 23 lines.
  ASSERT_EQ(t.size(), 20u);  // the two malformed lines are skipped
  const MountEntry* stick = nullptr;
  const MountEntry* odd = nullptr;
  for (const auto& m : t) {
    // The kernel writes spaces, tabs and backslashes in mount points as three-digit octal escapes.
    // Both entries are found only if these are decoded.
    if (m.mountPoint == "/media/u/My Stick") stick = &m;
    if (m.mountPoint == "/data/tab\tand\\slash") odd = &m;
  }
  ASSERT_TRUE(stick);
  EXPECT_EQ(stick->fsType, "vfat");  // after optional fields
  EXPECT_EQ(stick->source, "/dev/sdb1");
  // The mount options say "ro" even though the super options after the separator say "rw"; either
  // one being "ro" counts.
  EXPECT_TRUE(stick->readOnly);  // per-mount "ro"
  EXPECT_EQ(stick->major, 8u);
  EXPECT_EQ(stick->minor, 17u);
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->readOnly);
  // Index 10 is the eleventh entry kept, the bind of "/srv/data" onto "/mnt/bound". Its root field
  // is read as a path, not assumed to be "/".
  EXPECT_EQ(t[10].root, "/srv/data");

  struct Case {
    std::string line;
    std::string mountPoint;
    bool readOnly;
  };
  // In order, the cases check: an escaped newline is decoded; "ro" in the super options alone
  // marks the mount read-only; "rox" does not count as "ro"; an escape with too few digits stays
  // literal; and one with non-octal digits stays literal.
  for (const Case& c : std::vector<Case>{
           {"1 1 1:1 / /a\\012b rw - ext4 x rw", "/a\nb", false},
           {"1 1 1:1 / /sb-ro rw - ext4 x ro,noatime", "/sb-ro", true},
           {"1 1 1:1 / /rox rw,rox - ext4 x rw", "/rox", false},
           {"1 1 1:1 / /short\\04 rw - ext4 x rw", "/short\\04", false},
           {"1 1 1:1 / /not\\999octal rw - ext4 x rw", "/not\\999octal", false},
       }) {
    auto one = parseMountInfo(c.line);
    ASSERT_EQ(one.size(), 1u) << c.line;
    EXPECT_EQ(one[0].mountPoint, c.mountPoint) << c.line;
    EXPECT_EQ(one[0].readOnly, c.readOnly) << c.line;
  }
}

// The expected list drops the pseudo file systems, /boot/efi, the snap and docker mounts,
// /run/user and the xfs mount outside the places drives live. It also drops "/mnt/bound", whose
// device 254:0 is already shown at "/". The rest follow "/" in byte order.
TEST(Volumes, KeepsBrowsableMountsOnce) {
  auto vols = systemVolumes(fakeEnv(sampleTable));
  EXPECT_EQ(pathsOf(vols), (std::vector<std::string>{
                               "/",
                               "/home/u/remote",
                               "/media/u/My Stick",
                               "/mnt/onlybind",  // a bind whose file system is shown nowhere else
                               "/mnt/smb",
                               "/mnt/twice",
                               "/net/share",
                               "/run/media/u/USB",
                           }));
  // Of a mount point listed twice, the one mounted last is what is visible.
  EXPECT_EQ(byPath(vols, "/mnt/twice")->fsType, "btrfs");
}

TEST(Volumes, OnlyDrivesAreVolumes) {
  struct Case {
    std::string line;
    bool drive;
  };
  const Case cases[] = {
      {"1 0 8:1 / / rw - ext4 /dev/sda1 rw", true},
      {"2 1 8:17 / /media/u/Stick rw - vfat /dev/sdb1 rw", true},
      {"2 1 8:17 / /run/media/u/Stick rw - exfat /dev/sdb1 rw", true},
      {"2 1 8:18 / /mnt rw - ext4 /dev/sdb2 rw", true},
      {"2 1 8:19 / /mnt/backup rw - btrfs /dev/sdb3 rw", true},
      {"2 1 8:20 / /home/u/Disk rw - ext4 /dev/sdc1 rw", true},
      {"2 1 0:40 / /srv/share rw - nfs4 srv:/export rw", true},
      {"2 1 0:41 / /var/remote rw - cifs //srv/x rw", true},
      {"2 1 0:42 / /opt/ssh rw - fuse.sshfs u@h:/ rw", true},
      // The system's own mounts.
      {"2 1 0:30 / /tmp rw - tmpfs tmpfs rw", false},
      {"2 1 0:31 / /run rw - tmpfs tmpfs rw", false},
      {"2 1 0:32 / /run/user/1000 rw - tmpfs tmpfs rw", false},
      {"2 1 0:33 / /dev/shm rw - tmpfs tmpfs rw", false},
      {"2 1 8:2 / /boot/efi rw - vfat /dev/sda2 rw", false},
      {"2 1 8:3 / /boot rw - ext4 /dev/sda3 rw", false},
      {"2 1 8:4 / /var/lib/docker rw - ext4 /dev/sda4 rw", false},
      {"2 1 8:5 / /home rw - ext4 /dev/sda5 rw", false},  // the folder of all homes, not this one
      {"2 1 8:6 / /home/other/Disk rw - ext4 /dev/sda6 rw", false},
      {"2 1 8:7 / /home/u2 rw - ext4 /dev/sda7 rw", false},  // a name sharing the home's prefix
      {"2 1 0:20 / /proc rw - proc proc rw", false},
      {"2 1 0:21 / /mnt/proc rw - proc proc rw", false},  // a pseudo file system anywhere
      {"2 1 0:50 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw", false},
      {"2 1 7:1 / /media/u/core rw - squashfs /var/lib/snapd/snaps/core_1.snap ro", false},
      {"2 1 7:2 / /snap/core/1 ro - squashfs /dev/loop2 ro", false},
  };
  for (const auto& c : cases) {
    auto m = parseMountInfo(c.line);
    ASSERT_EQ(m.size(), 1u) << c.line;
    // The home is passed in: only mounts at or below "/home/u" count there, compared by whole path
    // component, so "/home/u2" does not count.
    EXPECT_EQ(isDriveMount(m[0], "/home/u"), c.drive) << c.line;
  }

  // A jail on a mount that is not a drive is still known, with its sizes.
  std::string table =
      "1 0 8:1 / / rw - ext4 x rw\n"
      "2 1 0:30 / /tmp rw - tmpfs tmpfs rw\n";
  // A tmpfs at /tmp is not a drive, so the plain list holds "/" only.
  EXPECT_EQ(pathsOf(systemVolumes(fakeEnv(table))), std::vector<std::string>{"/"});
  // With a jail, the list holds only the jail. Its fsType comes from the mount holding it. The
  // total of 1000 (minor 0 in the fake) shows the jail path itself was examined; /tmp on 0:30
  // would give 1030.
  auto jailed = volumesWith(fakeEnv(table), "/tmp/j");
  ASSERT_EQ(pathsOf(jailed), std::vector<std::string>{"/tmp/j"});
  EXPECT_EQ(jailed[0].fsType, "tmpfs");
  EXPECT_EQ(jailed[0].total, 1000);
}

// Each case checks the system volume's name in order of preference: the desktop's name from
// obtained facts, then the root label, then the fixed default. An empty facts name falls through
// to the label.
TEST(Volumes, SystemVolumeFirstAndNamed) {
  // "/" listed after mounts that sort before it in the table.
  std::string table =
      "2 1 8:1 / /mnt/a rw - ext4 x rw\n"
      "1 0 8:2 / / ro - ext4 y rw\n"
      "3 1 8:3 / /mnt/B rw - ext4 z rw\n";
  struct Case {
    std::map<std::string, VolumeFacts> facts;
    std::string label;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "", "로컬 디스크"},
           {{}, "rootfs-label", "rootfs-label"},
           {{{"/", VolumeFacts{true, "Desktop Name", true, false}}}, "rootfs-label", "Desktop Name"},
           {{{"/", VolumeFacts{true, "", true, false}}}, "lbl", "lbl"},
       }) {
    auto vols = systemVolumes(fakeEnv(table, c.facts, c.label));
    // "/" comes first although it is second in the table. The others follow in byte order, so
    // "/mnt/B" precedes "/mnt/a".
    ASSERT_EQ(pathsOf(vols), (std::vector<std::string>{"/", "/mnt/B", "/mnt/a"}));
    EXPECT_TRUE(vols[0].system);
    EXPECT_FALSE(vols[1].system);
    EXPECT_EQ(vols[0].name, c.want);
    // Read-only comes from the "ro" mount option of "/", whose super options say "rw".
    EXPECT_TRUE(vols[0].readOnly);
    EXPECT_EQ(vols[0].id, "2");
    EXPECT_EQ(vols[0].total, 1002);
    EXPECT_EQ(vols[0].free, 10);
    // A volume without a name from facts is named after the last component of its mount point.
    EXPECT_EQ(vols[2].name, "a");
  }
}

TEST(Volumes, KindAndNameFromFacts) {
  std::string table =
      "1 0 8:1 / / rw - ext4 x rw\n"
      "2 1 8:2 / /media/in rw - ext4 x rw\n"
      "3 1 8:3 / /media/ext rw - ext4 x rw\n"
      "4 1 8:4 / /media/eject rw - ext4 x rw\n"
      "5 1 0:5 / /media/nfs rw - nfs x rw\n"
      "6 1 8:6 / /media/unknown rw - ext4 x rw\n"
      "7 1 8:7 / /media/notobtained rw - ext4 x rw\n";
  std::map<std::string, VolumeFacts> facts = {
      {"/media/in", {true, "Inside", true, false}},
      {"/media/ext", {true, "Outside", false, false}},
      {"/media/eject", {true, "", true, true}},
      {"/media/nfs", {true, "Share", true, true}},
      {"/media/notobtained", {false, "Ignored", false, true}},
  };
  auto vols = systemVolumes(fakeEnv(table, facts));
  struct Want {
    std::string path, kind, name;
  };
  // An ejectable drive counts as external even when facts call it internal. An nfs mount is
  // network whatever the facts say. Facts whose first flag is false are ignored entirely, name
  // included, so the folder name is used instead.
  for (const Want& w : std::vector<Want>{
           {"/media/in", "internal", "Inside"},
           {"/media/ext", "external", "Outside"},
           {"/media/eject", "external", "eject"},
           {"/media/nfs", "network", "Share"},
           {"/media/unknown", "internal", "unknown"},
           {"/media/notobtained", "internal", "notobtained"},
       }) {
    const Volume* v = byPath(vols, w.path);
    ASSERT_TRUE(v) << w.path;
    EXPECT_EQ(v->kind.str(), w.kind) << w.path;
    EXPECT_EQ(v->name, w.name) << w.path;
  }
}

TEST(Volumes, UnexaminableMounts) {
  std::string table =
      "1 0 8:1 / / rw - ext4 x rw\n"
      "2 1 8:2 / /mnt/notadir rw - ext4 x rw\n"
      "3 1 0:3 / /net/dead rw - nfs srv:/ rw\n"
      "4 1 8:4 / /mnt/averyveryverylongfstype rw - fuse.averyveryverylong x rw\n";
  VolumeEnv env = fakeEnv(table);
  auto inner = env.examine;
  env.examine = [inner](const MountEntry& m) {
    if (m.mountPoint == "/net/dead") return MountExam{};  // never answered
    return inner(m);
  };
  // "/mnt/notadir" is dropped because its examination says it is not a folder. "/net/dead" stays
  // although never answered, with zero sizes.
  auto vols = systemVolumes(env);
  EXPECT_EQ(pathsOf(vols), (std::vector<std::string>{"/", "/mnt/averyveryverylongfstype", "/net/dead"}));
  const Volume* dead = byPath(vols, "/net/dead");
  EXPECT_EQ(dead->total, 0);
  EXPECT_EQ(dead->free, 0);
  EXPECT_EQ(dead->kind.str(), "network");
  EXPECT_FALSE(dead->id.empty());  // the device stands in for the file system's id
  // The long fuse type is cut to 16 characters.
  EXPECT_EQ(byPath(vols, "/mnt/averyveryverylongfstype")->fsType.size(), 16u);

  VolumeEnv broken = fakeEnv(table);
  // A table that cannot be read gives an empty list, not an error.
  broken.table = [] { return std::expected<std::vector<MountEntry>, int>(std::unexpected(EACCES)); };
  EXPECT_TRUE(systemVolumes(broken).empty());
}

TEST(Volumes, StuckNetworkProbeCostsOneDeadline) {
  // A network mount whose probe blocks until released, as statvfs does on a
  // dead server; a local mount beside it answers normally.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> asked{0};
  // Captures the mutex, condition variable and flag by reference. The blocked call keeps using
  // them, so it must be released before this test returns.
  auto examine = [&](const MountEntry& m) {
    if (m.fsType == "nfs") {
      ++asked;
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return release; });
    }
    MountExam e;
    e.answered = e.isDir = e.sized = true;
    e.total = 5;
    return e;
  };
  MountEntry dead{0, 99, "/", "/net/stuck-probe-test", "nfs", "s:/", false};
  MountEntry local{8, 1, "/", "/local-probe-test", "ext4", "/dev/x", false};
  std::vector<const MountEntry*> both{&dead, &local};

  // With a 20 ms deadline, the blocked nfs probe is given up as unanswered, while the local mount
  // beside it still gets its answer.
  auto first = examineAll(both, examine, std::chrono::milliseconds(20));
  EXPECT_FALSE(first[0].answered);
  EXPECT_TRUE(first[1].answered);
  // Still stuck: not asked again, answered as unknown at once.
  auto second = examineAll(both, examine, std::chrono::hours(1));
  EXPECT_FALSE(second[0].answered);
  EXPECT_EQ(asked.load(), 1);

  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  // Once the stuck call returned, the mount is asked afresh.
  std::vector<MountExam> later;
  // The released probe finishes on its own thread, so its mount is polled up to 200 times, 10 ms
  // apart, until a fresh ask is answered.
  for (int i = 0; i < 200; ++i) {
    later = examineAll(both, examine, std::chrono::seconds(5));
    if (later[0].answered) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(later[0].answered);
  EXPECT_EQ(later[0].total, 5u);
  // At least two asks: the stuck one, and one or more made after release.
  EXPECT_GE(asked.load(), 2);
}

TEST(Volumes, JailVolume) {
  std::string table =
      "1 0 8:1 / / rw - ext4 x rw\n"
      "2 1 0:2 / /tmp rw - tmpfs tmpfs rw\n"
      "3 1 0:3 / /dev/shm rw - tmpfs tmpfs rw\n"
      "4 1 8:4 / /media/disk rw - ext4 d rw\n";
  struct Case {
    std::string jail;
    std::map<std::string, VolumeFacts> facts;
    std::string name, fsType;
  };
  for (const Case& c : std::vector<Case>{
           {"/media/disk/j1", {}, "disk", "ext4"},
           {"/media/disk/j1", {{"/media/disk", {true, "Scratch", true, false}}}, "Scratch", "ext4"},
           {"/srv/j2", {}, "로컬 디스크", "ext4"},
           // A mount that is no drive keeps the jail's name.
           {"/dev/shm/j3", {}, "j3", "tmpfs"},
           {"/tmp/j4", {{"/tmp", {true, "Scratch", true, false}}}, "j4", "tmpfs"},
       }) {
    // The jail inside the drive /media/disk is named after that drive: "disk", or the facts' name
    // "Scratch". "/srv/j2" lies on "/" and takes the system volume's default name. On /dev/shm or
    // /tmp, which are not drives, the jail's own last component wins even over facts.
    auto vols = volumesWith(fakeEnv(table, c.facts), c.jail);
    ASSERT_EQ(vols.size(), 1u);
    const Volume& v = vols[0];
    EXPECT_EQ(v.path, c.jail);
    EXPECT_TRUE(v.system);
    EXPECT_EQ(v.kind.str(), "internal");
    EXPECT_EQ(v.name, c.name) << c.jail;
    EXPECT_EQ(v.fsType, c.fsType) << c.jail;
    EXPECT_EQ(v.total, 1000);  // the fake env's numbers for the jail itself
  }
  // A jail whose file system cannot be asked keeps the defaults.
  VolumeEnv env = fakeEnv(table);
  // A probe that answers but reports no folder and no sizes leaves the jail volume with its
  // defaults.
  env.examine = [](const MountEntry&) { return MountExam{true, false, false, {}, 0, 0, false}; };
  Volume v = volumesWith(env, "/tmp/gone")[0];
  EXPECT_EQ(v.id, "jail");
  EXPECT_EQ(v.name, "gone");
  EXPECT_EQ(v.fsType, "");
  EXPECT_EQ(v.total, 0);
}

TEST(Volumes, RealSystemAndCommand) {
  // Uses the real mount table. "/" must come first and be the only system volume, with no /proc or
  // /sys mounts listed.
  auto vols = systemVolumes(systemEnv(nullptr));
  ASSERT_FALSE(vols.empty());
  EXPECT_EQ(vols[0].path, "/");
  EXPECT_TRUE(vols[0].system);
  EXPECT_GT(vols[0].total, 0);
  for (std::size_t i = 1; i < vols.size(); ++i) {
    EXPECT_FALSE(vols[i].system);
    EXPECT_FALSE(vols[i].path.starts_with("/proc")) << vols[i].path;
    EXPECT_FALSE(vols[i].path.starts_with("/sys")) << vols[i].path;
  }

  TempTree tree;
  App app;
  app.native = std::make_shared<fakeNative>(tree.root);
  app.Jail = tree.root;
  // Asks for volumes through the command dispatcher, as a client would. With a jail set, only the
  // jail is listed.
  std::string r = DispatchFrom(app, 1, R"({"v":1,"cmd":"fs.volumes"})");
  FsVolumesResult res;
  ASSERT_TRUE(r.starts_with(R"({"ok":true,"data":)")) << r;
  // The prefix `{"ok":true,"data":` is 18 characters long, and one more character is dropped for
  // the closing brace. That leaves just the data object. strictUnmarshal returns false on success.
  ASSERT_FALSE(strictUnmarshal(std::string_view(r).substr(18, r.size() - 19), res)) << r;
  ASSERT_EQ(res.volumes.size(), 1u);
  EXPECT_EQ(res.volumes[0].path, tree.root);
  EXPECT_TRUE(res.volumes[0].system);
  EXPECT_NE(res.volumes[0].id, "jail");  // /tmp can be asked here
  EXPECT_GT(res.volumes[0].total, 0);
}

// ---- containing volume and crumbs --------------------------------------------------------

TEST(Volumes, ContainingVolume) {
  // Builds volumes with only a path and a name set, since the containment and crumb logic reads
  // only these two fields.
  auto vol = [](std::string path, std::string name) {
    Volume v;
    v.path = std::move(path);
    v.name = std::move(name);
    return v;
  };
  std::vector<Volume> vols = {vol("/", "root"), vol("/mnt/a", "A"), vol("/mnt/a", "A2"),
                              vol("/mnt/a/b", "B")};
  struct Case {
    std::string path, want;
  };
  // The deepest volume holding the path wins, with containment checked by whole components, so
  // "/mnt/ab" falls back to root. Of two volumes at "/mnt/a", the first listed, "A", is chosen.
  for (const Case& c : std::vector<Case>{
           {"/", "root"},
           {"/etc", "root"},
           {"/mnt/a", "A"},
           {"/mnt/a/x", "A"},
           {"/mnt/ab", "root"},
           {"/mnt/a/b/c", "B"},
           {"/mnt/a/bc", "A"},
       }) {
    const Volume* v = containingVolume(c.path, vols);
    ASSERT_TRUE(v) << c.path;
    EXPECT_EQ(v->name, c.want) << c.path;
  }
  EXPECT_EQ(containingVolume("/x", {}), nullptr);
  std::vector<Volume> onlyJail = {vol("/tmp/j", "J")};
  // Without a "/" volume, a path outside the jail lies in no volume at all.
  EXPECT_EQ(containingVolume("/etc", onlyJail), nullptr);
}

TEST(Volumes, Crumbs) {
  auto vol = [](std::string path, std::string name) {
    Volume v;
    v.path = std::move(path);
    v.name = std::move(name);
    return v;
  };
  std::vector<Volume> system = {vol("/", "Disk"), vol("/Volumes/Backup", "Backup")};
  std::vector<Volume> jail = {vol("/tmp/j", "J")};
  auto rootName = [] { return std::string("RootName"); };
  auto label = [](std::string_view p) -> std::string {
    if (p == "/home/u/Desktop" || p == "/tmp/j/Desktop") return "바탕 화면";
    if (p == "/home") return "사용자";
    return {};
  };
  using C = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string path;
    const std::vector<Volume>* vols;
    C want;
  };
  // Every trail starts with the fixed crumb "vl:pc", then the volume holding the path, then one
  // crumb per component below it. Each crumb is labelled by the callback when it answers,
  // otherwise by the component's name.
  for (const Case& c : std::vector<Case>{
           {"/", &system, {{"내 PC", "vl:pc"}, {"Disk", "/"}}},
           {"/home/u/Desktop/x",
            &system,
            {{"내 PC", "vl:pc"}, {"Disk", "/"}, {"사용자", "/home"}, {"u", "/home/u"},
             {"바탕 화면", "/home/u/Desktop"}, {"x", "/home/u/Desktop/x"}}},
           {"/Volumes/Backup", &system, {{"내 PC", "vl:pc"}, {"Backup", "/Volumes/Backup"}}},
           {"/Volumes/Backup/a/b",
            &system,
            {{"내 PC", "vl:pc"}, {"Backup", "/Volumes/Backup"}, {"a", "/Volumes/Backup/a"},
             {"b", "/Volumes/Backup/a/b"}}},
           {"/tmp/j/Desktop", &jail, {{"내 PC", "vl:pc"}, {"J", "/tmp/j"}, {"바탕 화면", "/tmp/j/Desktop"}}},
           // Outside every volume: "/" stands in, named as the system volume.
           {"/etc/x", &jail, {{"내 PC", "vl:pc"}, {"RootName", "/"}, {"etc", "/etc"}, {"x", "/etc/x"}}},
       }) {
    C got;
    for (const auto& cr : crumbsWith(c.path, *c.vols, rootName, label)) got.emplace_back(cr.label, cr.path);
    EXPECT_EQ(got, c.want) << c.path;
  }
}

TEST(Volumes, CrumbsInsideTheJailUseLabels) {
  TempTree tree;
  tree.dir("Desktop");
  tree.dir("Desktop/sub");
  App app;
  app.native = std::make_shared<fakeNative>(tree.root);
  app.TestMode = true;
  app.Jail = tree.root;
  app.Home = tree.root;
  // In test mode with the jail set, the list holds the jail volume only, which the second crumb
  // must name.
  auto vols = volumes(app);
  auto crumbs = crumbsFor(app, tree.root + "/Desktop/sub", vols);
  ASSERT_EQ(crumbs.size(), 4u);
  EXPECT_EQ(crumbs[0].path, "vl:pc");
  EXPECT_EQ(crumbs[1].path, tree.root);
  EXPECT_EQ(crumbs[1].label, vols[0].name);
  // The Desktop folder inside the jail gets the desktop label, while "sub" keeps its own name.
  EXPECT_EQ(crumbs[2].label, "바탕 화면");
  EXPECT_EQ(crumbs[2].path, tree.root + "/Desktop");
  EXPECT_EQ(crumbs[3].label, "sub");
}
