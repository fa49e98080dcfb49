#pragma once
// The clean-up journal of transfer jobs. A job's temporary items are removed
// by the job itself however its work ends, but not when the process dies
// (killed, crashed, power lost): then they stay behind as hidden items that
// no later job may remove, since none holds their token.
//
// So each running transfer job keeps a small journal in the data folder:
// who runs it (process id, the process's start time and the boot it ran
// in, so that a reused process id is not taken for the owner), its token,
// and every folder it writes temporary items into, each folder on disk
// before the first temporary item exists there. The journal goes when the
// job's own sweep has run. At start, the journals of processes that are no
// longer running are played back: in each folder, the items carrying that
// token are removed through the same checks as the job's own removal (own
// token only, no link followed), then the journal. A damaged journal is set
// aside, never trusted.
//
// Layout of a journal (text, one record per line, each line with its own
// check sum so that damage shows):
//   vostrel-temp-journal 1 <pid> <start> <boot> <token> <sum>
//   d <folder, %-escaped> <sum>
// Folders are appended after the file was put in place; a last line cut off
// by a crash lacks its line feed and is dropped (its folder never held an
// item, since the item is made only once the line is on disk).
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/err.hpp"
#include "core/pathsafe.hpp"

namespace vl {

class App;

// One process instance: the id alone is reused by the system.
struct procStamp {
  int64_t pid = 0;
  uint64_t start = 0;  // clock ticks after boot (/proc/<pid>/stat)
  std::string boot;    // the boot's id
  bool operator==(const procStamp&) const = default;
};
procStamp selfStamp();
// The stamp of a running process, if there is one with that id.
std::optional<procStamp> stampOf(int64_t pid);
bool stampAlive(const procStamp& s);

// The folder of the journals below a data folder.
std::string journalDir(std::string_view dataDir);

// The journal of one job, made on the first folder noted and removed when
// destroyed.
class tempJournal {
 public:
  tempJournal(std::string dir, std::string token, procStamp owner = selfStamp());
  ~tempJournal();
  tempJournal(const tempJournal&) = delete;
  tempJournal& operator=(const tempJournal&) = delete;

  // Records the folder durably before the caller makes a temporary item in
  // it; a folder already noted costs nothing. A folder inside one of this
  // job's own temporary folders goes with that folder and is not written.
  std::expected<void, Err> note(const SafePath& dir);
  // The same for several folders at once, with one wait for the disk: for
  // the folders a job is about to fill.
  std::expected<void, Err> note(const std::vector<SafePath>& dirs);
  // The journal's file, empty until the first folder is noted.
  const std::string& file() const { return file_; }

 private:
  std::expected<void, Err> create(const std::string& firstLine);
  std::string dir_;
  std::string token_;
  procStamp owner_;
  std::string file_;
  int fd_ = -1;
  std::set<std::string> known_;
};

std::unique_ptr<tempJournal> newTempJournal(const App& app, std::string token);

// What a parsed journal holds.
struct journalRec {
  procStamp owner;
  std::string token;
  std::vector<std::string> dirs;
};
// nullopt for a damaged journal.
std::optional<journalRec> parseJournal(std::string_view text);

struct journalSweep {
  int cleaned = 0;   // journals of ended processes played back and removed
  int live = 0;      // journals of running processes, left alone
  int setAside = 0;  // damaged journals renamed aside
  int kept = 0;      // journals kept for a later start (a folder could not be cleaned)
};
// The start-time playback over the App's data folder.
journalSweep sweepStaleJournals(const App& app);

}  // namespace vl
