// The temporary-name set of a job: names never reused, the token that
// proves ownership, and clean-up that removes only what is still the job's.
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>

#include "core/entry.hpp"
#include "core/faults.hpp"
#include "core/fsprim.hpp"
#include "core/tempnames.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
using testutil::TempTree;

namespace {

class TempNames : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::jailTestApp(app, t.root);
    a = *safeDir(app, t.dir("a"));
    b = *safeDir(app, t.dir("b"));
  }
  // A temporary item made at the set's next name in the folder.
  SafePath made(tempSet& s, const SafePath& dir, bool folder = false) {
    auto p = s.next(dir);
    EXPECT_TRUE(p);
    if (folder) {
      t.dir(p->String().substr(t.root.size() + 1));
      t.file(p->String().substr(t.root.size() + 1) + "/inside", "x");
    } else {
      t.file(p->String().substr(t.root.size() + 1), "partial");
    }
    EXPECT_TRUE(s.add(*p));
    return *p;
  }

  TempTree t;
  App app;
  SafePath a, b;
};

}  // namespace

TEST_F(TempNames, NamesAreNeverReused) {
  tempSet s;
  EXPECT_TRUE(isTempToken(s.token()));
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i)
    for (const SafePath* dir : {&a, &b}) {
      auto p = s.next(*dir);
      ASSERT_TRUE(p);
      EXPECT_TRUE(isOwnTempName(p->Name(), s.token()));
      EXPECT_TRUE(seen.insert(std::string(p->Name())).second) << p->Name();
    }
  // Two jobs never share a token.
  tempSet other;
  EXPECT_NE(other.token(), s.token());
}

TEST_F(TempNames, PresetToken) {
  const std::string good = "00112233445566778899aabbccddeeff";
  struct Case {
    const char* name;
    std::string preset;
    bool used;
  };
  const Case cases[] = {
      {"well formed", good, true},
      {"too short", good.substr(2), false},
      {"too long", good + "0", false},
      {"not hexadecimal", "zz112233445566778899aabbccddeeff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    faultSet f;
    faultConfig cfg;
    cfg.TempRand = c.preset;
    f.replace(cfg);
    tempSet first(&f);
    EXPECT_EQ(first.token() == c.preset, c.used);
    EXPECT_TRUE(isTempToken(first.token()));
    // Consumed by the first job either way.
    tempSet second(&f);
    EXPECT_NE(second.token(), c.preset);
  }
}

TEST_F(TempNames, ForgetDropSweep) {
  auto s = std::make_unique<tempSet>();
  SafePath kept = made(*s, a);
  SafePath dropped = made(*s, a);
  SafePath swept = made(*s, b);
  SafePath sweptFolder = made(*s, b, true);
  SafePath unregistered = *s->next(a);
  t.file(unregistered.String().substr(t.root.size() + 1), "not registered");

  s->forget(kept);  // became a final item
  s->drop(dropped);
  EXPECT_FALSE(testutil::exists(dropped.String()));
  s->drop(unregistered);  // never registered: not touched
  EXPECT_TRUE(testutil::exists(unregistered.String()));
  EXPECT_EQ(s->size(), 2u);

  s.reset();  // the job ends, whatever the way: its set sweeps
  EXPECT_FALSE(testutil::exists(swept.String()));
  EXPECT_FALSE(testutil::exists(sweptFolder.String()));
  EXPECT_TRUE(testutil::exists(kept.String()));
  EXPECT_TRUE(testutil::exists(unregistered.String()));
}

// An item replaced under the same name after registration is someone
// else's now: the sweep leaves it.
TEST_F(TempNames, SweepLeavesReplacedItems) {
  tempSet s;
  SafePath p = made(s, a);
  std::string other = t.file("other", "someone else's");
  ASSERT_EQ(::rename(other.c_str(), p.String().c_str()), 0);
  s.sweep();
  EXPECT_EQ(testutil::readFile(p.String()), "someone else's");
  EXPECT_EQ(s.size(), 0u);

  // Registering a missing item fails and records nothing.
  auto missing = s.next(a);
  auto r = s.add(*missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::E_NOT_FOUND);
  EXPECT_EQ(s.size(), 0u);
}
