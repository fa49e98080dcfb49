#pragma once
// Paged folder listings. "fs.list" opens a folder and answers its first page
// at once; a producer thread per listing keeps reading the folder in chunks
// into a bounded buffer, from which "fs.listMore" takes further pages until
// the listing is done. Memory stays bounded by the buffer, not the folder:
// a folder of 200,000 names never sits in one reply or one buffer.
#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/commands_read.hpp"
#include "core/err.hpp"
#include "core/pathsafe.hpp"

namespace vl {

class App;
class listState;

// Most entries one listing delivers; a listing with more listable names is
// cut there and says `truncated`.
inline constexpr std::size_t listMaxEntries = 200000;

// False for the names never shown anywhere: empty, ".", "..", ".DS_Store",
// ".localized", "Icon\r", and names that are not valid UTF-8.
bool listableName(std::string_view name);

// An open folder stream; closing it closes its descriptor.
class DirStream {
 public:
  DirStream() = default;
  explicit DirStream(DIR* d) : d_(d) {}
  DirStream(DirStream&& o) noexcept : d_(std::exchange(o.d_, nullptr)) {}
  DirStream& operator=(DirStream&& o) noexcept {
    if (this != &o) {
      reset();
      d_ = std::exchange(o.d_, nullptr);
    }
    return *this;
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() { reset(); }
  DIR* get() const { return d_; }
  DIR* release() { return std::exchange(d_, nullptr); }
  void reset() {
    if (d_) ::closedir(d_);
    d_ = nullptr;
  }

 private:
  DIR* d_ = nullptr;
};

// Opens a resolved folder for reading without following any link on the
// way; the stream or the error number.
std::expected<DirStream, int> openListedFolder(const std::string& real);

// The sizes and periods of the listing service. The defaults are the
// product's; tests shrink them so that paging, the cap and idle closing can
// be exercised without 200,000 files or a minute of waiting.
struct ListLimits {
  std::size_t chunk = 2000;        // directory entries read per read
  std::size_t firstPage = 2000;    // entries in the "fs.list" reply
  std::size_t nextPage = 2500;     // entries per "fs.listMore" reply
  std::size_t bufferLimit = 10000; // the producer waits at this many untaken entries
  std::size_t maxEntries = listMaxEntries;
  std::size_t maxOpen = 64;        // listings kept at once; more evict the oldest
  std::chrono::milliseconds janitorPeriod{5000};
  std::chrono::milliseconds idleLimit{60000};
};

using ListClock = std::function<std::chrono::steady_clock::time_point()>;

// Test seam: consulted before each chunk read of a listing (0 for the first
// chunk); a non-zero error number makes that read fail as the system would.
using ListReadFault = std::function<int(std::size_t readNo)>;

class listService {
 public:
  static constexpr const char* serviceName = "listing";

  // An empty clock is the steady clock.
  explicit listService(App& app, ListLimits limits = {}, ListClock clock = {},
                       ListReadFault fault = {});
  ~listService();
  listService(const listService&) = delete;
  listService& operator=(const listService&) = delete;

  // The three commands. A stop asked for while the first chunk is read ends
  // "fs.list" with E_CANCELLED.
  std::expected<FsListResult, Err> list(const std::string& path, std::stop_token stop = {});
  std::expected<FsListMoreResult, Err> more(const std::string& listId);
  std::expected<Empty, Err> close(const std::string& listId);

  // Starts the worker that closes idle listings; ends with closeAll.
  void startJanitor();
  // One pass of the janitor: closes every listing idle for longer than the
  // idle limit.
  void sweep();
  // Shutdown: stops the janitor, closes and unregisters every listing and
  // waits for their producers. Listings made afterwards are not registered.
  void closeAll();

  // Registered listings (those with pages left to give).
  std::size_t openCount();
  bool isOpen(std::string_view listId);
  const ListLimits& limits() const { return env_->limits; }

  // What every listing of this service reads; shared so that a listing a
  // request still holds never outlives it.
  struct Env {
    ListLimits limits;
    ListClock clock;
    ListReadFault fault;
  };

 private:
  std::shared_ptr<listState> newState(const SafePath& dir);
  // Registers a listing; at maxOpen the least recently asked one is closed.
  void add(std::shared_ptr<listState> st);
  std::shared_ptr<listState> take(std::string_view listId);
  void remove(std::string_view listId);

  App& a_;
  std::shared_ptr<const Env> env_;
  std::mutex mu_;  // guards everything below
  uint64_t seq_ = 0;
  bool stopped_ = false;
  std::unordered_map<std::string, std::shared_ptr<listState>> lists_;
  std::jthread janitor_;
};

// The command handlers, on the App's listService.
// The first page is read under the request's stop token: a window closed
// or a quit while a slow folder is being opened ends the read.
std::expected<FsListResult, Err> fsList(App& app, const FsListArgs& args, std::stop_token stop = {});
std::expected<FsListMoreResult, Err> fsListMore(App& app, const FsListMoreArgs& args);
std::expected<Empty, Err> fsListClose(App& app, const FsListCloseArgs& args);

// Is the resolved folder the jail itself (by text or by identity)?
bool isJailRoot(const App& app, std::string_view resolved);

}  // namespace vl
