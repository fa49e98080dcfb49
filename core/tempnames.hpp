#pragma once
// The temporary names of one transfer job. A copy never writes under a
// final name: each file is copied to a hidden temporary name in the
// destination folder and renamed into place only when complete. This set
// hands the names out, records which temporary items exist, and removes what
// is left of them when the job ends, however it ends.
//
// The token (32 lowercase hexadecimal digits, drawn once per job) proves
// ownership: the primitives copy only into, and remove only, names that
// carry the job's own token.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/err.hpp"
#include "core/pathsafe.hpp"

namespace vl {

class App;
class faultSet;
class tempJournal;

class tempSet {
 public:
  // The fault set's preset token is taken (and used when well formed);
  // otherwise a fresh one is drawn.
  explicit tempSet(faultSet* faults = nullptr);
  // With the App's clean-up journal: each folder is recorded there before
  // its first temporary name is handed out, so that the next start removes
  // what a dead process left (core/journal.hpp).
  tempSet(const App& app, faultSet* faults);
  // Whatever is still registered goes: the scoped clean-up for every way
  // a job's work can end. Then the journal goes.
  ~tempSet();
  tempSet(const tempSet&) = delete;
  tempSet& operator=(const tempSet&) = delete;

  const std::string& token() const { return r_; }
  // The next temporary name in the folder; numbers are never reused.
  std::expected<SafePath, Err> next(const SafePath& dir);
  // Folders about to get temporary names: recorded in the journal together,
  // so that next() finds them there already.
  void expect(const std::vector<SafePath>& dirs);
  // Registers an item that now exists, with its present identity.
  std::expected<void, Err> add(const SafePath& item);
  // The same, with the identity the caller has just read from the item.
  void add(const SafePath& item, const struct ::statx& info);
  // The item reached its final name: it is no longer temporary.
  void forget(const SafePath& item);
  // Unregisters and removes the item (if it is still what was registered).
  void drop(const SafePath& item);
  // Removes every registered item.
  void sweep();
  // Number of registered items.
  std::size_t size();

 private:
  struct tempRec {
    SafePath sp;
    std::string id;
  };
  std::string r_;
  std::mutex mu_;
  int64_t seq_ = 0;
  std::map<std::string, tempRec> recs_;
  // Used by next() alone, which only the job's worker calls.
  std::unique_ptr<tempJournal> journal_;
  bool journalFailed_ = false;
  void noted(const std::expected<void, Err>& r);
};

std::unique_ptr<tempSet> newTempSet(faultSet* faults);
std::unique_ptr<tempSet> newTempSet(const App& app, faultSet* faults);

// A token from the system's secure random source (32 lowercase hex digits).
std::string newTempToken();
bool isTempToken(std::string_view t);

}  // namespace vl
