/*
 * Builds replacement names and tries them in order. candidateName splits a file's name into stem
 * and extension and then adds the copy marker and the number; uniqueName hands each candidate to
 * the caller's try function until one succeeds or a failure other than "exists" ends the search.
 */
#include "core/naming.hpp"

#include <cerrno>

namespace vl {

std::string candidateName(std::string_view base, bool isFolder, nameStyle style, int n) {
  std::string_view stem = base;
  std::string_view ext;
  if (!isFolder) {
    auto dot = base.rfind('.');
    // For example, "a.tar.gz" gives stem "a.tar" and ext ".gz", while ".bashrc" and "notes." keep
    // their whole name as the stem.
    if (dot != std::string_view::npos && dot != 0 && dot + 1 != base.size()) {
      stem = base.substr(0, dot);
      ext = base.substr(dot);
    }
  }
  // Plain style at n 1 returns base as it is; copy style always adds the marker, even at n 1.
  if (style == stylePlain && n <= 1) return std::string(base);
  std::string out(stem);
  if (style == styleCopy) out += " - 복사본";
  if (n > 1) {
    out += " (";
    out += std::to_string(n);
    out += ')';
  }
  out += ext;
  return out;
}

bool isExistErr(int errnum) { return errnum == EEXIST; }
bool isExistErr(const SysErr& e) { return e.no == EEXIST; }
bool isExistErr(const Err& e) { return e.code == Code::E_EXISTS; }

std::expected<SafePath, Err> uniqueName(const SafePath& dir, std::string_view base, bool isFolder,
                                        nameStyle style, const NameTry& tryFn) {
  for (int n = 1; n <= maxNameCandidates; ++n) {
    auto cand = dir.Join(candidateName(base, isFolder, style, n));
    if (!cand) return cand;
    auto err = tryFn(*cand);
    if (!err) return cand;
    if (!isExistErr(*err)) return std::unexpected(std::move(*err));
  }
  return std::unexpected(errCode(Code::E_EXISTS, dir.Shown()));
}

}  // namespace vl
