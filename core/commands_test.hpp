/*
 * Declares the records of the "test" tier: injected keys, mouse events and file drops, window
 * frame, size and appearance, snapshots, the fake's permission state, and reads of logged native
 * calls, protected reads and windows. As in the other command families, each record's wire() names
 * its fields in order for the shared decoder and writer, VL_TEST_CODECS applies VL_CODEC to each
 * record, and the cmd namespace binds every "test.*" name to its records. DropReport has two uses:
 * it is the window host's own drop report and also the body that test.drop carries.
 */
#pragma once
// The commands of the "test" tier, which the bridge refuses unless test
// commands are enabled.
// Each record's codec is compiled once (json/codec_commands.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/records.hpp"

namespace vl {

struct TestSnapshotArgs {
  using Self = TestSnapshotArgs;
  std::string name;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(name)}; }
};
struct TestSnapshotResult {
  using Self = TestSnapshotResult;
  std::string file;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(file)}; }
};
// code uses VL_F while key and mods use VL_O, so the tuple marks them differently for the shared
// codec.
struct TestKeyArgs {
  using Self = TestKeyArgs;
  std::string code;
  std::string key;
  std::vector<ModKey> mods;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(code), VL_O(key), VL_O(mods)}; }
};
// Coordinates are doubles. button and clickCount start at 0 and mods starts empty in a record
// built in code.
struct TestMouseArgs {
  using Self = TestMouseArgs;
  MouseType type;
  double x = 0;
  double y = 0;
  int64_t button = 0;
  int64_t clickCount = 0;
  std::vector<ModKey> mods;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_F(type),   VL_F(x),          VL_F(y),
                      VL_O(button), VL_O(clickCount), VL_O(mods)};
  }
};
// The window frame comes back as four doubles: origin x, y and size w, h.
struct TestWindowFrameResult {
  using Self = TestWindowFrameResult;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(x), VL_F(y), VL_F(w), VL_F(h)}; }
};
struct TestSetAppearanceArgs {
  using Self = TestSetAppearanceArgs;
  AppearanceSetting appearance;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(appearance)}; }
};
// Unlike the frame result, the requested size is given in whole numbers.
struct TestSetSizeArgs {
  using Self = TestSetSizeArgs;
  int64_t w = 0;
  int64_t h = 0;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(w), VL_F(h)}; }
};
struct TestNativeLogResult {
  using Self = TestNativeLogResult;
  std::vector<NativeCall> calls;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(calls)}; }
};
// results is held as RawJson, so no record in this file checks its contents.
struct TestDoneArgs {
  using Self = TestDoneArgs;
  RawJson results;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(results)}; }
};
// Only the keys present change the fake's permission state.
struct TestSetPermArgs {
  using Self = TestSetPermArgs;
  // Each member is std::optional so that "not given" differs from a real value. For example,
  // denyTrash=false or parentPid=0 is still an instruction to apply.
  std::optional<AccessStatus> fullDisk;
  std::optional<std::string> bundlePath;
  std::optional<std::string> bundleId;
  std::optional<std::vector<std::string>> denyDirs;  // replaces the whole set
  std::optional<bool> denyTrash;
  std::optional<int64_t> parentPid;
  template <class S = Self>
  static constexpr auto wire() {
    return std::tuple{VL_O(fullDisk),  VL_O(bundlePath), VL_O(bundleId),
                      VL_O(denyDirs),  VL_O(denyTrash),  VL_O(parentPid)};
  }
};
struct TestProtectedReadsArgs {
  using Self = TestProtectedReadsArgs;
  // The only argument of test.protectedReads, and VL_O lists it like the optional fields.
  bool reset = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_O(reset)}; }
};
struct TestProtectedReadsResult {
  using Self = TestProtectedReadsResult;
  std::vector<ProtectedRead> reads;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(reads)}; }
};
// The window list comes with a separate count, released, as a plain integer.
struct TestWindowsResult {
  using Self = TestWindowsResult;
  std::vector<TestWindow> windows;
  int64_t released = 0;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(windows), VL_F(released)}; }
};
// Targets a window by numeric id and passes body as a plain string. The reply's result is also a
// string, so neither side is decoded here.
struct TestCallInArgs {
  using Self = TestCallInArgs;
  uint64_t winId = 0;
  std::string body;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(winId), VL_F(body)}; }
};
struct TestCallInResult {
  using Self = TestCallInResult;
  std::string result;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(result)}; }
};
// Files dropped on a window: the window host's "drop" report, and the body
// of "test.drop" that stands in for it.
struct DropReport {
  using Self = DropReport;
  std::vector<std::string> urls;
  double x = 0;
  double y = 0;
  std::vector<std::string> mods;
  uint64_t fromWin = 0;
  template <class S = Self>
  static constexpr auto wire() {
    // urls, x and y use VL_F and mods and fromWin use VL_O, so the tuple marks them differently
    // for the shared codec.
    return std::tuple{VL_F(urls), VL_F(x), VL_F(y), VL_O(mods), VL_O(fromWin)};
  }
};
struct TestDropArgs {
  using Self = TestDropArgs;
  uint64_t winId = 0;  // 0: the calling window
  // The same DropReport record the window host sends, so a test drop and a real one share one
  // shape and one codec.
  DropReport drop;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_O(winId), VL_E(drop)}; }
};

// Every record above is listed, DropReport included, since the test command and the window host
// both use its codec.
#define VL_TEST_CODECS(X) \
  X(TestSnapshotArgs) \
  X(TestSnapshotResult) \
  X(TestKeyArgs) \
  X(TestMouseArgs) \
  X(TestWindowFrameResult) \
  X(TestSetAppearanceArgs) \
  X(TestSetSizeArgs) \
  X(TestNativeLogResult) \
  X(TestDoneArgs) \
  X(TestSetPermArgs) \
  X(TestProtectedReadsArgs) \
  X(TestProtectedReadsResult) \
  X(TestWindowsResult) \
  X(TestCallInArgs) \
  X(TestCallInResult) \
  X(DropReport) \
  X(TestDropArgs)
VL_TEST_CODECS(VL_CODEC)

namespace cmd {
// All of these share the "test" tier, so the bridge can refuse the whole family with one tier
// check.
VL_CMD(TestSnapshot, "test.snapshot", "0-G", "test", TestSnapshotArgs, TestSnapshotResult);
VL_CMD(TestKey, "test.key", "0-G", "test", TestKeyArgs, Empty);
VL_CMD(TestMouse, "test.mouse", "0-G", "test", TestMouseArgs, Empty);
VL_CMD(TestWindowFrame, "test.windowFrame", "0-G", "test", Empty, TestWindowFrameResult);
VL_CMD(TestSetAppearance, "test.setAppearance", "0-G", "test", TestSetAppearanceArgs, Empty);
VL_CMD(TestSetSize, "test.setSize", "0-G", "test", TestSetSizeArgs, Empty);
VL_CMD(TestNativeLog, "test.nativeLog", "0-G", "test", Empty, TestNativeLogResult);
VL_CMD(TestDone, "test.done", "0-G", "test", TestDoneArgs, Empty);
VL_CMD(TestSetPerm, "test.setPerm", "0-G", "test", TestSetPermArgs, Empty);
VL_CMD(TestProtectedReads, "test.protectedReads", "0-G", "test", TestProtectedReadsArgs,
       TestProtectedReadsResult);
VL_CMD(TestWindows, "test.windows", "0-G", "test", Empty, TestWindowsResult);
VL_CMD(TestCallIn, "test.callIn", "0-G", "test", TestCallInArgs, TestCallInResult);
// test.resetIntro carries nothing in either direction: Empty for both arguments and result.
VL_CMD(TestResetIntro, "test.resetIntro", "0-G", "test", Empty, Empty);
VL_CMD(TestDrop, "test.drop", "0-G", "test", TestDropArgs, Empty);
}  // namespace cmd

}  // namespace vl
