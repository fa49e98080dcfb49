#include "core/tempnames.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/entry.hpp"
#include "core/faults.hpp"
#include "core/fsprim.hpp"
#include "core/journal.hpp"

namespace vl {

std::string newTempToken() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Without a secret token any process could name our temporary items.
      std::fprintf(stderr, "[vostrel] tempnames: getrandom: %s\n", errnoText(errno).c_str());
      std::abort();
    }
    got += std::size_t(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(32);
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

bool isTempToken(std::string_view t) {
  return t.size() == 32 && t.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

tempSet::tempSet(faultSet* faults) {
  std::string preset = faults ? faults->takeTempRand() : std::string();
  // A preset that tempChild would refuse would fail every name of the job.
  r_ = isTempToken(preset) ? std::move(preset) : newTempToken();
}

tempSet::tempSet(const App& app, faultSet* faults) : tempSet(faults) {
  journal_ = newTempJournal(app, r_);
}

tempSet::~tempSet() {
  sweep();
  journal_.reset();
}

std::unique_ptr<tempSet> newTempSet(faultSet* faults) { return std::make_unique<tempSet>(faults); }
std::unique_ptr<tempSet> newTempSet(const App& app, faultSet* faults) {
  return std::make_unique<tempSet>(app, faults);
}

std::expected<SafePath, Err> tempSet::next(const SafePath& dir) {
  int64_t n;
  {
    std::lock_guard lk(mu_);
    n = ++seq_;
  }
  // Outside the lock: the note waits for the disk. Only the job's worker
  // asks for names, so the journal is not shared.
  if (journal_ && !dir.IsZero()) noted(journal_->note(dir));
  return tempChild(dir, r_, n);
}

void tempSet::expect(const std::vector<SafePath>& dirs) {
  if (journal_) noted(journal_->note(dirs));
}

void tempSet::noted(const std::expected<void, Err>& r) {
  if (!r && !journalFailed_) {
    // The job still runs safely; only a crash would leave this folder's
    // hidden temporary items behind.
    journalFailed_ = true;
    std::fprintf(stderr, "[vostrel] 임시 기록을 쓰지 못했다: %s\n", r.error().text().c_str());
  }
}

std::expected<void, Err> tempSet::add(const SafePath& item) {
  if (item.IsZero()) return std::unexpected(errCode(Code::E_PATH_INVALID));
  StatInfo info{};
  if (int e = lstatInfo(item.String(), info)) return std::unexpected(toErr(e, item.Shown()));
  add(item, info);
  return {};
}

void tempSet::add(const SafePath& item, const struct ::statx& info) {
  std::string id = entryID(info);
  std::lock_guard lk(mu_);
  recs_.insert_or_assign(item.String(), tempRec{item, std::move(id)});
}

void tempSet::forget(const SafePath& item) {
  std::lock_guard lk(mu_);
  recs_.erase(item.String());
}

void tempSet::drop(const SafePath& item) {
  std::optional<tempRec> rec;
  {
    std::lock_guard lk(mu_);
    auto it = recs_.find(item.String());
    if (it == recs_.end()) return;
    rec = std::move(it->second);
    recs_.erase(it);
  }
  (void)removeOwnTemp(rec->sp, rec->id, r_);
}

void tempSet::sweep() {
  std::map<std::string, tempRec> taken;
  {
    std::lock_guard lk(mu_);
    taken.swap(recs_);
  }
  for (auto& [real, rec] : taken) (void)removeOwnTemp(rec.sp, rec.id, r_);
}

std::size_t tempSet::size() {
  std::lock_guard lk(mu_);
  return recs_.size();
}

}  // namespace vl
