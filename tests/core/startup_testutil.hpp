#pragma once
// What the start-up tests share: a private TMPDIR for the roots the start-up
// makes, a window host that records the App it was given, and runMain with
// its messages collected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/native.hpp"
#include "core/startup.hpp"
#include "core/windows.hpp"
#include "tests/core/paths_testutil.hpp"

namespace vl::testutil {

namespace fs = std::filesystem;

inline void writeFile(const std::string& p, std::string_view text = {}) {
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}


// A private temporary folder that is also TMPDIR, so that every temporary
// root the start-up makes lands in it and leftovers can be counted.
class StartupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/vl-startup-XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    char* r = ::realpath(t, nullptr);
    dir = r;
    std::free(r);
    env.emplace("TMPDIR", dir.c_str());
  }
  void TearDown() override {
    env.reset();
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }

  std::string p(std::string_view rel) const { return dir + "/" + std::string(rel); }
  std::string mkdir(std::string_view rel) const {
    fs::create_directories(p(rel));
    return p(rel);
  }
  std::string markedDir(std::string_view rel) const {
    auto d = mkdir(rel);
    EXPECT_EQ(writeFixtureMarker(d), std::nullopt);
    return d;
  }
  // Folders the start-up made in TMPDIR and left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      auto name = e.path().filename().string();
      if (name.starts_with("vostrel-")) out.push_back(name);
    }
    return out;
  }

  std::string dir;
  std::optional<ScopedEnv> env;
};

// A window host that attaches like the real ones and returns from its loop
// at once (or when the test lets it).
struct HostProbe {
  bool attached = false;
  bool ran = false;
  WindowOptions opts;
  std::function<int(App&)> loop;  // the loop's body; returns the exit code
  // What the App looked like while the loop ran.
  bool testMode = false, recordClose = false;
  std::string jail, home, dataDir, startLoc, outDir;
  uint64_t primary = 0;
};

class ProbeHost : public WindowHost {
 public:
  explicit ProbeHost(HostProbe& probe) : probe_(probe) {}
  void attach(App& app) override {
    probe_.attached = true;
    registerWindow(app, app.StartLoc, nullptr);
  }
  int run(App& app, const WindowOptions& opts) override {
    probe_.ran = true;
    probe_.opts = opts;
    probe_.testMode = app.TestMode;
    probe_.recordClose = app.RecordClose;
    probe_.jail = app.Jail;
    probe_.home = app.Home;
    probe_.dataDir = app.DataDir;
    probe_.startLoc = app.StartLoc;
    probe_.outDir = app.OutDir;
    probe_.primary = primaryWindow(app);
    int code = probe_.loop ? probe_.loop(app) : 0;
    app.close();
    return code;
  }

 private:
  HostProbe& probe_;
};

inline Platform probePlatform(HostProbe& probe, const std::string& scratch) {
  Platform p;
  p.makeHost = [&probe] { return std::make_unique<ProbeHost>(probe); };
  // Normal-mode runs in tests must not reach the desktop.
  p.realNative = [scratch] { return std::make_shared<fakeNative>(scratch); };
  p.makeFixture = [](const std::string& dir, bool) -> std::optional<std::string> {
    if (dir.ends_with("bad")) return "픽스처를 만들 수 없다:\n" + dir;
    return std::nullopt;
  };
  return p;
}

struct RunResult {
  int code = -1;
  std::vector<std::string> diags;
};

inline RunResult run(const std::vector<std::string>& args, const Platform& p) {
  RunResult r;
  r.code = runMain(args, p, [&](std::string_view m) { r.diags.emplace_back(m); });
  return r;
}

}  // namespace vl::testutil
