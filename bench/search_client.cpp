// Drives a vostrel-bridge through one streaming activity the way the page
// does: sends a request ("search.start" or "fs.measure") and waits for the
// event that ends it. Several rounds in one bridge, so the cache is warm
// and start-up is not counted.
//
//   search_client [--rounds N] REQUEST END_EVENT -- BRIDGE [ARGS...]
//
// REQUEST is the request text ({"v":1,"cmd":...}); END_EVENT the event name
// that ends it ("search.done", "measure.done"). Prints "ms <median>",
// "min <min>", and "last <the end event line of the last round>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_client.hpp"

namespace benchbridge {
const char* const clientName = "search_client";
}

using benchbridge::Clock;
using benchbridge::die;

int main(int argc, char** argv) {
  const std::string usage = "usage: search_client [--rounds N] REQUEST END_EVENT -- BRIDGE [ARGS...]";
  const benchbridge::CommandLine cmdline = benchbridge::splitCommandLine(argc, argv, usage);
  std::vector<std::string> args = cmdline.own;
  int rounds = 5;
  if (args.size() > 1 && args[0] == "--rounds") {
    rounds = std::max(1, std::atoi(args[1].c_str()));
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) die(usage);
  const std::string& request = args[0];
  const std::string endMarker = "\"ev\":\"" + args[1] + "\"";
  benchbridge::Bridge bridge(cmdline.bridge);
  bridge.ready();

  std::vector<double> ms;
  std::string last;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    bridge.send(request);
    last = bridge.until(endMarker);
    ms.push_back(benchbridge::msSince(t0));
  }
  std::printf("ms %.3f\nmin %.3f\nlast %s\n", benchbridge::median(ms),
              *std::min_element(ms.begin(), ms.end()), last.c_str());
  return 0;
}
