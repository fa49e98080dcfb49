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

using benchbridge::die;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int rounds = 5;
  int i = 1;
  if (i + 1 < argc && std::string_view(argv[i]) == "--rounds") {
    rounds = std::max(1, std::atoi(argv[i + 1]));
    i += 2;
  }
  if (argc - i < 4 || std::string_view(argv[i + 2]) != "--")
    die("usage: search_client [--rounds N] REQUEST END_EVENT -- BRIDGE [ARGS...]");
  const std::string request = argv[i];
  const std::string endMarker = "\"ev\":\"" + std::string(argv[i + 1]) + "\"";
  std::vector<std::string> cmd(argv + i + 3, argv + argc);
  benchbridge::Bridge bridge(cmd);
  // Start-up is not counted: the first reply proves the core is up.
  bridge.send(R"({"v":1,"cmd":"fs.volumes","args":{}})");
  bridge.until("\"id\":1,");

  std::vector<double> ms;
  std::string last;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    bridge.send(request);
    last = bridge.until(endMarker);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("ms %.3f\nmin %.3f\nlast %s\n", sorted[sorted.size() / 2], sorted.front(),
              last.c_str());
  return 0;
}
