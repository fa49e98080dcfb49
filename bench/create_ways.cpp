// What giving a new file its name costs on a file system, apart from any
// copying: FILES small files written into FOLDERS fresh folders under DIR,
// three ways, alternating, ROUNDS times each; the medians of the wall and
// CPU times are printed, one line per way.
//   final      created under its final name (what `cp -a` does)
//   temp       created under a hidden temporary name, then renamed to the
//              final name by an exclusive rename (what the copy does)
//   unnamed    an unnamed file (O_TMPFILE) in the folder, then linked to
//              the final name by an exclusive link
// Everything made is removed (and written back, not timed) between runs.
//   bench_create_ways DIR [FILES] [FOLDERS] [ROUNDS]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge_client.hpp"

namespace benchbridge {
const char* const clientName = "create_ways";
}

namespace {

using benchbridge::Clock;
using benchbridge::median;
using benchbridge::msSince;

enum class way { final, temp, unnamed };
const char* const wayNames[] = {"final", "temp", "unnamed"};

double cpuMs() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

[[noreturn]] void die(const std::string& what) {
  benchbridge::die(what + ": " + std::strerror(errno));
}

// One run; false when the way is not available here (no O_TMPFILE).
bool makeAll(const std::string& root, way w, int files, int folders) {
  static char data[8192];
  for (int f = 0; f < folders; ++f) {
    std::string d = root + "/d" + std::to_string(f);
    if (::mkdir(d.c_str(), 0755) != 0) die("mkdir " + d);
    int dfd = ::open(d.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (dfd < 0) die("open " + d);
    for (int i = f; i < files; i += folders) {
      std::string name = "f" + std::to_string(i);
      size_t size = (size_t(i) * 7919) % sizeof data;
      int fd = -1;
      if (w == way::final) {
        fd = ::openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      } else if (w == way::temp) {
        std::string tmp = ".vl-part-0123456789abcdef0123-" + std::to_string(i);
        fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) die("openat");
        if (::write(fd, data, size) != ssize_t(size)) die("write");
        ::close(fd);
        if (::renameat2(dfd, tmp.c_str(), dfd, name.c_str(), RENAME_NOREPLACE) != 0)
          die("renameat2");
        continue;
      } else {
        fd = ::openat(dfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
          if (errno == EOPNOTSUPP || errno == EISDIR) {
            ::close(dfd);
            return false;
          }
          die("O_TMPFILE");
        }
        if (::write(fd, data, size) != ssize_t(size)) die("write");
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, self, dfd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) die("linkat");
        ::close(fd);
        continue;
      }
      if (fd < 0) die("openat");
      if (::write(fd, data, size) != ssize_t(size)) die("write");
      ::close(fd);
    }
    ::close(dfd);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_create_ways DIR [FILES] [FOLDERS] [ROUNDS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int files = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int folders = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  std::vector<double> wall[3], cpu[3];
  bool available[3] = {true, true, true};
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 3; ++k) {
      int w = (r % 2) ? 2 - k : k;  // the order turns every round
      if (!available[w]) continue;
      std::string root = dir + "/create-ways-" + wayNames[w];
      std::filesystem::remove_all(root);
      if (::mkdir(root.c_str(), 0755) != 0) die("mkdir " + root);
      ::sync();
      auto t0 = Clock::now();
      double c0 = cpuMs();
      bool ok = makeAll(root, way(w), files, folders);
      double c1 = cpuMs();
      double ms = msSince(t0);
      if (ok) {
        wall[w].push_back(ms);
        cpu[w].push_back(c1 - c0);
      } else {
        available[w] = false;
      }
      std::filesystem::remove_all(root);
    }
  }
  for (int w = 0; w < 3; ++w) {
    if (!available[w]) {
      std::printf("%-8s not available here\n", wayNames[w]);
      continue;
    }
    std::printf("%-8s wall %8.1f ms   cpu %8.1f ms   per file %.2f us (cpu)\n", wayNames[w],
                median(wall[w]), median(cpu[w]), median(cpu[w]) * 1000.0 / files);
  }
}
