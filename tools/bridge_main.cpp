// vostrel-bridge: the core in test mode with the headless window host, for
// tests and benchmarks in any language. The line protocol is in README.md.
//
//   vostrel-bridge --root DIR [--web-dir DIR] [PATH]
//
// The command line is the program's own (the same parser, checks and App),
// with test mode forced on.
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge.hpp"
#include "core/startup.hpp"
#include "core/text.hpp"
#include "tools/headless_host.hpp"

namespace {

int fail(std::string_view message) {
  fmt::print(stderr, "vostrel-bridge: {}\n", message);
  return 2;
}

std::optional<long> envNumber(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < 0) return std::nullopt;
  return n;
}

// Settings for the tests of the end of a run and of bursts (README):
// VL_BRIDGE_END_LIMIT_MS shortens the deadline of the end of the run, and
// VL_BRIDGE_STALL="CMD:MS" holds every request for CMD for MS milliseconds
// before it is dispatched, deaf to cancellation, like a call stuck in the
// system.
vl::HeadlessHost::Options hostOptions(vl::HeadlessHost::Dispatch& dispatch) {
  vl::HeadlessHost::Options o;
  if (auto ms = envNumber("VL_BRIDGE_END_LIMIT_MS")) o.endLimit = std::chrono::milliseconds(*ms);
  const char* stall = std::getenv("VL_BRIDGE_STALL");
  std::string_view stallArg = stall ? stall : "";
  auto colon = stallArg.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return o;
  char* end = nullptr;
  long ms = std::strtol(std::string(stallArg.substr(colon + 1)).c_str(), &end, 10);
  if (ms <= 0) return o;
  std::string needle = "\"cmd\":" + vl::quote(stallArg.substr(0, colon));
  dispatch = [needle, ms](vl::App& app, uint64_t win, std::string_view req) {
    if (req.find(needle) != std::string_view::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return vl::DispatchFrom(app, win, req);
  };
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must not kill the process mid-shutdown; the
  // failed write is noticed and reported instead.
  std::signal(SIGPIPE, SIG_IGN);

  // Standard output carries protocol lines only: the host writes them to a
  // private copy of it, and anything else that prints to standard output
  // lands on standard error.
  int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (out < 0 || ::dup2(2, 1) < 0) return fail("표준 출력을 준비하지 못했다");

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto cfg = vl::parseCommandLine(args);
  if (!cfg) return fail(cfg.error());
  if (cfg->help) {
    constexpr std::string_view usage =
        "사용법: vostrel-bridge --root DIR [--web-dir DIR] [PATH]\n"
        "\n"
        "코어를 시험 모드로 띄우고 표준 입력·출력의 줄 단위 JSON 으로 다룬다.\n"
        "줄의 종류와 답: README.md 의 \"vostrel-bridge protocol\" 절.\n"
        "옵션은 프로그램과 같다(vostrel --help). 시험 모드는 늘 켜져 있고,\n"
        "--root 는 임시 폴더 안의 표식 있는 폴더여야 한다(vostrel --make-fixture DIR).\n";
    return ::write(out, usage.data(), usage.size()) == static_cast<ssize_t>(usage.size()) ? 0 : 2;
  }
  if (auto e = vl::validateConfig(*cfg)) return fail(*e);
  if (vl::selectTool(*cfg) != vl::Tool::none)
    return fail("도구 옵션(--make-fixture, --self-test 들)은 vostrel 로 실행한다");

  // The host outlives the App: services may still send events while the App
  // goes away.
  vl::HeadlessHost::Dispatch dispatch;
  auto options = hostOptions(dispatch);
  vl::HeadlessHost host(0, out, std::move(dispatch), options);
  vl::Platform platform;  // no desktop services: the recording fake only
  auto app = vl::buildApp(*cfg, platform, /*forceTestMode=*/true);
  if (!app) return fail(app.error());
  if (auto e = vl::startApp(**app, host)) return fail(*e);
  return host.run(**app, vl::windowOptions(*cfg, true));
}
