// The descriptor walker: trees far deeper than a path may be long and than
// the descriptor limit allows folders open, the order and post-order calls,
// climbing back to the folder it walked (moved or replaced meanwhile), links
// never entered, and the stop token.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "core/walker.hpp"
#include "tests/core/deep_testutil.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;

namespace {

using testutil::TempTree;

// A visitor made of callbacks, recording what it saw as "v:rel", "e:rel",
// "l:rel", "f:rel:errno".
struct Recorder final : WalkVisitor {
  std::vector<std::string> log;
  std::function<WalkStep(WalkEntry&)> onVisit = [](WalkEntry&) { return WalkStep::descend; };
  std::function<void(const WalkFolder&)> onEnter = [](const WalkFolder&) {};

  WalkStep enter(const WalkFolder& f) override {
    log.push_back("e:" + std::string(f.rel));
    onEnter(f);
    return WalkStep::descend;
  }
  WalkStep visit(WalkEntry& e) override {
    log.push_back("v:" + std::string(e.rel));
    return onVisit(e);
  }
  WalkStep failed(const WalkFolder& f, WalkStage, int err) override {
    log.push_back("f:" + std::string(f.rel) + ":" + std::to_string(err));
    return WalkStep::skip;
  }
  WalkStep leave(const WalkFolder& f, int, int) override {
    log.push_back("l:" + std::string(f.rel));
    return WalkStep::skip;
  }
  bool saw(const std::string& s) const { return std::find(log.begin(), log.end(), s) != log.end(); }
};

// Lowers the descriptor limit to a margin above what is open now, for the
// life of the object.
class FdLimit {
 public:
  explicit FdLimit(rlim_t margin) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    int highest = 0;
    for (auto& d : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(d.path().filename().string()));
    rlimit l = old_;
    l.rlim_cur = static_cast<rlim_t>(highest) + 1 + margin;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &l) == 0;
  }
  ~FdLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

// A scratch folder on a tmpfs where there is one: ten thousand levels made
// and removed on a journalled disk take minutes on a busy machine.
struct Scratch {
  std::string root;
  Scratch() {
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string t = std::string(base) + "/vl-walk-XXXXXX";
      if (::mkdtemp(t.data())) {
        root = t;
        return;
      }
    }
    throw std::runtime_error("mkdtemp");
  }
  ~Scratch() {
    testutil::emptyTree(root);
    ::rmdir(root.c_str());
  }
};

TEST(Walker, TenThousandLevelsWithFewDescriptors) {
  Scratch tree;
  // Every level holds the next one ("d"), an empty folder ("e") the walk
  // must climb back for, and a file.
  constexpr std::size_t levels = 10000;
  testutil::makeChain(tree.root, levels, "d", [](int fd) {
    ::mkdirat(fd, "e", 0755);
    ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  });

  // 100 descriptors more than open now: the default cap of the walk fits,
  // one per level does not.
  FdLimit limit(100);
  ASSERT_TRUE(limit.ok());

  // Counting as search and measuring do; then removing it all, post-order,
  // by name as a copy would go.
  struct Counter final : WalkVisitor {
    bool remove = false;
    std::size_t dirs = 0, files = 0, leaves = 0, deepest = 0, failures = 0;
    WalkStep visit(WalkEntry& e) override {
      deepest = std::max(deepest, e.depth);
      if (e.isDir()) {
        ++dirs;
        return WalkStep::descend;
      }
      ++files;
      if (remove && ::unlinkat(e.parentFd, e.name.data(), 0) != 0) ++failures;
      return WalkStep::skip;
    }
    WalkStep failed(const WalkFolder&, WalkStage, int) override {
      ++failures;
      return WalkStep::skip;
    }
    WalkStep leave(const WalkFolder& f, int fd, int parentFd) override {
      ++leaves;
      // The folder's own descriptor and its parent's, both still usable.
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) ++failures;
      if (f.depth > 0 && ::unlinkat(parentFd, std::string(f.name).c_str(), AT_REMOVEDIR) != 0)
        ++failures;
      return WalkStep::skip;
    }
  };
  for (const bool removing : {false, true}) {
    Counter n;
    n.remove = removing;
    WalkOptions opts;
    opts.order = removing ? WalkOrder::byName : WalkOrder::reading;
    opts.postOrder = removing;
    EXPECT_EQ(walkTree(tree.root, n, std::stop_token{}, opts), WalkEnd::done);
    EXPECT_EQ(n.dirs, 2 * levels);
    EXPECT_EQ(n.files, levels);
    EXPECT_EQ(n.deepest, levels + 1);
    EXPECT_EQ(n.leaves, removing ? 2 * levels + 1 : 0);  // every folder and the root
    EXPECT_EQ(n.failures, 0u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(tree.root));
}

TEST(Walker, ByNameWithPostOrder) {
  TempTree tree;
  tree.dir("b");
  tree.dir("a");
  tree.file("a/x");
  tree.file("c");
  Recorder r;
  WalkOptions opts;
  opts.order = WalkOrder::byName;
  opts.postOrder = true;
  EXPECT_EQ(walkTree(tree.root, r, std::stop_token{}, opts), WalkEnd::done);
  EXPECT_EQ(r.log, (std::vector<std::string>{"e:", "v:a", "e:a", "v:a/x", "l:a", "v:b", "e:b",
                                             "l:b", "v:c", "l:"}));
}

// With two descriptors (the root and the deepest folder), the walk climbs
// back to "a" for its entry "z" after "a/b/c": by identity, wherever "a" is
// then.
TEST(Walker, ClimbsBackToTheFolderItWalked) {
  struct Case {
    const char* name;
    std::function<void(const TempTree&)> change;  // made on entering "a/b/c"
    bool zSeen;
    bool staleA;
  };
  const Case cases[] = {
      {"moved", [](const TempTree& t) { ::rename(t.p("a").c_str(), t.p("a2").c_str()); }, true,
       false},
      // "b" leaves "a", and another folder takes the name "a": nothing of
      // the newcomer is walked.
      {"replaced",
       [](const TempTree& t) {
         ::rename(t.p("a/b").c_str(), t.p("b2").c_str());
         ::rename(t.p("a").c_str(), t.p("old").c_str());
         t.dir("a");
         t.file("a/z");
       },
       false, true},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.dir("a");
    tree.dir("a/b");
    tree.dir("a/b/c");
    tree.file("a/z");
    Recorder r;
    r.onEnter = [&](const WalkFolder& f) {
      if (f.rel == "a/b/c") c.change(tree);
    };
    WalkOptions opts;
    opts.order = WalkOrder::byName;
    opts.maxOpen = 2;
    EXPECT_EQ(walkTree(tree.root, r, std::stop_token{}, opts), WalkEnd::done) << c.name;
    EXPECT_EQ(r.saw("v:a/z"), c.zSeen) << c.name;
    EXPECT_EQ(r.saw("f:a:" + std::to_string(ESTALE)), c.staleA) << c.name;
  }
}

TEST(Walker, LinksAreNeverEntered) {
  TempTree tree;
  tree.dir("target");
  tree.file("target/inside");
  tree.link("ln", tree.p("target"));
  tree.dir("sub");
  Recorder r;
  // "sub" is swapped for a link between the read and the open.
  r.onVisit = [&](WalkEntry& e) {
    if (e.name == "sub") {
      ::rename(tree.p("sub").c_str(), tree.p("sub-old").c_str());
      tree.link("sub", tree.p("target"));
    }
    return WalkStep::descend;
  };
  WalkOptions opts;
  opts.oneDevice = false;  // no statx before the open: the open itself refuses
  EXPECT_EQ(walkTree(tree.root, r, std::stop_token{}, opts), WalkEnd::done);
  EXPECT_TRUE(r.saw("v:target/inside"));
  EXPECT_FALSE(r.saw("e:ln"));
  EXPECT_FALSE(r.saw("v:ln/inside"));
  EXPECT_FALSE(r.saw("v:sub/inside"));
  EXPECT_TRUE(r.saw("f:sub:" + std::to_string(ELOOP)) || r.saw("f:sub:" + std::to_string(ENOTDIR)));
}

TEST(Walker, StopTokenAndVisitorStop) {
  TempTree tree;
  for (int i = 0; i < 20; ++i) tree.file("f" + std::to_string(i));
  struct Case {
    const char* name;
    bool stopBefore;    // the token is stopped before the walk
    bool stopAtFirst;   // the first visit stops the token
    bool visitorStops;  // the first visit answers stop
    WalkEnd want;
    std::size_t visits;
  };
  const Case cases[] = {
      {"before", true, false, false, WalkEnd::stopped, 0},
      {"token", false, true, false, WalkEnd::stopped, 1},
      {"visitor", false, false, true, WalkEnd::ended, 1},
  };
  for (const auto& c : cases) {
    std::stop_source src;
    if (c.stopBefore) src.request_stop();
    std::size_t visits = 0;
    Recorder r;
    r.onVisit = [&](WalkEntry&) {
      ++visits;
      if (c.stopAtFirst) src.request_stop();
      return c.visitorStops ? WalkStep::stop : WalkStep::skip;
    };
    EXPECT_EQ(walkTree(tree.root, r, src.get_token()), c.want) << c.name;
    EXPECT_EQ(visits, c.visits) << c.name;
  }
}

}  // namespace
