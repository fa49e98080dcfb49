// The program: the Linux platform's pieces handed to the start-up.
#include <optional>
#include <string>

#include "core/startup.hpp"
#include "tools/fixture.hpp"
#if VL_HAVE_NATIVE
#include "native/linux/native_linux.hpp"
#endif
#if VL_HAVE_GUI
#include "native/linux/window_gtk.hpp"
#include "tools/devsnap.hpp"
#endif

// Fills a Platform with the Linux pieces this build has: the fixture maker always, and the native
// services, the GTK window host and the snapshot task only when compiled in. It then hands the
// Platform and the arguments to runMain, whose result is the exit status.
int main(int argc, char** argv) {
  vl::Platform platform;
  platform.makeFixture = [](const std::string& dir, bool large) -> std::optional<std::string> {
    return vl::makeFixture(dir, large);
  };
#if VL_HAVE_NATIVE
  platform.realNative = [] { return vl::makeLinuxNative(); };
#endif
#if VL_HAVE_GUI
  platform.makeHost = [] { return vl::makeGtkHost(); };
  platform.runSnapshot = vl::runSnapshotTask;
#endif
  return vl::runMain(argc, argv, platform);
}
