/*
 * Provides the Linux platform service over GLib, GIO and gdk-pixbuf: opening files, URIs and
 * terminals, trashing items, relaunching, volume facts and ejection, and file icons rendered as
 * PNG. LinuxNative answers the Native calls, and passes drags and clipboard work to hooks that the
 * window host installs through installHostHooks; the hooks are replaced and read under a mutex.
 * Volume facts come from VolumeWatch, a snapshot that the main thread rebuilds from GVolumeMonitor
 * signals. Eject posts an EjectJob to the main context and waits for it with a timeout. Icons go
 * from GIO's icon names through a cached chain of icon themes to a file, which is drawn centred in
 * a transparent square.
 */
#include "native/linux/native_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "core/entry.hpp"

namespace vl {

namespace {

// ---- small GLib helpers ----------------------------------------------------------

std::string takeError(GError* err, std::string_view fallback) {
  // Takes ownership of err and frees it. The fallback text is used when there is no error or its
  // message is empty.
  std::string text = err && err->message && *err->message ? err->message : std::string(fallback);
  if (err) g_error_free(err);
  return text;
}

// Takes ownership of a GLib-allocated string; a null pointer gives an empty string.
std::string takeString(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// stat follows symlinks, so a link to a folder counts as a folder and a link to a regular file
// counts as a file.
bool isExistingDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isExistingFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns the text after the last slash: "a/b.txt" gives "b.txt", "name" stays "name", and "dir/"
// gives "".
std::string baseName(const std::string& p) {
  std::size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// Runs a detached child: its own session, so it outlives us and no signal
// meant for our process group reaches it. GLib's double fork reaps the
// intermediate child, leaving no zombie behind.
void detachChild(gpointer) { ::setsid(); }

NResult<> spawnDetached(const std::vector<std::string>& argv, const std::string& cwd,
                        GSpawnFlags extra) {
  // The char pointers borrow from argv's strings, so they are valid only during this call. A null
  // pointer ends the array, as g_spawn_async requires.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* err = nullptr;
  // argv[0] is looked up on PATH and the child's stdin is always /dev/null. Callers add flags
  // through extra, such as silencing output or G_SPAWN_FILE_AND_ARGV_ZERO for Relaunch. An empty
  // cwd passes null, so the child keeps our working directory.
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL | extra);
  if (!g_spawn_async(cwd.empty() ? nullptr : cwd.c_str(), args.data(), nullptr, flags,
                     detachChild, nullptr, nullptr, &err))
    return std::unexpected(takeError(err, "실행 실패"));
  return {};
}

NResult<> launchUri(const std::string& uri) {
  GError* err = nullptr;
  // Starts the application registered as the default for the URI, with no launch context.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err))
    return std::unexpected(takeError(err, "열기 실패"));
  return {};
}

// ---- the freedesktop.org trash: where GIO put an item ----------------------------

std::string readFile(const std::string& p) {
  // Reads the whole file as bytes. A missing or unreadable file yields an empty string, which
  // callers treat as absent.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The decoded Path= of a .trashinfo text; empty when absent.
std::string trashInfoPath(const std::string& text) {
  // Only keys inside the [Trash Info] group count, and any later group header ends it. Trailing
  // CRs are stripped for CRLF files. The first Path= wins and is percent-decoded, so
  // "Path=/home/a/my%20file" gives "/home/a/my file"; if decoding fails, the result is empty.
  std::istringstream in(text);
  std::string line;
  bool inGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inGroup = line == "[Trash Info]";
      continue;
    }
    if (inGroup && line.rfind("Path=", 0) == 0)
      return takeString(g_uri_unescape_string(line.c_str() + 5, nullptr));
  }
  return {};
}

// The mount point holding a folder: the highest ancestor on the same device.
std::string topdirOf(const std::string& dir, dev_t dev) {
  // Climbs one component at a time while the parent is still on device dev. For example,
  // "/media/usb/docs" on a device mounted at /media/usb steps to "/media/usb", stops at "/media"
  // because its device differs, and returns "/media/usb". A folder on the root device climbs to
  // "/". A failing stat also stops the climb.
  std::string cur = dir;
  while (cur != "/") {
    std::string up = cur.substr(0, cur.rfind('/'));
    if (up.empty()) up = "/";
    struct stat st {};
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    cur = up;
  }
  return cur;
}

// GIO does not say where g_file_trash put an item. Find it the way another
// trash client would: the .trashinfo whose Path= names the original path
// (newest first, since the same path may have been trashed before). GIO
// names a clash "stem.N.ext", so only infos sharing the name's stem are read.
std::string findTrashed(const std::string& orig, const std::string& parent, dev_t parentDev) {
  struct Candidate {
    std::string trashDir;
    std::string topdir;  // relative Path= values are relative to this
  };
  std::vector<Candidate> dirs;
  // The home trash is searched first. With an empty topdir, a relative Path= found there is joined
  // to "/".
  dirs.push_back({std::string(g_get_user_data_dir()) + "/Trash", ""});
  std::string top = topdirOf(parent, parentDev);
  std::string uid = std::to_string(::getuid());
  // These are the two per-volume trash forms, $topdir/.Trash/$uid and $topdir/.Trash-$uid. When
  // topdir is "/", the slash is not doubled, giving "/.Trash-1000".
  dirs.push_back({(top == "/" ? "" : top) + "/.Trash/" + uid, top});
  dirs.push_back({(top == "/" ? "" : top) + "/.Trash-" + uid, top});

  std::string name = baseName(orig);
  // The stem is the text before the first dot: "report.final.pdf" gives "report". A name with no
  // dot keeps the whole name. A name starting with a dot gives an empty stem, so every info file
  // is read.
  std::string stem = name.substr(0, name.find('.'));
  std::string best;
  struct timespec bestTime {};
  for (const auto& c : dirs) {
    std::string info = c.trashDir + "/info";
    DIR* d = ::opendir(info.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      constexpr std::string_view ext = ".trashinfo";
      // Skips entries that do not end in ".trashinfo", and also the bare suffix itself.
      if (n.size() <= ext.size() || n.compare(n.size() - ext.size(), ext.size(), ext) != 0) continue;
      std::string item = n.substr(0, n.size() - ext.size());
      if (item.rfind(stem, 0) != 0) continue;
      std::string full = info + "/" + n;
      std::string p = trashInfoPath(readFile(full));
      if (p.empty()) continue;
      // A relative Path= is joined to the volume's topdir, so both forms compare against the
      // absolute original path.
      if (p.front() != '/') p = (c.topdir == "/" ? "" : c.topdir) + "/" + p;
      if (p != orig) continue;
      struct stat st {};
      // The info file's mtime decides which match is newest when the same path was trashed more
      // than once.
      if (::stat(full.c_str(), &st) != 0) continue;
      std::string inTrash = c.trashDir + "/files/" + item;
      struct stat ist {};
      // lstat, so a trashed symlink counts by itself rather than by its target. Infos whose item
      // is no longer in files/ are skipped.
      if (::lstat(inTrash.c_str(), &ist) != 0) continue;
      // Compares seconds first, then nanoseconds; the first match is always taken.
      if (best.empty() || st.st_mtim.tv_sec > bestTime.tv_sec ||
          (st.st_mtim.tv_sec == bestTime.tv_sec && st.st_mtim.tv_nsec > bestTime.tv_nsec)) {
        best = inTrash;
        bestTime = st.st_mtim;
      }
    }
    ::closedir(d);
  }
  // Empty when no trash holds a matching entry; Trash still reports success in that case.
  return best;
}

// ---- the icon theme ----------------------------------------------------------------

struct ThemeDir {
  // Sizes are stored already multiplied by the directory's Scale, so they compare directly with
  // requested pixel sizes.
  enum Type { fixed, scalable, threshold };
  std::string sub;
  Type type = threshold;
  int size = 0, min = 0, max = 0, thresh = 2;
};

struct IconTheme {
  // A theme can exist under several bases, and its subdirectories are searched in each root, in
  // base order.
  std::vector<std::string> roots;  // every base/icons/<name> that exists
  std::vector<ThemeDir> dirs;
  std::vector<std::string> inherits;
};

// Search order is ~/.icons, then the user data dir, then each system data dir in XDG order.
std::vector<std::string> iconBases() {
  std::vector<std::string> bases;
  if (const char* home = g_get_home_dir()) bases.push_back(std::string(home) + "/.icons");
  bases.push_back(std::string(g_get_user_data_dir()) + "/icons");
  for (const gchar* const* d = g_get_system_data_dirs(); d && *d; ++d)
    bases.push_back(std::string(*d) + "/icons");
  return bases;
}

// index.theme is read from the first root that has one; files are still searched in every root.
// Returns nullopt when no root has an index or it fails to parse.
std::optional<IconTheme> loadTheme(const std::string& name) {
  IconTheme t;
  std::string index;
  for (const auto& b : iconBases()) {
    std::string root = b + "/" + name;
    if (!isExistingDir(root)) continue;
    t.roots.push_back(root);
    if (index.empty() && isExistingFile(root + "/index.theme")) index = root + "/index.theme";
  }
  if (index.empty()) return std::nullopt;
  GKeyFile* kf = g_key_file_new();
  // Theme list keys are comma-separated, not GLib's default semicolon.
  g_key_file_set_list_separator(kf, ',');
  if (!g_key_file_load_from_file(kf, index.c_str(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(kf);
    return std::nullopt;
  }
  // A missing key leaves n at 0 and v null. Entries are trimmed of spaces and tabs, and empty
  // entries are dropped.
  auto list = [&](const char* group, const char* key) {
    std::vector<std::string> out;
    gsize n = 0;
    gchar** v = g_key_file_get_string_list(kf, group, key, &n, nullptr);
    for (gsize i = 0; i < n; ++i) {
      std::string s = v[i];
      s.erase(0, s.find_first_not_of(" \t"));
      s.erase(s.find_last_not_of(" \t") + 1);
      if (!s.empty()) out.push_back(s);
    }
    g_strfreev(v);
    return out;
  };
  // A missing or non-integer key gives the default.
  auto integer = [&](const std::string& group, const char* key, int dflt) {
    GError* err = nullptr;
    int v = g_key_file_get_integer(kf, group.c_str(), key, &err);
    if (err) {
      g_error_free(err);
      return dflt;
    }
    return v;
  };
  std::vector<std::string> subs = list("Icon Theme", "Directories");
  // ScaledDirectories come after Directories; the seen set below drops a name listed in both.
  for (auto& s : list("Icon Theme", "ScaledDirectories")) subs.push_back(s);
  t.inherits = list("Icon Theme", "Inherits");
  std::set<std::string> seen;
  for (const auto& sub : subs) {
    // Skips repeated names and names with no group of their own.
    if (!seen.insert(sub).second || !g_key_file_has_group(kf, sub.c_str())) continue;
    ThemeDir d;
    d.sub = sub;
    // A Scale below 1 counts as 1. Example: Size=16 with Scale=2 gives size 32, MinSize and
    // MaxSize default to 16 and become 32, and Threshold 2 becomes 4.
    int scale = std::max(1, integer(sub, "Scale", 1));
    d.size = integer(sub, "Size", 0) * scale;
    // Directories without a positive Size are dropped.
    if (d.size <= 0) continue;
    d.min = integer(sub, "MinSize", d.size / scale) * scale;
    d.max = integer(sub, "MaxSize", d.size / scale) * scale;
    d.thresh = integer(sub, "Threshold", 2) * scale;
    gchar* type = g_key_file_get_string(kf, sub.c_str(), "Type", nullptr);
    std::string ty = type ? type : "Threshold";
    g_free(type);
    // A missing or unknown Type is treated as Threshold.
    d.type = ty == "Fixed" ? ThemeDir::fixed : ty == "Scalable" ? ThemeDir::scalable : ThemeDir::threshold;
    t.dirs.push_back(std::move(d));
  }
  g_key_file_free(kf);
  return t;
}

// Example: a threshold directory with size 32 and thresh 4 matches requests from 28 to 36. A
// scalable one with min 16 and max 256 matches anything in that range.
bool dirMatches(const ThemeDir& d, int size) {
  switch (d.type) {
    case ThemeDir::fixed:
      return d.size == size;
    case ThemeDir::scalable:
      return d.min <= size && size <= d.max;
    case ThemeDir::threshold:
      return d.size - d.thresh <= size && size <= d.size + d.thresh;
  }
  return false;
}

// Returns 0 inside the range; a fixed directory uses the plain difference. Example: scalable 16 to
// 256 asked for 8 gives 8; fixed 48 asked for 32 gives 16.
int dirDistance(const ThemeDir& d, int size) {
  switch (d.type) {
    case ThemeDir::fixed:
      return std::abs(d.size - size);
    case ThemeDir::scalable:
      if (size < d.min) return d.min - size;
      if (size > d.max) return size - d.max;
      return 0;
    case ThemeDir::threshold:
      if (size < d.size - d.thresh) return d.min - size;
      if (size > d.size + d.thresh) return size - d.max;
      return 0;
  }
  return INT_MAX;
}

// The user's icon theme as the GTK settings files name it; GTK's own
// default otherwise.
std::string userIconTheme() {
  // gtk-4.0 settings are tried before gtk-3.0. Names containing a slash, and "." or "..", are
  // rejected, since the name is later joined into folder paths.
  std::string config = g_get_user_config_dir();
  for (const char* v : {"/gtk-4.0/settings.ini", "/gtk-3.0/settings.ini"}) {
    GKeyFile* kf = g_key_file_new();
    std::string p = config + v;
    std::string name;
    if (g_key_file_load_from_file(kf, p.c_str(), G_KEY_FILE_NONE, nullptr))
      name = takeString(g_key_file_get_string(kf, "Settings", "gtk-icon-theme-name", nullptr));
    g_key_file_free(kf);
    if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..")
      return name;
  }
  return "Adwaita";
}

// Themes are read once per process: their folders change only when icon
// packages are installed.
struct ThemeCache {
  // Guards both maps; the chain is computed once and then reused.
  std::mutex mu;
  std::map<std::string, std::optional<IconTheme>> themes;
  std::optional<std::vector<std::string>> chain;
};
ThemeCache& themeCache() {
  static ThemeCache c;
  return c;
}

// Caller holds c.mu. Failed loads are cached as nullopt, so a missing theme is not searched again.
// The returned reference stays valid because std::map nodes do not move.
const std::optional<IconTheme>& themeLocked(ThemeCache& c, const std::string& name) {
  auto it = c.themes.find(name);
  if (it == c.themes.end()) it = c.themes.emplace(name, loadTheme(name)).first;
  return it->second;
}

std::vector<std::string> themeChainLocked(ThemeCache& c) {
  // Returns a copy, so callers can iterate it while themeLocked adds entries to the cache.
  if (c.chain) return *c.chain;
  std::vector<std::string> chain;
  std::set<std::string> seen;
  // Depth-first over Inherits, as the icon theme rules order parents.
  std::function<void(const std::string&)> add = [&](const std::string& name) {
    // hicolor is skipped during the walk and always appended last. The seen set stops inheritance
    // cycles. The size check caps the walk at 33 themes. A theme that fails to load is left out,
    // and its parents are not followed.
    if (name == "hicolor" || !seen.insert(name).second || chain.size() > 32) return;
    const auto& t = themeLocked(c, name);
    if (!t) return;
    chain.push_back(name);
    for (const auto& parent : t->inherits) add(parent);
  };
  // If the user's theme cannot be loaded, the chain is just hicolor.
  add(userIconTheme());
  chain.push_back("hicolor");
  c.chain = chain;
  return chain;
}

// Two passes. The first pass returns the first existing file in a directory whose range matches,
// scanning directories in index order, then roots, then png, svg and xpm. The second pass takes
// the nearest directory by dirDistance; on ties, the earlier one is kept.
std::string lookupInTheme(const IconTheme& t, const std::string& name, int size) {
  static constexpr const char* exts[] = {".png", ".svg", ".xpm"};
  for (const auto& d : t.dirs) {
    if (!dirMatches(d, size)) continue;
    for (const auto& root : t.roots)
      for (const char* ext : exts) {
        std::string f = root + "/" + d.sub + "/" + name + ext;
        if (isExistingFile(f)) return f;
      }
  }
  std::string best;
  int bestDist = INT_MAX;
  for (const auto& d : t.dirs) {
    int dist = dirDistance(d, size);
    // Directories no closer than the current best are skipped without touching the disk.
    if (dist >= bestDist) continue;
    for (const auto& root : t.roots)
      for (const char* ext : exts) {
        std::string f = root + "/" + d.sub + "/" + name + ext;
        // The distance is rechecked because a file found earlier in the same directory already set
        // bestDist to dist, so later roots and extensions do not replace it.
        if (dist < bestDist && isExistingFile(f)) {
          best = f;
          bestDist = dist;
        }
      }
  }
  return best;
}

// The icon names GIO gives for an item, full-colour names before symbolic
// ones; an icon that is a file of its own comes back as that file.
struct ItemIcon {
  // Names in lookup order, ending with a generic fallback and then the symbolic names.
  std::vector<std::string> names;
  // Set only when GIO gives a file icon with a local path.
  std::string file;
};
// A failed query leaves only the generic fallback. Symbolic names go after that fallback, so
// ["text-x-python", "text-x-python-symbolic"] becomes ["text-x-python", "text-x-generic",
// "text-x-python-symbolic"].
ItemIcon itemIcon(const std::string& path) {
  ItemIcon out;
  GFile* f = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(
      f, G_FILE_ATTRIBUTE_STANDARD_ICON "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(f);
  std::vector<std::string> symbolic;
  bool dir = false;
  if (info) {
    dir = g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY;
    GIcon* icon = g_file_info_get_icon(info);
    if (icon && G_IS_THEMED_ICON(icon)) {
      for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n && *n; ++n) {
        std::string s = *n;
        (s.ends_with("-symbolic") ? symbolic : out.names).push_back(s);
      }
    } else if (icon && G_IS_FILE_ICON(icon)) {
      // A file icon without a local path gives an empty string, so IconPNG falls back to the
      // names.
      out.file = takeString(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon))));
    }
    g_object_unref(info);
  }
  out.names.push_back(dir ? "folder" : "text-x-generic");
  for (auto& s : symbolic) out.names.push_back(std::move(s));
  return out;
}

// ---- volumes ---------------------------------------------------------------------------

// GVolumeMonitor belongs to the main thread: it is made there, asked there,
// and its signals arrive on the default main context that the window host's
// loop runs. Workers read a snapshot of what each mount tells, refreshed on
// the main thread whenever a mount comes, goes or changes, and ejections are
// started and finished there too.

struct MountFacts {
  // Besides the facts reported to callers, keeps which GIO operation Eject may start.
  VolumeFacts facts;
  bool canEject = false;
  bool canUnmount = false;
};

// Runs fn on whichever thread iterates the default main context, never on
// the calling worker (even while no loop runs: it then waits for one).
void onMainContext(std::function<void()> fn) {
  // Uses an idle source at default priority. The heap copy of fn is owned by the source and freed
  // by the destroy notify once the source is removed after it runs.
  GSource* src = g_idle_source_new();
  g_source_set_callback(
      src,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(src, g_main_context_default());
  g_source_unref(src);
}

// Returns a new reference to the first mount whose root path equals path, or null; the caller must
// unref it.
GMount* mountAt(GVolumeMonitor* mon, const std::string& path) {
  GMount* found = nullptr;
  GList* mounts = g_volume_monitor_get_mounts(mon);
  for (GList* l = mounts; l; l = l->next) {
    GMount* m = G_MOUNT(l->data);
    GFile* root = g_mount_get_root(m);
    std::string p = takeString(g_file_get_path(root));
    g_object_unref(root);
    if (!found && p == path) found = G_MOUNT(g_object_ref(m));
  }
  g_list_free_full(mounts, g_object_unref);
  return found;
}

class VolumeWatch {
 public:
  static VolumeWatch& get() {
    // Never destroyed, so the signal handlers that hold this pointer stay valid.
    static VolumeWatch* w = new VolumeWatch;  // lives as long as the monitor it watches
    return *w;
  }

  // The first call sets the watch up on the main context: at once when the
  // caller may run it (the main thread before or inside its loop), else as
  // soon as the loop runs.
  void start() {
    // The atomic exchange lets only the first caller, on any thread, schedule the setup.
    if (started_.exchange(true)) return;
    // A null context means the default main context, the one the window host's loop runs.
    g_main_context_invoke(
        nullptr,
        [](gpointer self) -> gboolean {
          static_cast<VolumeWatch*>(self)->setUp();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Returns a copy taken under the lock, so callers never see a half-built snapshot. A path that
  // is not a mount root gives nullopt.
  std::optional<MountFacts> find(const std::string& path) {
    std::lock_guard lk(mu_);
    auto it = mounts_.find(path);
    if (it == mounts_.end()) return std::nullopt;
    return it->second;
  }

 private:
  // On the main thread.
  void setUp() {
    monitor_ = g_volume_monitor_get();
    // The + turns the capture-free lambda into a plain function pointer. The swapped form passes
    // this as its only argument.
    for (const char* sig : {"mount-added", "mount-removed", "mount-changed"})
      g_signal_connect_swapped(monitor_, sig, G_CALLBACK(+[](VolumeWatch* w) { w->refresh(); }),
                               this);
    refresh();
  }

  // Builds the new map without the lock, then swaps it in under mu_, so workers never wait on GIO
  // calls. Mounts without a local root path are skipped, and the first mount per path wins.
  void refresh() {
    std::map<std::string, MountFacts> next;
    GList* mounts = g_volume_monitor_get_mounts(monitor_);
    for (GList* l = mounts; l; l = l->next) {
      GMount* m = G_MOUNT(l->data);
      GFile* root = g_mount_get_root(m);
      std::string path = takeString(g_file_get_path(root));
      g_object_unref(root);
      if (path.empty() || next.contains(path)) continue;
      MountFacts f;
      f.facts.obtained = true;
      f.facts.name = takeString(g_mount_get_name(m));
      bool removable = false;
      if (GDrive* d = g_mount_get_drive(m)) {
        // Removable if either the drive or its media is; a mount with no drive counts as internal.
        removable = g_drive_is_removable(d) || g_drive_is_media_removable(d);
        g_object_unref(d);
      }
      f.canEject = g_mount_can_eject(m);
      f.canUnmount = g_mount_can_unmount(m);
      f.facts.internal = !removable;
      // A mount on a removable drive reports ejectable even when GIO cannot eject it, as long as
      // it is removable.
      f.facts.ejectable = f.canEject || removable;
      next.emplace(std::move(path), std::move(f));
    }
    g_list_free_full(mounts, g_object_unref);
    std::lock_guard lk(mu_);
    mounts_ = std::move(next);
  }

  std::atomic<bool> started_{false};
  GVolumeMonitor* monitor_ = nullptr;  // main thread only
  std::mutex mu_;
  std::map<std::string, MountFacts> mounts_;
};

// One ejection, shared by the worker that waits for it and the main-thread
// steps that run it (which may finish after the worker gave up).
struct EjectJob {
  std::string path;
  bool eject = false;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::string error;  // empty on success

  // Only the first call records a result; later calls return without notifying. The notification
  // is sent after the lock is released.
  void finish(std::string err) {
    {
      std::lock_guard lk(mu);
      if (done) return;
      done = true;
      error = std::move(err);
    }
    cv.notify_all();
  }
};

// How long Eject's worker waits before reporting a timeout; the operation itself is not cancelled.
constexpr unsigned kEjectTimeoutSeconds = 30;

// On the main thread: finds the mount again and starts the operation; its
// completion and the timeout also run there.
void startEject(const std::shared_ptr<EjectJob>& job) {
  // The monitor reference is dropped at once; the mount found holds its own reference.
  GVolumeMonitor* mon = g_volume_monitor_get();
  GMount* m = mountAt(mon, job->path);
  g_object_unref(mon);
  // The mount may have gone since the snapshot was taken; the job then fails immediately.
  if (!m) return job->finish("마운트를 찾을 수 없다: " + job->path);
  auto done = [](GObject* src, GAsyncResult* res, gpointer data) {
    // Takes back the heap copy of the shared_ptr, so the job lives until GIO calls back, even if
    // the worker has stopped waiting.
    std::unique_ptr<std::shared_ptr<EjectJob>> held(static_cast<std::shared_ptr<EjectJob>*>(data));
    EjectJob& j = **held;
    GError* err = nullptr;
    gboolean ok = j.eject ? g_mount_eject_with_operation_finish(G_MOUNT(src), res, &err)
                          : g_mount_unmount_with_operation_finish(G_MOUNT(src), res, &err);
    j.finish(ok ? std::string() : takeError(err, "꺼내기 실패"));
  };
  // This copy is released only in the completion callback above.
  auto* data = new std::shared_ptr<EjectJob>(job);
  if (job->eject)
    g_mount_eject_with_operation(m, G_MOUNT_UNMOUNT_NONE, nullptr, nullptr, done, data);
  else
    g_mount_unmount_with_operation(m, G_MOUNT_UNMOUNT_NONE, nullptr, nullptr, done, data);
  g_object_unref(m);
}

// ---- the service ------------------------------------------------------------------------

class LinuxNative final : public Native, public PasteboardCounter, public VolumeInformer {
 public:
  LinuxNative() {
    // Counts real services made. Starting the watch here lets the snapshot fill before the first
    // query, though queries made before the main loop runs find no mounts.
    realNativeMade.fetch_add(1);
    VolumeWatch::get().start();
  }

  void setHooks(NativeHostHooks h) {
    // Hooks can be replaced at any time; every caller takes a copy through hook().
    std::lock_guard lk(mu);
    hooks = std::move(h);
  }

  NResult<> DragFiles(uint64_t win, const std::vector<std::string>& paths) override {
    auto fn = hook(&NativeHostHooks::dragFiles);
    // Without a hook there is no window host yet, so the drag fails.
    if (!fn) return std::unexpected(std::string("창이 없다"));
    return fn(win, paths);
  }

  NResult<> Eject(const std::string& mountPath) override {
    auto known = VolumeWatch::get().find(mountPath);
    if (!known) return std::unexpected("마운트를 찾을 수 없다: " + mountPath);
    // Example: a mount that can unmount but not eject gets an unmount; one that can do both gets
    // an eject.
    if (!known->canEject && !known->canUnmount)
      return std::unexpected(std::string("꺼낼 수 없는 볼륨이다"));
    auto job = std::make_shared<EjectJob>();
    job->path = mountPath;
    // canEject is preferred; otherwise the job unmounts.
    job->eject = known->canEject;
    onMainContext([job] { startEject(job); });
    // The wait has its own end: a stuck device, or a loop that no longer
    // runs, must not hold the request forever.
    std::unique_lock lk(job->mu);
    // On a timeout, the job stays alive through the queued lambda and the callback's copy, and its
    // late result is recorded unread.
    if (!job->cv.wait_for(lk, std::chrono::seconds(kEjectTimeoutSeconds), [&] { return job->done; }))
      return std::unexpected(std::string("꺼내기 응답 시간 초과"));
    // The error text is read under the lock the wait still holds.
    if (!job->error.empty()) return std::unexpected(job->error);
    return {};
  }

  NResult<std::vector<uint8_t>> IconPNG(const std::string& path, int size) override {
    // The same range is checked again in renderIconFile, which is public on its own.
    if (size < 1 || size > 1024) return std::unexpected(std::string("잘못된 아이콘 크기"));
    ItemIcon icon = itemIcon(path);
    std::string file = icon.file;
    // A file icon takes precedence over any theme names.
    if (file.empty()) file = findThemeIcon(icon.names, size);
    if (file.empty()) return std::unexpected(std::string("아이콘을 만들 수 없다"));
    auto png = renderIconFile(file, size);
    if (!png || png->empty()) return std::unexpected(std::string("아이콘을 만들 수 없다"));
    return png;
  }

  bool IsPackage(const std::string& path) override {
    // The cheap extension test comes first; only then is the disk checked that the path is a
    // folder.
    if (!isPackageExt(extOf(baseName(path)))) return false;
    return isExistingDir(path);
  }

  BundleFacts LaunchFacts() override { return {}; }

  NResult<> OpenDefault(const std::string& path) override {
    GError* err = nullptr;
    // g_filename_to_uri accepts only absolute paths, so a relative path fails here with GLib's
    // message.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) return std::unexpected(takeError(err, "열기 실패"));
    return launchUri(takeString(uri));
  }

  NResult<> OpenFinderTrash() override { return launchUri("trash:///"); }

  NResult<> OpenSettingsPane(const std::string&) override {
    return std::unexpected(std::string("이 시스템에는 개인 정보 보호 설정 창이 없다"));
  }

  NResult<> OpenTerminal(const std::string& folder) override {
    // The callback reports whether a program name is found on PATH.
    auto argv = terminalCommand(std::getenv("TERMINAL"), folder, [](const std::string& prog) {
      gchar* p = g_find_program_in_path(prog.c_str());
      bool ok = p != nullptr;
      g_free(p);
      return ok;
    });
    if (!argv) return std::unexpected(std::string("터미널 프로그램을 찾을 수 없다"));
    // The folder becomes the child's working directory, which terminals that take no folder option
    // start in. Output is discarded.
    return spawnDetached(*argv, folder,
                         static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL));
  }

  NResult<> PasteboardWriteFiles(const std::vector<std::string>& paths, bool cut) override {
    // An empty list is rejected before any hook runs.
    if (paths.empty()) return std::unexpected(std::string("빈 목록"));
    auto fn = hook(&NativeHostHooks::pasteboardWriteFiles);
    if (!fn) return std::unexpected(std::string("붙여넣기 보드 쓰기 실패"));
    return fn(paths, cut);
  }

  NResult<> PasteboardWriteText(const std::string& text) override {
    auto fn = hook(&NativeHostHooks::pasteboardWriteText);
    if (!fn) return std::unexpected(std::string("붙여넣기 보드 쓰기 실패"));
    return fn(text);
  }

  // No permission panel exists on Linux: nothing to show or hide.
  NResult<> PermHelper(bool, const std::string&) override { return {}; }

  NResult<> Relaunch(const std::string&) override {
    // /proc/self/cmdline holds the arguments NUL-separated, argv[0] included.
    std::vector<std::string> args = splitCmdline(readFile("/proc/self/cmdline"));
    if (args.empty()) return std::unexpected(std::string("명령줄을 읽을 수 없다"));
    // /proc/self/exe is resolved in the child at exec time: the very binary
    // that runs now, even if its file was replaced meanwhile.
    args.insert(args.begin(), "/proc/self/exe");
    std::string cwd;
    if (char* c = g_get_current_dir()) cwd = takeString(c);
    // With G_SPAWN_FILE_AND_ARGV_ZERO, args[0] is the file to run and the rest is passed as argv,
    // so argv[0] keeps its recorded value. Our working directory is kept so relative arguments
    // resolve the same way.
    return spawnDetached(args, cwd, G_SPAWN_FILE_AND_ARGV_ZERO);
  }

  AliasResult ResolveAlias(const std::string&) override { return {}; }

  NResult<std::string> Trash(const std::string& path) override {
    // The parent is the text before the last slash; "/a" gives "" and becomes "/".
    std::string parent = path.substr(0, path.rfind('/'));
    if (parent.empty()) parent = "/";
    struct stat pst {};
    // The parent is stat'd before the move, because its device is needed to find the volume's
    // trash.
    bool parentKnown = ::stat(parent.c_str(), &pst) == 0;
    GFile* f = g_file_new_for_path(path.c_str());
    GError* err = nullptr;
    gboolean ok = g_file_trash(f, nullptr, &err);
    g_object_unref(f);
    if (!ok) return std::unexpected(takeError(err, "휴지통 이동 실패"));
    // When the parent is unknown, the move still succeeds, with an empty location.
    if (!parentKnown) return std::string();
    return findTrashed(path, parent, pst.st_dev);
  }

  int64_t PasteboardChangeCount() override {
    auto fn = hook(&NativeHostHooks::pasteboardChangeCount);
    // Without a hook, the count stays 0.
    return fn ? fn() : 0;
  }

  VolumeFacts VolumeInfo(const std::string& path) override {
    auto known = VolumeWatch::get().find(path);
    // A path that is not a known mount root gives default-constructed facts.
    return known ? known->facts : VolumeFacts{};
  }

 private:
  template <class F>
  F hook(F NativeHostHooks::*member) {
    std::lock_guard lk(mu);
    return hooks.*member;
  }

  std::mutex mu;
  NativeHostHooks hooks;
};

}  // namespace

// ---- public ---------------------------------------------------------------------------------

std::shared_ptr<Native> makeLinuxNative() { return std::make_shared<LinuxNative>(); }

bool installHostHooks(Native& native, NativeHostHooks hooks) {
  // A LinuxNative inside a mixedNative is reached through realService. Any other service type
  // returns false and installs nothing.
  Native* target = &native;
  // A test run with some real services: the hooks go to the real one inside.
  if (auto* mixed = dynamic_cast<mixedNative*>(target)) target = mixed->realService();
  auto* n = dynamic_cast<LinuxNative*>(target);
  if (!n) return false;
  n->setHooks(std::move(hooks));
  return true;
}

std::optional<std::vector<std::string>> terminalCommand(
    const char* envTerminal, const std::string& dir,
    const std::function<bool(const std::string&)>& found) {
  // The TERMINAL variable wins only when its first word is found on PATH; otherwise the fixed list
  // below is tried in order.
  if (envTerminal && *envTerminal) {
    gchar** argv = nullptr;
    gint argc = 0;
    // The user's own setting, split like a command line; it is never handed
    // to a shell and the folder is not part of it.
    if (g_shell_parse_argv(envTerminal, &argc, &argv, nullptr) && argc > 0) {
      std::vector<std::string> out(argv, argv + argc);
      g_strfreev(argv);
      if (found(out.front())) return out;
    }
  }
  // x-terminal-emulator and xterm get no folder argument and rely on the working directory set by
  // spawnDetached.
  if (found("x-terminal-emulator")) return std::vector<std::string>{"x-terminal-emulator"};
  // These ignore the working directory in some set-ups (a shared server
  // process); their own option carries the folder as one argument value.
  if (found("gnome-terminal"))
    return std::vector<std::string>{"gnome-terminal", "--working-directory=" + dir};
  if (found("konsole")) return std::vector<std::string>{"konsole", "--workdir", dir};
  if (found("xfce4-terminal"))
    return std::vector<std::string>{"xfce4-terminal", "--working-directory=" + dir};
  if (found("xterm")) return std::vector<std::string>{"xterm"};
  return std::nullopt;
}

std::string findThemeIcon(const std::vector<std::string>& names, int size) {
  // The cache lock is held for the whole lookup, so the chain and themes are filled once. Themes
  // form the outer loop: a later name found in an earlier theme beats an earlier name found only
  // in a later theme.
  auto& c = themeCache();
  std::lock_guard lk(c.mu);
  for (const auto& themeName : themeChainLocked(c)) {
    const auto& t = themeLocked(c, themeName);
    if (!t) continue;
    for (const auto& n : names)
      if (auto f = lookupInTheme(*t, n, size); !f.empty()) return f;
  }
  // The last resort is <data dir>/pixmaps/<name> with png, svg or xpm, regardless of size.
  for (const auto& n : names)
    for (const gchar* const* d = g_get_system_data_dirs(); d && *d; ++d)
      for (const char* ext : {".png", ".svg", ".xpm"}) {
        std::string f = std::string(*d) + "/pixmaps/" + n + ext;
        if (isExistingFile(f)) return f;
      }
  return {};
}

NResult<std::vector<uint8_t>> renderIconFile(const std::string& file, int size) {
  if (size < 1 || size > 1024) return std::unexpected(std::string("잘못된 아이콘 크기"));
  GError* err = nullptr;
  // The image is scaled to fit within size by size, keeping its aspect ratio. Example: a 64x32
  // source at size 32 becomes 32x16.
  GdkPixbuf* img = gdk_pixbuf_new_from_file_at_scale(file.c_str(), size, size, TRUE, &err);
  if (!img) return std::unexpected(takeError(err, "아이콘을 만들 수 없다"));
  // An RGBA square of the requested size; filling with 0 makes every pixel fully transparent.
  GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  if (!square) {
    g_object_unref(img);
    return std::unexpected(std::string("아이콘을 만들 수 없다"));
  }
  gdk_pixbuf_fill(square, 0);
  int w = std::min(size, gdk_pixbuf_get_width(img));
  int h = std::min(size, gdk_pixbuf_get_height(img));
  // Draws the image centred at scale 1. Example: 32x16 in a 32 square gets offsets 0 and 8.
  gdk_pixbuf_composite(img, square, (size - w) / 2, (size - h) / 2, w, h, (size - w) / 2.0,
                       (size - h) / 2.0, 1.0, 1.0, GDK_INTERP_BILINEAR, 255);
  g_object_unref(img);
  gchar* buf = nullptr;
  gsize len = 0;
  // Encodes as PNG into a GLib buffer, which is copied into the vector and then freed.
  gboolean ok = gdk_pixbuf_save_to_buffer(square, &buf, &len, "png", &err, nullptr);
  g_object_unref(square);
  if (!ok) return std::unexpected(takeError(err, "아이콘을 만들 수 없다"));
  std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + len);
  g_free(buf);
  return out;
}

// Splits at each NUL. A trailing NUL adds no empty last element: "a\0b\0" gives ["a","b"], while
// "a\0\0b" gives ["a","","b"]. Empty input gives an empty vector.
std::vector<std::string> splitCmdline(std::string_view raw) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t j = raw.find('\0', i);
    if (j == std::string_view::npos) j = raw.size();
    out.emplace_back(raw.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace vl
