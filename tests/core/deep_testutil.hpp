#pragma once
// Folder chains deeper than a path may be long (4,096 bytes): made and
// removed by descriptor, since every path-based call fails on them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "core/walker.hpp"

namespace vl::testutil {

// Makes `levels` folders named `name`, each inside the one before, below
// the folder `root`, and calls `each(fd)` with every new folder's
// descriptor (to put something in it).
template <class Each>
void makeChain(const std::string& root, std::size_t levels, const std::string& name, Each each) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + root);
  for (std::size_t i = 0; i < levels; ++i) {
    int next = -1;
    if (::mkdirat(fd, name.c_str(), 0755) == 0)
      next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (next < 0) throw std::runtime_error("chain level " + std::to_string(i));
    fd = next;
    each(fd);
  }
  ::close(fd);
}

inline void makeChain(const std::string& root, std::size_t levels, const std::string& name) {
  makeChain(root, levels, name, [](int) {});
}

// Removes everything below `root` by descriptor, leaving `root` itself.
// False when something could not be removed.
inline bool emptyTree(const std::string& root) {
  struct Remover final : WalkVisitor {
    bool ok = true;
    WalkStep visit(WalkEntry& e) override {
      if (e.isDir()) return WalkStep::descend;
      if (::unlinkat(e.parentFd, e.name.data(), 0) != 0) ok = false;
      return WalkStep::skip;
    }
    WalkStep failed(const WalkFolder&, WalkStage, int) override {
      ok = false;
      return WalkStep::skip;
    }
    WalkStep leave(const WalkFolder& f, int, int parentFd) override {
      if (f.depth > 0 && ::unlinkat(parentFd, std::string(f.name).c_str(), AT_REMOVEDIR) != 0)
        ok = false;
      return WalkStep::skip;
    }
  } rm;
  WalkOptions opts;
  opts.postOrder = true;
  opts.oneDevice = false;
  walkTree(root, rm, std::stop_token{}, opts);
  return rm.ok;
}

// Empties a folder when it goes out of scope: declared after the TempTree,
// it runs first, before a path-based clean-up that would stop at the depth
// limit.
struct DeepCleanup {
  std::string root;
  ~DeepCleanup() { emptyTree(root); }
};

}  // namespace vl::testutil
