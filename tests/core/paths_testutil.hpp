#pragma once
// A throw-away folder tree for the path, entry and naming tests, and a way
// to run a check as an unprivileged user (the tests run as root, who passes
// every permission check).
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/native.hpp"

namespace vl::testutil {

inline void removeTree(const std::string& root) {
  ::nftw(
      root.c_str(),
      [](const char* p, const struct stat*, int flag, struct FTW*) {
        if (flag == FTW_DP || flag == FTW_D)
          ::rmdir(p);
        else
          ::unlink(p);
        return 0;
      },
      32, FTW_DEPTH | FTW_PHYS);
}

class TempTree {
 public:
  TempTree() {
    char t[] = "/tmp/vl-paths-XXXXXX";
    if (!::mkdtemp(t)) throw std::runtime_error("mkdtemp");
    char* r = ::realpath(t, nullptr);
    root = r;
    std::free(r);
  }
  ~TempTree() { removeTree(root); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::string p(std::string_view rel) const {
    return rel.empty() ? root : root + "/" + std::string(rel);
  }
  std::string dir(std::string_view rel, mode_t mode = 0755) const {
    auto path = p(rel);
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + path);
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string file(std::string_view rel, std::string_view content = {}, mode_t mode = 0644) const {
    auto path = p(rel);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) throw std::runtime_error("open " + path);
    if (!content.empty() && ::write(fd, content.data(), content.size()) < 0) {
      ::close(fd);
      throw std::runtime_error("write " + path);
    }
    ::close(fd);
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string link(std::string_view rel, const std::string& target) const {
    auto path = p(rel);
    if (::symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink " + path);
    return path;
  }

  std::string root;  // resolved
};

// Runs fn in a child that has dropped to the user "nobody"; returns fn's
// result, or -1 when the child could not drop or died.
inline int asNobody(const std::function<int()>& fn) {
  struct passwd* pw = ::getpwnam("nobody");
  if (!pw) return -1;
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(255);
    ::_exit(fn() & 0x7f);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
    return -1;
  return WEXITSTATUS(status);
}

// An App in test mode jailed to root, which is also its home, with the
// recording fake as its desktop services.
inline void jailTestApp(App& app, const std::string& root, fakePerm perm = {}) {
  if (::chmod(root.c_str(), 0755) != 0) throw std::runtime_error("chmod " + root);
  app.Jail = root;
  app.Home = root;
  app.TestMode = true;
  app.native = std::make_shared<fakeNative>(root, std::move(perm));
}

// The whole content of a file ("" when it cannot be read).
inline std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Is there an item (a dangling link counts) at p?
inline bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Sets (or, with null, removes) an environment variable for the life of the
// object and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vl::testutil
