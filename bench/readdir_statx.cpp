// The floor the paged listing is measured against: read one folder with
// readdir and one statx per entry relative to the folder's descriptor, and
// nothing else (no entry records, no JSON). Prints the entry count and the
// elapsed wall time in milliseconds as "count ms".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  auto t0 = std::chrono::steady_clock::now();
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  DIR* d = fdopendir(fd);
  if (!d) {
    std::perror("fdopendir");
    close(fd);
    return 1;
  }
  long count = 0;
  unsigned long long sink = 0;  // keeps the results observable
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct statx sx;
    if (statx(fd, e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
      continue;
    sink += sx.stx_size + sx.stx_mtime.tv_sec;
    ++count;
  }
  closedir(d);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0);
  std::printf("%ld %.3f\n", count, ms.count());
  std::fprintf(stderr, "sink %llu\n", sink);
  return 0;
}
