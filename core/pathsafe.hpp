#pragma once
// Validated paths. Every path that arrives from the page is untrusted text;
// before any file-system call it becomes a SafePath, which carries the path
// the user sees (`shown`) and the path the system is asked about (`real`).
// Only the validators in this unit can make a non-zero SafePath: its
// constructor is private, so a path that skipped validation cannot even be
// spelled elsewhere in the core.
//
// Also here: the jail (the folder outside which nothing is touched), the
// protected locations, the folder-ancestry test, the temporary-folder tests
// used for test roots, and the XDG user folders.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "core/err.hpp"

namespace vl {

class App;

// How a SafePath was made. Only zero is acted upon (IsZero); the other
// values record provenance.
enum pathRole : uint8_t {
  roleZero = 0,
  roleItem = 1,    // parent resolved, last component literal (a link names itself)
  roleDir = 2,     // fully resolved; was a directory when made (Dir() does not check)
  roleFollow = 3,  // fully resolved, any kind of item
};

// Names beginning with this are reserved for the core's temporary files.
inline constexpr std::string_view tempMarker = ".vl-part-";

// The user folders by role, in this order; the labels and protected
// locations follow the same order.
inline constexpr std::array<std::string_view, 6> userFolderNames = {
    "Desktop", "Documents", "Downloads", "Pictures", "Music", "Movies"};

class SafePath {
 public:
  // The zero value: every operation refuses it.
  SafePath() = default;

  // A child named by untrusted text: the name must pass validateName.
  std::expected<SafePath, Err> Join(std::string_view name) const;
  // A child whose name came out of reading the folder itself. Such names
  // must stay usable even when validateName would refuse them (over-long,
  // not UTF-8, temporary marker); only names that cannot be a single
  // component are refused (nullopt).
  std::optional<SafePath> joinListed(std::string_view name) const;
  // A child with a temporary name (tempMarker + a valid name).
  std::expected<SafePath, Err> joinTemp(std::string_view name) const;
  // The parent, lexically on both paths; the parent of "/" is "/".
  SafePath Dir() const;
  // Last component of the shown path ("/" for the root).
  std::string_view Name() const;
  const std::string& Shown() const { return shown_; }
  const std::string& String() const { return real_; }
  bool IsZero() const { return role_ == roleZero; }
  pathRole Role() const { return role_; }

  bool operator==(const SafePath&) const = default;

 private:
  SafePath(std::string real, std::string shown, pathRole role)
      : real_(std::move(real)), shown_(std::move(shown)), role_(role) {}
  SafePath joined(std::string_view name) const;
  friend struct SafePathMint;  // the validators' access, defined in pathsafe.cpp

  std::string real_;
  std::string shown_;
  pathRole role_ = roleZero;
};

// ---- text rules ---------------------------------------------------------------

// Refuses (E_PATH_INVALID, path = the text) anything but a canonical
// absolute UTF-8 path of at most 4096 bytes without NUL.
std::optional<Err> validatePath(std::string_view p);
// Refuses (E_NAME_INVALID, empty path) names that are empty, "." or "..",
// contain "/" or NUL, exceed 255 bytes, are not UTF-8, or begin with
// tempMarker.
std::optional<Err> validateName(std::string_view name);
// The lexically cleaned form of an absolute path (duplicate slashes,
// ".", ".." resolved, no trailing slash except for "/").
std::string cleanPath(std::string_view p);
// Parent and last component of a clean absolute path ("/" for both of "/").
std::string_view parentOf(std::string_view p);
std::string_view baseOf(std::string_view p);
// p joined with a name by one slash ("/" + name for the root).
std::string joinPath(std::string_view dir, std::string_view name);

// ---- the jail -----------------------------------------------------------------

// Is the resolved path inside the jail (always yes without one)? The text
// prefix is tried first; otherwise an identity walk upwards recognises the
// jail reached by another spelling of its path.
bool insideJail(const App& app, std::string_view resolved);
bool insideJailOf(std::string_view jail, std::string_view resolved);

// All links of the path resolved (realpath); the error number on failure.
std::expected<std::string, int> resolveAll(std::string_view abs);
// The path with its longest existing prefix resolved and the rest appended.
std::string resolveExisting(std::string_view abs);
// The Err for a failure (errno) to resolve the shown path: E_OUTSIDE for a
// path whose existing part lies outside the jail (nothing is revealed about
// what is there), E_PATH_INVALID with the system text for a link loop, else
// the general mapping.
Err resolveErr(const App& app, int errnum, std::string_view shown);

// ---- validators -----------------------------------------------------------------

std::expected<SafePath, Err> safeItem(const App& app, std::string_view p);
std::expected<SafePath, Err> safeRef(const App& app, const Ref& ref);
std::expected<SafePath, Err> safeSource(const App& app, const Ref& ref);
std::expected<SafePath, Err> safeDir(const App& app, std::string_view p);
std::expected<SafePath, Err> safeFollow(const App& app, std::string_view p);

// ---- protection and ancestry ----------------------------------------------------

// Rebuilt on every call: "/", "/Users", "/home", the home folder, its user
// folders, its Library, .Trash, Applications, .local, .local/share/Trash and
// .config, the data folder, the jail.
std::vector<std::string> protectedPaths(const App& app);
bool isProtected(const App& app, const SafePath& p);
// Is `ancestor` the folder `dir` itself or one of its ancestors? Yes also
// when an ancestor of `dir` cannot be examined, so doubt refuses.
bool isSameOrAncestor(const SafePath& ancestor, const SafePath& dir);

// ---- temporary folders and the root argument ------------------------------------

// $TMPDIR (or "/tmp") and "/tmp", cleaned and resolved, unresolvable ones
// dropped, duplicates removed.
std::vector<std::string> tempBases();
// Strictly below (never equal to) one of tempBases().
bool isStrictTempSub(std::string_view resolved);
// The command line's root: absolute against the current folder, links
// resolved; a root that does not exist yet resolves its existing prefix.
std::expected<std::string, SysErr> resolveRootArg(std::string_view arg);

// ---- XDG user folders -------------------------------------------------------------

// The user folder of each role, in userFolderNames order (the sixth role
// is the videos folder); empty for a role that is disabled (points at the
// home folder itself).
using UserDirs = std::array<std::string, 6>;
// Parses the text of a user-dirs.dirs file: $HOME/... and absolute values;
// roles the text does not name fall back to home/Desktop ... home/Videos.
UserDirs parseUserDirs(std::string_view home, std::string_view text);
// The App's user folders: in test mode the jail's own Desktop ... Movies;
// otherwise user-dirs.dirs from $XDG_CONFIG_HOME (or home/.config). Empty
// roles throughout when the home folder is unknown. Read anew on each call.
UserDirs userDirs(const App& app);

}  // namespace vl
