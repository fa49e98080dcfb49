#pragma once
// Process start-up: the command line, the choice between normal and test
// mode, the App with its folders and services, the first window and the run
// of the application loop. The program and the headless bridge host both
// start through here, so a test run gets exactly the App the program builds.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app.hpp"
#include "core/host.hpp"

namespace vl {

// The marker file that makes a folder a test root (and a fixture that
// removeFixture may delete), and its exact content.
inline constexpr std::string_view fixtureMarker = ".vostrel-fixture";
inline constexpr std::string_view fixtureMarkerText = "vostrel fixture\n";

// The parsed command line. The member defaults are the option table's.
struct cliConfig {
  std::string root;
  std::string dataDir;
  std::string appearance;
  std::string size = "1024x768";
  int64_t scale = 1;
  bool noActivate = false;
  bool selfTest = false;
  std::string makeFixture;
  bool large = false;
  bool uiSelfTest = false;
  std::string out;
  bool perf = false;
  std::string screenshot;
  bool compare = false;
  std::string shots;
  std::string refs;
  bool mock = false;
  std::string webDir;
  std::string snapshot;
  std::string runJS;
  int64_t waitMs = 200;
  bool nativeTrash = false;
  bool openReal = false;
  bool realClipboard = false;
  std::string faults;    // test mode: the fault set, as JSON
  bool realMouse = false;
  std::string renderIcon;
  bool permHelperSelfTest = false;
  std::optional<std::string> startPath;  // the one positional argument
  bool help = false;  // -h or --help: print the usage and do nothing else

  bool operator==(const cliConfig&) const = default;
};
using CliConfig = cliConfig;

// ---- the option table --------------------------------------------------------

enum class OptKind { boolean, text, path, integer };

struct OptionDef {
  std::string_view name;  // without dashes
  OptKind kind;
  std::string_view defaultText;
  std::string_view help;
  std::variant<bool cliConfig::*, std::string cliConfig::*, int64_t cliConfig::*> field;
};

// Every option in the order of the help listing.
std::span<const OptionDef> optionTable();

// The usage `vostrel --help` prints: the positional path, every option with
// its value kind, default and help text, and the repository's two commands.
std::string usageText();

// ---- parsing and validation --------------------------------------------------

// Drops every argument of at least 5 bytes that begins with "-psn_" (the
// process serial number a desktop launcher may add).
std::vector<std::string> dropPsnArgs(std::span<const std::string> args);

// Parses the arguments after the program name: flags with one or two dashes,
// values after "=" or as the next argument, boolean flags without a value or
// with "=true"/"=false", one positional path anywhere, "--" ends the flags.
// "-psn_" arguments are dropped first. "-h" or "--help" stops parsing and
// sets `help`. The error is the one-line message.
std::expected<cliConfig, std::string> parseCommandLine(std::span<const std::string> args);

struct WinSize {
  int w = 0;
  int h = 0;
};
// "WxH" with the separator in any case, each side 200..10000.
std::expected<WinSize, std::string> parseSize(std::string_view size);

// --scale, --size and --appearance; the error is the one-line message.
std::optional<std::string> validateConfig(const cliConfig& c);

// The tool a run is for, first match wins; none for the file manager itself.
enum class Tool { none, renderIcon, compare, makeFixture, selfTest, permHelperSelfTest };
Tool selectTool(const cliConfig& c);

// Test mode: a UI test, scene screenshots, the mock bridge or a snapshot.
bool wantsTestMode(const cliConfig& c);

// ---- marked temporary folders --------------------------------------------------

// Writes the marker into an existing folder (never over an existing name).
std::optional<std::string> writeFixtureMarker(const std::string& dir);
// A new folder with a unique name under the system's temporary folder,
// resolved through links, strictly inside a temporary folder, holding the
// marker. The result is the resolved path.
std::expected<std::string, std::string> createMarkedTempRoot(std::string_view prefix);
// Deletes the whole tree, only when it resolves strictly inside a temporary
// folder and holds the marker as a regular file. Links are never followed
// and other file systems mounted inside are left alone. The error text, or
// nothing when the tree is gone.
std::optional<std::string> removeFixture(const std::string& path);
// The test root given with --root: resolved, strictly inside a temporary
// folder, a folder, holding the marker. The resolved path or the message.
std::expected<std::string, std::string> checkTestRoot(const std::string& root);

// ---- building and running the App ----------------------------------------------

// The first window's start location: "vl:home" without a positional path,
// else the path made absolute against `cwd` (the working folder when
// empty) and cleaned lexically. Existence is not checked.
std::expected<std::string, std::string> startLocation(const cliConfig& c, std::string_view cwd = {});

// "app://local/index.html", with "?mock=1" for the mock bridge.
std::string pageURL(const cliConfig& c);

// The first window's options; the config must have passed validateConfig.
WindowOptions windowOptions(const cliConfig& c, bool testMode);

// Builds the App as the program does (mode, folders, native services, jail,
// start location), ready for a window host. `forceTestMode` makes it a test
// App whatever the flags say (the headless bridge host); a test root is then
// still required unless --mock or --snapshot is set. On failure everything
// created so far is cleaned up and the result is the one-line message.
std::expected<std::unique_ptr<App>, std::string> buildApp(const cliConfig& c, const Platform& p,
                                                          bool forceTestMode);

// Attaches the host (window 1 becomes the primary window) and starts the
// App. On failure the App is already closed; the result is the message.
std::optional<std::string> startApp(App& app, WindowHost& host);

// Receives each start-up diagnostic (the message without the "vostrel: "
// prefix); the program's sink prints it as one line on standard error.
using DiagSink = std::function<void(std::string_view message)>;
void printDiag(std::string_view message);

// The whole program: returns the process exit code (0, 2 for every
// command-line, validation or start-up failure, 3 from a test-mode host,
// or a tool's own code).
int runMain(std::span<const std::string> args, const Platform& p, const DiagSink& diag);
int runMain(int argc, char** argv, const Platform& p);

}  // namespace vl
