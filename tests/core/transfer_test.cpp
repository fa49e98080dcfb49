// Copy and move through "ops.transfer" on real folders: what lands where,
// what stays at the source, the job's outcome and results, what a failure,
// a full disk or a cancellation leaves behind, and every answer to a name
// conflict. Failures come from the fault set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <map>
#include <optional>
#include <dirent.h>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/faults.hpp"
#include "core/handlers_write.hpp"
#include "core/jobs.hpp"
#include "core/native.hpp"
#include "core/walker.hpp"
#include "tests/core/activity_testutil.hpp"
#include "tests/core/deep_testutil.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
namespace bj = boost::json;
using testutil::EventLog;
using testutil::exists;
using testutil::readFile;

namespace {

// One reply to a conflict question: `action` is sent as the resolve request's "action" and `all`
// as its "applyToAll", which lets one answer settle later conflicts of the same type without a
// question.
struct Answer {
  std::string action;
  bool all = false;
};

// What one job.conflict event asked. run() appends one of these per question, in the order the
// events arrived, and never clears the list itself.
struct Asked {
  std::string type, name;
  int64_t remaining = 0;
  std::vector<std::string> allowed;
};

// Each test gets a fresh TempTree holding "src" and "dst", an App jailed to that tree, an EventLog
// that sees every event, and a shared handle on the app's fault set. Tests replace that fault set
// to inject failures, cross-volume behaviour, pauses and cancellations.
class TransferTest : public ::testing::Test {
 public:  // the case tables' checks reach the fixture through a reference
  void SetUp() override {
    // The log is attached before the app starts, so no event from its start is lost.
    testutil::jailTestApp(app, tree.root);
    log.attach(app);
    ASSERT_FALSE(app.startWith({startWriteOps}));
    // `faults` shares the fault set the running app consults. Each `faults->replace` call swaps in
    // a whole new configuration, so settings from an earlier case do not carry over.
    faults = faultsOf(app);
    src = tree.dir("src");
    dst = tree.dir("dst");
  }
  // The app is closed explicitly at teardown, before any member of the fixture is destroyed.
  void TearDown() override { app.close(); }

  // Builds a source reference from a path and the entry id of its lstat result. Because lstat is
  // used, a link is identified by itself and not by its target.
  Ref ref(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return Ref{p, entryID(st)};
  }
  // Wraps the command in a version-1 envelope, sends it through DispatchFrom as caller 1, and
  // parses the reply text back into an object.
  bj::object request(const std::string& cmd, const bj::object& args) {
    bj::object req{{"v", 1}, {"cmd", cmd}, {"args", args}};
    return bj::parse(DispatchFrom(app, 1, bj::serialize(req))).as_object();
  }
  // Each source is sent with the id it has at the moment the request is built, so the job gets
  // both a path and an identity for every item.
  bj::object transfer(const std::string& mode, const std::vector<std::string>& paths,
                      const std::string& to) {
    bj::array srcs;
    for (const auto& p : paths) {
      Ref r = ref(p);
      srcs.push_back(bj::object{{"path", r.path}, {"id", r.id}});
    }
    return request("ops.transfer", {{"mode", mode}, {"sources", srcs}, {"destDir", to}});
  }
  // Runs a transfer to its end, answering its questions in order; the
  // questions asked are kept in `asked`.
  bj::object run(const std::string& mode, const std::vector<std::string>& paths,
                 const std::string& to, std::vector<Answer> answers = {}) {
    // A rejected request returns an empty object, and callers detect that with `done.empty()`.
    auto r = transfer(mode, paths, to);
    EXPECT_TRUE(r.at("ok").as_bool()) << r;
    if (!r.at("ok").as_bool()) return {};
    std::string id(r.at("data").at("jobId").as_string());
    std::size_t next = 0;
    // Each pass waits until this job either has a conflict nobody has answered yet, or has
    // finished.
    for (;;) {
      std::optional<bj::object> q;
      bool done = false;
      EXPECT_TRUE(log.waitFor([&](auto& evs) {
        done = EventLog::find(evs, "job.done", "jobId", id) != nullptr;
        std::size_t n = 0;
        // `n` counts this job's conflict events in arrival order. The one whose index equals
        // asked.size() is the next unanswered one: with two already answered, the third (n == 2)
        // is picked and the earlier two are skipped.
        for (auto& e : evs)
          if (e.name == "job.conflict" && e.body.at("jobId").as_string() == id && n++ == asked.size())
            q = e.body;
        // A pending question takes priority over "done": it is answered first, and the loop ends
        // only when no unanswered question remains.
        return done || q;
      }));
      if (!q) break;
      Asked a{std::string(q->at("type").as_string()), std::string(q->at("name").as_string()),
              q->at("remaining").as_int64(), {}};
      for (auto& v : q->at("allowed").as_array()) a.allowed.emplace_back(v.as_string());
      std::string cid(q->at("conflictId").as_string());
      asked.push_back(a);
      // A question with no answer left fails the test, and the job is cancelled so it can still
      // finish. Because `asked` has already grown, the same question is not picked again.
      EXPECT_LT(next, answers.size()) << "unexpected question about " << a.name;
      if (next >= answers.size()) {
        request("job.cancel", {{"jobId", id}});
        continue;
      }
      // The reply goes to this exact conflict by its id; `next` advances whether or not the
      // resolve succeeded.
      auto res = request("job.resolve", {{"jobId", id}, {"conflictId", cid},
                                         {"action", answers[next].action},
                                         {"applyToAll", answers[next].all}});
      EXPECT_TRUE(res.at("ok").as_bool()) << res;
      ++next;
    }
    // Every answer supplied by the caller must have been used.
    EXPECT_EQ(next, answers.size());
    auto evs = log.copy();
    return EventLog::find(evs, "job.done", "jobId", id)->body;
  }
  // Status strings in the order of `results`, which the tests check against the order of the
  // sources given.
  static std::vector<std::string> statuses(const bj::object& done) {
    std::vector<std::string> out;
    for (auto& r : done.at("results").as_array()) out.emplace_back(r.at("status").as_string());
    return out;
  }
  // Items whose names mark them temporary, anywhere below the root.
  std::vector<std::string> temps() {
    std::vector<std::string> out;
    std::vector<std::string> stack{tree.root};
    while (!stack.empty()) {
      std::string d = stack.back();
      stack.pop_back();
      auto names = dirNames(d);
      for (auto& n : names) {
        std::string p = d + "/" + n;
        if (n.starts_with(".vl-part-")) out.push_back(p);
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) stack.push_back(p);
      }
    }
    return out;
  }
  // Names are sorted, so comparisons do not depend on the order readdir returns them. A folder
  // that cannot be opened yields an empty list, so `dirNames(x).empty()` also holds when x is
  // missing.
  static std::vector<std::string> dirNames(const std::string& d) {
    std::vector<std::string> out;
    if (DIR* dd = ::opendir(d.c_str())) {
      while (auto* e = ::readdir(dd)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      ::closedir(dd);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Finds a Trash entry whose name ends in "-" plus the given name. The first match in sorted
  // order is returned, or "" if there is none.
  std::string trashed(const std::string& name) {
    for (auto& n : dirNames(tree.p(testTrashName)))
      if (n.ends_with("-" + name)) return tree.p(testTrashName) + "/" + n;
    return "";
  }
  // The size is mib << 20 bytes, so 8 gives 8,388,608. Every 4096th byte cycles through a..z: byte
  // 0 is 'a', byte 4096 is 'b', and byte 106,496 (26 × 4096) is 'a' again.
  std::string bigFile(const std::string& rel, std::size_t mib) {
    std::string data(mib << 20, 'x');
    for (std::size_t i = 0; i < data.size(); i += 4096) data[i] = char('a' + (i / 4096) % 26);
    return tree.file(rel, data);
  }

  testutil::TempTree tree;
  App app;
  EventLog log;
  std::shared_ptr<faultSet> faults;
  std::string src, dst;
  // Accumulates across every run() call in one test; tests that need a fresh count clear it
  // themselves.
  std::vector<Asked> asked;
};

// String values come back without quotes and anything else is serialized, so 5 compares as "5".
std::string text(const bj::value& v) {
  return v.is_string() ? std::string(v.as_string()) : bj::serialize(v);
}

// readlink does not add a terminator, so its returned length bounds the string; on error the
// result is "".
std::string linkTarget(const std::string& p) {
  char buf[4096];
  ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, size_t(n));
}

// ---- kinds of items ----------------------------------------------------------------------

TEST_F(TransferTest, CopyAndMoveEveryKindOfItem) {
  struct Case {
    std::string mode;
    bool cross;
  };
  // `cross` sets CrossVolume, so move is exercised both as a rename on one volume and as
  // copy-then-remove across volumes.
  const Case cases[] = {{"copy", false}, {"move", false}, {"move", true}, {"copy", true}};
  // Names whose exact bytes must survive: the checks below read each file back under the same name
  // at the destination.
  const std::string nfd = "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab";  // 한 in jamo
  const std::string odd = std::string("b\xff\x01 \x7f\t") + "x";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + (c.cross ? " across volumes" : ""));
    faultConfig fc;
    fc.CrossVolume = c.cross;
    faults->replace(fc);
    // Rebuilt for every case, because a move empties src and a copy fills dst.
    testutil::removeTree(src);
    testutil::removeTree(dst);
    tree.dir("src");
    tree.dir("dst");
    tree.file("src/a.txt", "alpha", 0640);
    tree.dir("src/tree", 0750);
    tree.dir("src/tree/empty", 0700);
    tree.file("src/tree/deep.txt", "deep");
    tree.file("src/tree/" + nfd, "hangul");
    tree.file("src/tree/" + odd, "odd");
    tree.file("src/tree/h1", "linked");
    // h2 is a hard link to h1; at the destination both must read "linked", and only their contents
    // are checked.
    ASSERT_EQ(::link(tree.p("src/tree/h1").c_str(), tree.p("src/tree/h2").c_str()), 0);
    // Relative links, one of them dangling. Each must arrive as a link with the same target text,
    // not followed.
    tree.link("src/tofile", "a.txt");
    tree.link("src/todir", "tree");
    tree.link("src/dangling", "nowhere");
    ASSERT_EQ(::setxattr(tree.p("src/a.txt").c_str(), "user.tag", "red", 3, 0), 0);
    // Access time 1000000000.123456789 and modification time 1200000000.987654321; the checks look
    // at the modification time only, to the nanosecond for a.txt.
    timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.p("src/a.txt").c_str(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.p("src/tree").c_str(), times, 0), 0);

    std::vector<std::string> items;
    for (auto n : {"a.txt", "tree", "tofile", "todir", "dangling"}) items.push_back(src + "/" + n);
    auto done = run(c.mode, items, dst);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.at("state"), "done") << bj::serialize(done);
    EXPECT_EQ(text(done.at("kind")), c.mode);
    EXPECT_EQ(statuses(done), std::vector<std::string>(5, "ok"));
    // One created entry per top-level source: 5 in all.
    EXPECT_EQ(done.at("created").as_array().size(), 5u);
    // The second result belongs to the second source, so its destination is the folder's path.
    EXPECT_EQ(text(done.at("results").as_array()[1].at("dst")), dst + "/tree");

    EXPECT_EQ(readFile(dst + "/a.txt"), "alpha");
    EXPECT_EQ(readFile(dst + "/tree/deep.txt"), "deep");
    EXPECT_EQ(readFile(dst + "/tree/" + nfd), "hangul");
    EXPECT_EQ(readFile(dst + "/tree/" + odd), "odd");
    EXPECT_EQ(readFile(dst + "/tree/h1"), "linked");
    EXPECT_EQ(readFile(dst + "/tree/h2"), "linked");
    struct stat st {};
    ASSERT_EQ(::lstat((dst + "/tree/empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    for (auto [name, target] : {std::pair{"tofile", "a.txt"}, {"todir", "tree"}, {"dangling", "nowhere"}}) {
      ASSERT_EQ(::lstat((dst + "/" + name).c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
      EXPECT_EQ(linkTarget(dst + "/" + name), target);
    }
    // Metadata: mode, nanosecond times, extended attributes; the folder's
    // own times land after its contents were written.
    ASSERT_EQ(::lstat((dst + "/a.txt").c_str(), &st), 0);
    // The 07777 mask keeps the permission bits plus setuid, setgid and sticky, and drops the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    char val[8] = {};
    EXPECT_EQ(::getxattr((dst + "/a.txt").c_str(), "user.tag", val, sizeof val), 3);
    EXPECT_STREQ(val, "red");
    ASSERT_EQ(::lstat((dst + "/tree").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);

    bool moved = c.mode == "move";
    // A copy leaves all five sources in place; a move removes all five, links included.
    for (auto& p : items) EXPECT_EQ(exists(p), !moved) << p;
    EXPECT_TRUE(temps().empty());
    auto changed = done.at("changedDirs").as_array();
    // A move reports the destination and the source folder, a copy only the destination, and the
    // destination always comes first.
    EXPECT_EQ(changed.size(), moved ? 2u : 1u);
    EXPECT_EQ(text(changed[0]), dst);
  }
}

// ---- the request -----------------------------------------------------------------------------

TEST_F(TransferTest, RequestChecks) {
  tree.dir("src/f");
  tree.dir("src/f/sub");
  tree.file("src/one", "1");
  // src/two is a hard link to src/one: two paths with one entry id.
  ASSERT_EQ(::link(tree.p("src/one").c_str(), tree.p("src/two").c_str()), 0);
  tree.dir("Documents");
  // dst/up links to src, an ancestor of src/f.
  tree.link("dst/up", src);
  struct Case {
    std::string mode;
    std::vector<std::string> paths;
    std::string to;
    std::string code, path, detail;
  };
  // Copying or moving a folder into itself or into its own subfolder is rejected, with the error
  // naming the source. A duplicate is found by identity and reported at the second path. A file
  // given as the destination fails with E_NOT_DIR.
  const Case cases[] = {
      {"copy", {src + "/f"}, src + "/f", "E_INTO_SELF", src + "/f", ""},
      {"copy", {src + "/f"}, src + "/f/sub", "E_INTO_SELF", src + "/f", ""},
      {"move", {src + "/f"}, src + "/f/sub", "E_INTO_SELF", src + "/f", ""},
      {"copy", {src + "/one", src + "/two"}, dst, "E_INVALID_ARG", src + "/two", "같은 원본이 두 번 있다"},
      {"move", {tree.p("Documents")}, dst, "E_PROTECTED", tree.p("Documents"), ""},
      {"copy", {src + "/one"}, src + "/one", "E_NOT_DIR", src + "/one", ""},
  };
  for (const auto& c : cases) {
    auto r = transfer(c.mode, c.paths, c.to);
    ASSERT_FALSE(r.at("ok").as_bool()) << c.to;
    EXPECT_EQ(text(r.at("error").at("code")), c.code) << bj::serialize(r);
    EXPECT_EQ(text(r.at("error").at("path")), c.path);
    // The error's detail is compared only when the case gives one.
    if (!c.detail.empty()) {
      EXPECT_EQ(text(r.at("error").at("detail")), c.detail);
    }
  }
  // An empty sources list is rejected before any job starts.
  auto none = request("ops.transfer", {{"mode", "copy"}, {"sources", bj::array{}}, {"destDir", dst}});
  EXPECT_EQ(none.at("error").at("detail"), "sources 는 1~100000 개");
  // Rejected requests leave no temporary item behind and leave the sources untouched.
  EXPECT_TRUE(temps().empty());
  EXPECT_TRUE(exists(src + "/f/sub"));

  // "auto" moves on one volume and copies as soon as one source crosses;
  // copying a protected item, or a link to an ancestor of the destination,
  // is allowed.
  auto r = transfer("auto", {src + "/one"}, dst);
  // With no faults set, both sides are on one volume, so "auto" becomes a move. This job is not
  // awaited, and it carries src/one into dst.
  EXPECT_EQ(r.at("data").at("mode"), "move") << r;
  faultConfig fc;
  fc.CrossVolume = true;
  faults->replace(fc);
  // CrossVolume makes every source count as crossing, so "auto" becomes a copy. That copy may take
  // the protected "Documents" and dst/up, a link to src, which is an ancestor of the destination
  // src/f.
  r = transfer("auto", {tree.p("Documents"), dst + "/up"}, src + "/f");
  EXPECT_EQ(r.at("data").at("mode"), "copy") << r;
  ASSERT_TRUE(log.waitFor([&](auto& e) {
    return EventLog::find(e, "job.done", "jobId", std::string(r.at("data").at("jobId").as_string()));
  }));
  EXPECT_TRUE(exists(src + "/f/Documents"));
  // The link arrives as a link with its target text unchanged; it is not followed into a copy of
  // src.
  EXPECT_EQ(linkTarget(src + "/f/up"), src);
}

// ---- failures ---------------------------------------------------------------------------------

TEST_F(TransferTest, MoveWhoseCopyFailsKeepsEverySourceNotPlaced) {
  struct Case {
    std::string name;
    faultConfig fc;
    std::string state;
    std::vector<std::string> statuses;
    std::string code;
    std::vector<std::string> keptAtSource;   // below src
    // Paths relative to src; each path listed in goneAtSource must also exist under dst.
    std::vector<std::string> goneAtSource;
  };
  // Across volumes a move copies and then removes. b.txt refuses with EACCES, so a and c are
  // placed and removed while b stays, which keeps folder d at the source. z.txt still moves, so
  // the state is "partial".
  faultConfig failB;
  failB.CrossVolume = true;
  failB.FailNames = {{"b.txt", EACCES}};
  // RenameEXDEV makes the same-volume rename fail with EXDEV, so the move falls back to copying,
  // where b.txt fails with EIO. The outcome matches the first case.
  faultConfig exdev;
  exdev.RenameEXDEV = true;
  exdev.FailNames = {{"b.txt", EIO}};
  // Following the listed steps, the fourth is copying b.txt, which gets ENOSPC. a.txt has already
  // been placed. The job then stops, so c.txt stays at the source, z.txt is "notStarted", and the
  // state is "failed".
  faultConfig full;
  full.CrossVolume = true;
  full.ENOSPCAt = 4;  // mkdir d, copy a, rename a, copy b
  const Case cases[] = {
      {"one file refuses", failB, "partial", {"failed", "ok"}, "E_PERMISSION",
       {"d/b.txt", "d"}, {"d/a.txt", "d/c.txt", "z.txt"}},
      {"rename across devices", exdev, "partial", {"failed", "ok"}, "E_IO",
       {"d/b.txt", "d"}, {"d/a.txt", "d/c.txt", "z.txt"}},
      {"disk fills", full, "failed", {"failed", "notStarted"}, "E_NO_SPACE",
       {"d/b.txt", "d/c.txt", "d", "z.txt"}, {"d/a.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::removeTree(src);
    testutil::removeTree(dst);
    tree.dir("src");
    tree.dir("dst");
    tree.dir("src/d");
    for (auto n : {"a.txt", "b.txt", "c.txt"}) tree.file(std::string("src/d/") + n, n);
    tree.file("src/z.txt", "z");
    faults->replace(c.fc);
    auto done = run("move", {src + "/d", src + "/z.txt"}, dst);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(text(done.at("state")), c.state) << bj::serialize(done);
    EXPECT_EQ(statuses(done), c.statuses);
    // The first result is folder d: it carries the error code, and `partial` is set because some
    // of its contents were placed.
    auto& first = done.at("results").as_array()[0].as_object();
    EXPECT_EQ(text(first.at("error").at("code")), c.code);
    EXPECT_EQ(first.at("partial"), true);
    for (auto& k : c.keptAtSource) EXPECT_TRUE(exists(src + "/" + k)) << k;
    for (auto& k : c.goneAtSource) {
      EXPECT_FALSE(exists(src + "/" + k)) << k;
      EXPECT_TRUE(exists(dst + "/" + k)) << k;
    }
    // What failed is listed once, where it happened; nothing half made remains.
    auto failures = done.at("failures").as_array();
    // The failure is listed once, at the source path of b.txt, and no copy of b.txt is left at the
    // destination.
    ASSERT_EQ(failures.size(), 1u) << bj::serialize(failures);
    EXPECT_EQ(text(failures[0].at("path")), src + "/d/b.txt");
    EXPECT_FALSE(exists(dst + "/d/b.txt"));
    EXPECT_TRUE(temps().empty());
  }
}

// Two 5000-byte files need 10,000 bytes. With only 9,999 free, each result fails with E_NO_SPACE,
// the detail gives both numbers, and dst stays empty.
TEST_F(TransferTest, NoSpaceIsAFailureBeforeAnythingIsWritten) {
  tree.file("src/a", std::string(5000, 'a'));
  tree.file("src/b", std::string(5000, 'b'));
  faultConfig fc;
  fc.CrossVolume = true;
  fc.FreeBytes = 9999;
  faults->replace(fc);
  auto done = run("copy", {src + "/a", src + "/b"}, dst);
  EXPECT_EQ(done.at("state"), "failed");
  for (auto& r : done.at("results").as_array()) {
    EXPECT_EQ(r.at("status"), "failed");
    EXPECT_EQ(r.at("error").at("code"), "E_NO_SPACE");
    EXPECT_EQ(r.at("error").at("detail"), "필요 10000바이트, 여유 9999바이트");
  }
  EXPECT_TRUE(dirNames(dst).empty());
  // On the destination's own volume nothing is measured beforehand.
  fc.CrossVolume = false;
  faults->replace(fc);
  EXPECT_EQ(run("copy", {src + "/a", src + "/b"}, dst).at("state"), "done");
}

TEST_F(TransferTest, CancelInTheMiddleOfALargeFile) {
  tree.dir("src/d");
  tree.file("src/d/small", "s");
  // Both large files are 8 MiB; "small" sorts before "zbig".
  bigFile("src/d/zbig", 8);  // after "small", which is copied first
  bigFile("src/loose", 8);
  struct Case {
    std::string mode;
    std::vector<std::string> paths;
    std::vector<std::string> left;  // at the destination afterwards
  };
  // A cancelled copy of a loose file leaves nothing at the destination. A cancelled move of d
  // leaves only the folder d, without zbig.
  const Case cases[] = {
      {"copy", {src + "/loose"}, {}},
      {"move", {src + "/d"}, {"d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    faultConfig fc;
    fc.CrossVolume = true;
    fc.NoClone = true;
    // 3 << 20 is 3,145,728 bytes, which falls inside either 8,388,608-byte file.
    fc.CancelAtBytes = 3 << 20;
    faults->replace(fc);
    auto done = run(c.mode, c.paths, dst);
    EXPECT_EQ(done.at("state"), "cancelled") << bj::serialize(done);
    EXPECT_EQ(statuses(done), std::vector<std::string>{"cancelled"});
    EXPECT_EQ(dirNames(dst), c.left);
    EXPECT_FALSE(exists(dst + "/loose"));
    EXPECT_FALSE(exists(dst + "/d/zbig"));
    EXPECT_TRUE(temps().empty());
    // A cancelled move removes no source.
    EXPECT_EQ(readFile(src + "/d/small"), "s");
    EXPECT_EQ(readFile(src + "/d/zbig").size(), 8u << 20);
    // dst is emptied between cases so `dirNames(dst)` only sees this case's leftovers.
    testutil::removeTree(dst);
    tree.dir("dst");
  }
}

// The destination folder is swapped while the job is paused before an item
// in it: by a link, or by another real folder put at the same path. Neither
// receives anything: the copy goes on into the folder it made and holds
// open, wherever that folder now is.
TEST_F(TransferTest, DestinationSwappedWhilePausedIsNotWrittenThrough) {
  struct Case {
    const char* name;
    const char* dir;     // the folder copied, and its copy's name
    bool link;           // swapped for a link to "elsewhere", else for a new folder
  };
  const Case cases[] = {
      {"a link to another folder", "d", true},
      {"another folder at the same path", "e", false},
  };
  tree.dir("elsewhere");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d = c.dir;
    tree.dir("src/" + d);
    tree.file("src/" + d + "/a", "a");
    tree.file("src/" + d + "/b", "b");
    faultConfig fc;
    // The job pauses before item "b", after "a" has been written into the folder it made. The
    // callback records the pause under the mutex and wakes the test thread waiting below.
    fc.PauseBeforeItem = "b";
    faults->replace(fc);
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
    faults->setOnPause([&](std::string_view, std::string_view) {
      std::lock_guard lk(mu);
      held = true;
      cv.notify_all();
    });
    auto r = transfer("copy", {src + "/" + d}, dst);
    ASSERT_TRUE(r.at("ok").as_bool()) << r;
    {
      std::unique_lock lk(mu);
      // Waits at most 60 s. The predicate covers a spurious wakeup and a notify sent before the
      // wait began.
      ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return held; }));
    }
    // The job's folder is moved out of dst. In its place goes a link to "elsewhere" or a new empty
    // folder, and `target` names what now sits at the old path.
    ASSERT_EQ(::rename((dst + "/" + d).c_str(), tree.p("moved-away-" + d).c_str()), 0);
    std::string target = c.link ? tree.p("elsewhere") : dst + "/" + d;
    if (c.link)
      tree.link("dst/" + d, target);
    else
      tree.dir("dst/" + d);
    // After resuming, "b" must land in the moved-away folder and `target` must stay empty.
    faults->resume();
    std::string id(r.at("data").at("jobId").as_string());
    ASSERT_TRUE(log.waitFor([&](auto& e) { return EventLog::find(e, "job.done", "jobId", id); }));
    auto evs = log.copy();
    auto done = EventLog::find(evs, "job.done", "jobId", id)->body;
    EXPECT_EQ(done.at("state"), "done") << bj::serialize(done);
    EXPECT_TRUE(dirNames(target).empty());
    EXPECT_EQ(dirNames(tree.p("moved-away-" + d)), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(readFile(tree.p("moved-away-" + d + "/b")), "b");
    EXPECT_TRUE(temps().empty());
    // The callback captures this iteration's mutex, condition variable and flag by reference, so
    // it is removed before they go out of scope.
    faults->setOnPause({});
  }
}

// ---- conflicts --------------------------------------------------------------------------------

TEST_F(TransferTest, OntoItself) {
  // Two copies onto the folder itself: no question is asked. Each copy gets the suffix, and the
  // second also gets " (2)". The suffix goes before ".txt" and ".app" but at the end of the folder
  // name "Photos".
  tree.file("src/report.txt", "r");
  tree.dir("src/Photos");
  tree.dir("src/Tool.app");
  for (int round = 0; round < 2; ++round) {
    auto done = run("copy", {src + "/report.txt", src + "/Photos", src + "/Tool.app"}, src);
    EXPECT_EQ(done.at("state"), "done");
  }
  EXPECT_TRUE(asked.empty());
  for (auto n : {"report - 복사본.txt", "report - 복사본 (2).txt", "Photos - 복사본",
                 "Photos - 복사본 (2)", "Tool - 복사본.app", "Tool - 복사본 (2).app"})
    EXPECT_TRUE(exists(src + "/" + n)) << n;
  EXPECT_EQ(readFile(src + "/report - 복사본.txt"), "r");
  // A move onto its own place is "skipped", and the file is untouched.
  auto done = run("move", {src + "/report.txt"}, src);
  EXPECT_EQ(statuses(done), std::vector<std::string>{"skipped"});
  EXPECT_EQ(done.at("state"), "done");
  EXPECT_EQ(readFile(src + "/report.txt"), "r");
}

TEST_F(TransferTest, EveryAnswerToAConflict) {
  struct Case {
    std::string name;
    std::string mode;
    // `make` builds the colliding pair; `type` and `status` are the expected question type and
    // result; `check` inspects the files afterwards.
    std::function<void(TransferTest&)> make;  // builds src/x and dst/x
    std::string answer;
    std::string type;
    std::string status;
    std::function<void(TransferTest&)> check;
  };
  auto files = [](TransferTest& t) {
    t.tree.file("src/x.txt", "new");
    t.tree.file("dst/x.txt", "old");
  };
  // Both sides are folders named x.txt: "in" exists on both sides, "only-new" only in the source
  // and "only-old" only at the destination.
  auto dirs = [](TransferTest& t) {
    t.tree.dir("src/x.txt");
    t.tree.file("src/x.txt/in", "new");
    t.tree.file("src/x.txt/only-new", "n");
    t.tree.dir("dst/x.txt");
    t.tree.file("dst/x.txt/only-old", "o");
  };
  auto mismatch = [](TransferTest& t) {
    t.tree.file("src/x.txt", "new");
    t.tree.dir("dst/x.txt");
  };
  // Folders ending in ".app" are asked as "pkg-pkg" and are replaced whole: old-only does not
  // survive at the destination.
  auto pkgs = [](TransferTest& t) {
    t.tree.dir("src/x.app");
    t.tree.file("src/x.app/in", "new");
    t.tree.dir("dst/x.app");
    t.tree.file("dst/x.app/in", "old");
    t.tree.file("dst/x.app/old-only", "o");
  };
  // Two links collide and are asked as "file-file".
  auto links = [](TransferTest& t) {
    t.tree.link("src/x.txt", "new-target");
    t.tree.link("dst/x.txt", "old-target");
  };
  const Case cases[] = {
      {"file replace", "copy", files, "replace", "file-file", "ok",
       [](TransferTest& t) {
         EXPECT_EQ(readFile(t.dst + "/x.txt"), "new");
         // Replace sends the old file to the Trash, where trashed() finds it.
         EXPECT_EQ(readFile(t.trashed("x.txt")), "old");
       }},
      {"file skip", "move", files, "skip", "file-file", "skipped",
       [](TransferTest& t) {
         EXPECT_EQ(readFile(t.dst + "/x.txt"), "old");
         EXPECT_EQ(readFile(t.src + "/x.txt"), "new");
       }},
      {"file keepBoth", "move", files, "keepBoth", "file-file", "ok",
       [](TransferTest& t) {
         // keepBoth puts " (2)" before the extension: x.txt becomes "x (2).txt".
         EXPECT_EQ(readFile(t.dst + "/x.txt"), "old");
         EXPECT_EQ(readFile(t.dst + "/x (2).txt"), "new");
         EXPECT_FALSE(exists(t.src + "/x.txt"));
       }},
      {"file replace, the Trash refuses", "copy", files, "replace", "file-file", "failed",
       [](TransferTest& t) {
         // With the Trash refusing x.txt, replace fails, and both sides keep their contents.
         EXPECT_EQ(readFile(t.dst + "/x.txt"), "old");
         EXPECT_EQ(readFile(t.src + "/x.txt"), "new");
       }},
      {"link replace", "copy", links, "replace", "file-file", "ok",
       [](TransferTest& t) { EXPECT_EQ(linkTarget(t.dst + "/x.txt"), "new-target"); }},
      {"folder merge", "move", dirs, "merge", "dir-dir", "ok",
       [](TransferTest& t) {
         // Merge keeps what only the old folder had, adds what only the new one had, and the new
         // "in" wins. The moved source folder is gone afterwards.
         EXPECT_EQ(readFile(t.dst + "/x.txt/only-old"), "o");
         EXPECT_EQ(readFile(t.dst + "/x.txt/only-new"), "n");
         EXPECT_EQ(readFile(t.dst + "/x.txt/in"), "new");
         EXPECT_FALSE(exists(t.src + "/x.txt"));
       }},
      {"folder keepBoth", "copy", dirs, "keepBoth", "dir-dir", "ok",
       [](TransferTest& t) {
         // For a folder, " (2)" is appended to the whole name, so x.txt becomes "x.txt (2)".
         EXPECT_EQ(readFile(t.dst + "/x.txt (2)/in"), "new");
         EXPECT_FALSE(exists(t.dst + "/x.txt/in"));
       }},
      {"folder skip", "copy", dirs, "skip", "dir-dir", "skipped",
       [](TransferTest& t) { EXPECT_FALSE(exists(t.dst + "/x.txt/in")); }},
      {"mismatch keepBoth", "copy", mismatch, "keepBoth", "mismatch", "ok",
       [](TransferTest& t) { EXPECT_EQ(readFile(t.dst + "/x (2).txt"), "new"); }},
      {"package replace", "copy", pkgs, "replace", "pkg-pkg", "ok",
       [](TransferTest& t) {
         // The whole old package goes to the Trash, including old-only.
         EXPECT_EQ(readFile(t.dst + "/x.app/in"), "new");
         EXPECT_FALSE(exists(t.dst + "/x.app/old-only"));
         EXPECT_EQ(readFile(t.trashed("x.app") + "/old-only"), "o");
       }},
      {"package replace across volumes", "move", pkgs, "replace", "pkg-pkg", "ok",
       [](TransferTest& t) {
         EXPECT_EQ(readFile(t.dst + "/x.app/in"), "new");
         EXPECT_FALSE(exists(t.src + "/x.app"));
         EXPECT_EQ(readFile(t.trashed("x.app") + "/in"), "old");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // src, dst and the Trash are rebuilt for every case, so trashed() finds only this case's item.
    for (auto* d : {&src, &dst}) testutil::removeTree(*d);
    testutil::removeTree(tree.p(testTrashName));
    tree.dir("src");
    tree.dir("dst");
    c.make(*this);
    faultConfig fc;
    // The fault settings come from the case's name suffix, so renaming a case changes what it
    // tests.
    fc.CrossVolume = c.name.ends_with("across volumes");
    if (c.name.ends_with("Trash refuses")) fc.TrashFail = {{"x.txt", true}};
    faults->replace(fc);
    std::string name = exists(src + "/x.app") ? "x.app" : "x.txt";
    asked.clear();
    // `{{c.answer}}` is a single answer with `all` false, and exactly one question is expected.
    auto done = run(c.mode, {src + "/" + name}, dst, {{c.answer}});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].type, c.type);
    EXPECT_EQ(asked[0].name, name);
    EXPECT_EQ(statuses(done), std::vector<std::string>{c.status}) << bj::serialize(done);
    c.check(*this);
    EXPECT_TRUE(temps().empty());
  }
}

TEST_F(TransferTest, MergeAsksAboutNestedItemsAndApplyToAllKeepsToItsType) {
  // The top folder is asked first. "3" lists before "inner" and gets keepBoth for all; then
  // "inner" gets merge. Inside it, files 1 and 2 are settled by that earlier all-answer, and no
  // question is asked for them.
  tree.dir("src/top");
  tree.dir("src/top/inner");
  tree.file("src/top/inner/1", "new1");
  tree.file("src/top/inner/2", "new2");
  tree.file("src/top/3", "new3");
  tree.dir("dst/top");
  tree.dir("dst/top/inner");
  tree.file("dst/top/inner/1", "old1");
  tree.file("dst/top/inner/2", "old2");
  tree.file("dst/top/3", "old3");
  // The top folder and the inner one are asked; the first file answer,
  // given for all, settles the other files without a question.
  auto done = run("copy", {src + "/top"}, dst, {{"merge"}, {"keepBoth", true}, {"merge"}});
  EXPECT_EQ(done.at("state"), "done") << bj::serialize(done);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].type, "dir-dir");
  EXPECT_EQ(asked[0].allowed, (std::vector<std::string>{"merge", "skip", "keepBoth"}));
  EXPECT_EQ(asked[1].name, "3");  // listing order: "3" before "inner"
  EXPECT_EQ(asked[1].type, "file-file");
  EXPECT_EQ(asked[1].remaining, 1);
  EXPECT_EQ(asked[2].name, "inner");
  // Names without an extension get " (2)" at the end, and the old files stay in place.
  EXPECT_EQ(readFile(dst + "/top/3 (2)"), "new3");
  EXPECT_EQ(readFile(dst + "/top/inner/1 (2)"), "new1");
  EXPECT_EQ(readFile(dst + "/top/inner/2 (2)"), "new2");
  EXPECT_EQ(readFile(dst + "/top/inner/1"), "old1");
}

// Copying b fails with EIO during a replace. The old package stays as it was, nothing goes to the
// Trash, and no trace of the new package remains in dst.
TEST_F(TransferTest, FailedPackageReplaceLeavesTheOldOneInPlace) {
  tree.dir("src/x.app");
  tree.file("src/x.app/a", "new");
  tree.file("src/x.app/b", "new");
  tree.dir("dst/x.app");
  tree.file("dst/x.app/a", "old");
  faultConfig fc;
  fc.FailNames = {{"b", EIO}};
  faults->replace(fc);
  auto done = run("copy", {src + "/x.app"}, dst, {{"replace"}});
  EXPECT_EQ(done.at("state"), "failed");
  EXPECT_EQ(readFile(dst + "/x.app/a"), "old");
  EXPECT_FALSE(exists(dst + "/x.app/b"));
  EXPECT_TRUE(trashed("x.app").empty());
  EXPECT_TRUE(temps().empty());
  EXPECT_EQ(dirNames(dst), std::vector<std::string>{"x.app"});
}

TEST_F(TransferTest, TemporaryItemsOfOtherJobsAreNeverCopied) {
  tree.dir("src/d");
  tree.file("src/d/keep", "k");
  // A name of the temporary-item form must be left out silently: the job ends "done" with no
  // failure listed.
  tree.file("src/d/.vl-part-0123456789abcdef0123456789abcdef-1", "half");
  auto done = run("copy", {src + "/d"}, dst);
  EXPECT_EQ(done.at("state"), "done");
  EXPECT_TRUE(done.at("failures").as_array().empty());
  EXPECT_EQ(dirNames(dst + "/d"), std::vector<std::string>{"keep"});
}

}  // namespace

namespace {

// Sockets, pipes and devices are not copied, and a copy does not cross
// into another volume; a move on one volume takes a pipe along by rename.
TEST_F(TransferTest, WhatACopyLeavesOut) {
  tree.dir("src/d");
  tree.file("src/d/f", "f");
  ASSERT_EQ(::mkfifo(tree.p("src/d/pipe").c_str(), 0600), 0);
  tree.dir("src/d/mnt");
  tree.file("src/d/mnt/inside", "i");
  faultConfig fc;
  // "mnt" is reported as a mount point, so the copy stops at it.
  fc.FakeMounts = {{"mnt", true}};
  faults->replace(fc);
  auto done = run("copy", {src + "/d"}, dst);
  EXPECT_EQ(done.at("state"), "failed") << bj::serialize(done);
  auto& res = done.at("results").as_array()[0].as_object();
  EXPECT_EQ(res.at("partial"), true);
  EXPECT_EQ(dirNames(dst + "/d"), std::vector<std::string>{"f"});
  std::map<std::string, std::string> failed;
  // Maps each failed source path to its detail, so the comparison below does not depend on the
  // order of failures.
  for (auto& f : done.at("failures").as_array())
    failed[text(f.at("path"))] = text(f.at("error").at("detail"));
  EXPECT_EQ(failed, (std::map<std::string, std::string>{
                        {src + "/d/mnt", "마운트 지점은 넘지 않는다"},
                        {src + "/d/pipe", "소켓·FIFO·장치는 복사하지 않는다"}}));

  // A move on one volume renames the pipe, so it arrives as a FIFO.
  done = run("move", {src + "/d/pipe"}, dst);
  EXPECT_EQ(done.at("state"), "done");
  struct stat st {};
  ASSERT_EQ(::lstat((dst + "/pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// ---- deep trees --------------------------------------------------------------------------

// 30 folders of 200-byte names, a file of 3 bytes in each: the deepest path
// is over 6,000 bytes, beyond what a path-based call reaches. A move on one
// volume, a copy and a move across volumes all place the whole tree.
TEST_F(TransferTest, TreeDeeperThanAPathMayBeLong) {
  // Both cleanups are declared first, so they run last when the test body ends.
  testutil::DeepCleanup cleanSrc{src}, cleanDst{dst};
  const std::string name(200, 'd');
  auto fill = [&](const std::string& root) {
    tree.dir(root.substr(tree.root.size() + 1));
    // Creates 30 nested folders, each named with 200 'd's. Each "leaf" is written through the
    // folder's descriptor with openat, so no long path is ever built.
    testutil::makeChain(root, 30, name, [](int fd) {
      int f = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_EQ(::write(f, "abc", 3), 3);
      ::close(f);
    });
  };
  // The folder, its 30 folders and their 30 files.
  struct Counts {
    int64_t items = 0, bytes = 0;
    bool operator==(const Counts&) const = default;
  };
  // 1 root + 30 folders + 30 files = 61 items, and 30 × 3 = 90 bytes.
  const Counts whole{61, 90};
  // Every item, a temporary one left behind included; a file that does not
  // hold "abc" counts no bytes.
  auto walked = [](const std::string& root) {
    struct Counter final : WalkVisitor {
      // Counting starts at 1 for the root, which the visits below do not include.
      Counts c{1, 0};
      WalkStep visit(WalkEntry& e) override {
        ++c.items;
        // Only a regular file is opened, relative to its parent's descriptor. buf holds 8 zeroed
        // bytes, so a 3-byte read is followed by a terminator and compares as exactly "abc".
        if (auto* i = e.info(); i && S_ISREG(i->stx_mode)) {
          char buf[8] = {};
          int f = ::openat(e.parentFd, std::string(e.name).c_str(), O_RDONLY | O_CLOEXEC);
          if (f >= 0 && ::read(f, buf, sizeof buf) == 3 && std::string_view(buf) == "abc")
            c.bytes += int64_t(i->stx_size);
          if (f >= 0) ::close(f);
        }
        // Every folder is descended into, however deep.
        return WalkStep::descend;
      }
    } n;
    walkTree(root, n, {});
    return n.c;
  };
  auto totals = [&](const std::string& id) {
    Counts c;
    for (auto& e : log.copy())
      if (e.name == "job.progress" && e.body.at("jobId").as_string() == id &&
          e.body.at("state") == "running") {
        // Totals come from the first "running" progress event of that job; with no such event the
        // counts stay zero.
        c = {e.body.at("totalItems").as_int64(), e.body.at("totalBytes").as_int64()};
        break;
      }
    return c;
  };
  auto jobOf = [](const bj::object& done) { return std::string(done.at("jobId").as_string()); };

  // A move on one volume is one rename of the top folder.
  fill(src + "/deep");
  // On one volume the move must still report the full totals and place all 61 items.
  auto done = run("move", {src + "/deep"}, dst);
  EXPECT_EQ(done.at("state"), "done") << bj::serialize(done);
  EXPECT_EQ(totals(jobOf(done)), whole);
  EXPECT_EQ(walked(dst + "/deep"), whole);
  EXPECT_FALSE(exists(src + "/deep"));
  ASSERT_TRUE(testutil::emptyTree(dst));

  fill(src + "/deep");
  done = run("copy", {src + "/deep"}, dst);
  EXPECT_EQ(done.at("state"), "done") << bj::serialize(done);
  EXPECT_EQ(totals(jobOf(done)), whole);
  EXPECT_EQ(walked(src + "/deep"), whole);
  EXPECT_EQ(walked(dst + "/deep"), whole);

  // Again onto that copy, merging the folders and replacing the files: the
  // old files go to the Trash by their paths, which the deepest ones are
  // too long for. Those stay as they were and are named as failures.
  done = run("copy", {src + "/deep"}, dst, {{"merge", true}, {"replace", true}});
  // The shallow old files reach the Trash, but the deepest fail. The tree still counts 61 items
  // and 90 bytes.
  EXPECT_EQ(done.at("state"), "failed") << bj::serialize(done);
  EXPECT_FALSE(done.at("failures").as_array().empty());
  EXPECT_EQ(walked(dst + "/deep"), whole);
  EXPECT_FALSE(dirNames(tree.p(testTrashName)).empty());
  ASSERT_TRUE(testutil::emptyTree(dst));

  // Across volumes a move is a copy, then the removal of every source.
  faultConfig fc;
  // Across volumes the move has to copy all 61 items and then remove every source.
  fc.CrossVolume = true;
  faults->replace(fc);
  done = run("move", {src + "/deep"}, dst);
  EXPECT_EQ(done.at("state"), "done") << bj::serialize(done);
  EXPECT_EQ(totals(jobOf(done)), whole);
  EXPECT_EQ(walked(dst + "/deep"), whole);
  EXPECT_FALSE(exists(src + "/deep"));
}

// A cancellation while the job counts ends the count at once: no further
// item is looked at and nothing is written.
TEST_F(TransferTest, CancelWhileCounting) {
  tree.dir("src/d");
  tree.dir("src/d/e");
  // 20 files, f0 to f19, give the count plenty left to scan after f3.
  for (int i = 0; i < 20; ++i) tree.file("src/d/e/f" + std::to_string(i), "x");
  std::atomic<int> after{0};
  std::atomic<bool> cancelled{false};
  // The hook runs for each scanned name on the job's side. Reaching f3 cancels the job, and any
  // name scanned after that raises `after`. The values are atomic because the test thread reads
  // them.
  faults->setOnScan([&](std::string_view job, std::string_view name) {
    if (cancelled) ++after;
    else if (name == "f3") {
      (void)app.need<jobManager>().cancelJob(job);
      cancelled = true;
    }
  });
  auto done = run("copy", {src + "/d"}, dst);
  faults->setOnScan({});
  EXPECT_EQ(done.at("state"), "cancelled") << bj::serialize(done);
  EXPECT_TRUE(cancelled);
  // No name is scanned after the cancellation, and nothing reaches dst.
  EXPECT_EQ(after, 0);
  EXPECT_TRUE(dirNames(dst).empty());
}

}  // namespace
