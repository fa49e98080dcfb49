#pragma once
// The record of one item as the page sees it (Entry, declared with the
// other wire records in contract.hpp), derived from one statx of the item;
// its identity string; the labels of well-known folders; package folders.
//
// A listing of 200,000 names builds one Entry per name, so everything here
// is shaped for that loop: one statx per entry (no xattr reads, no owner
// lookups), further calls only for what the item's kind needs.
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "core/records.hpp"
#include "core/pathsafe.hpp"

namespace vl {

class App;

// The information an Entry is built from: statx of the item itself.
using StatInfo = struct statx;
// What entryFromInfo reads. STATX_BTIME is asked for and used only when the
// file system answers it.
inline constexpr unsigned entryStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// statx of the item itself (links not followed); 0 or the error number.
int lstatInfo(const std::string& path, StatInfo& out);
// The same beneath an open folder, for listings.
int lstatInfoAt(int dirfd, const char* name, StatInfo& out);

// "dev:ino" in decimal; empty when the information carries no inode number.
// The statx and the stat forms give the same text for the same item.
std::string entryID(const StatInfo& info);
std::string entryID(const struct stat& st);
dev_t devOf(const StatInfo& info);

EntryKind kindOf(const StatInfo& info);
// Hidden means a name beginning with "."; Linux has no hidden flag.
bool isHiddenInfo(std::string_view name, const StatInfo& info);
// The immutable flag: a "locked" item, which not even its owner may change.
bool isImmutable(const StatInfo& info);
int64_t mtimeMs(const StatInfo& info);
// Birth time in ms; the modification time where the file system has none.
int64_t birthMs(const StatInfo& info);
// The lower-cased text after the last ".", unless that dot is the first or
// the last character ("Report.Final.PDF" -> "pdf", ".bashrc" -> "").
std::string extOf(std::string_view name);

// The Entry of the item at p.String() (not followed), or the error number
// unchanged for the caller to map with its own path.
std::expected<Entry, int> statEntry(const App& app, const SafePath& p);
Entry entryFromInfo(const App& app, const SafePath& p, const StatInfo& info);

// Extensions that the test services treat as packages.
inline constexpr std::array<std::string_view, 8> packageExts = {
    "app", "rtfd", "pages", "numbers", "key", "photoslibrary", "bundle", "framework"};
bool isPackageExt(std::string_view lowerExt);
// Is the folder at path (links resolved) a package? False without native
// services or when the path cannot be resolved.
bool isPackageDir(const App& app, std::string_view path);

// Labels of the user folders by role (same order as userFolderNames), and
// of well-known folders in the root.
inline constexpr std::array<std::string_view, 6> homeFolderLabels = {
    "바탕 화면", "문서", "다운로드", "사진", "음악", "동영상"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> rootFolderLabels = {{
    {"/Users", "사용자"},
    {"/Applications", "응용 프로그램"},
    {"/home", "사용자"},
}};
// The label of the item with this name and lstat information, or empty.
// A link never gets one: the identity compared is the link's own.
std::string labelFor(const App& app, std::string_view name, const StatInfo* info);
std::string labelForPath(const App& app, std::string_view resolved);

}  // namespace vl
