// Drives a vostrel-bridge the way the page does when it opens a big folder:
// "fs.list", then "fs.listMore" until the listing says done, one request
// after the other. Measures the time to the first reply and to the last
// page, several rounds, and then the bridge's memory while many listings of
// the folder are open and nobody takes their pages.
//
//   listing_client [--rounds N] [--hold N] FOLDER -- BRIDGE [ARGS...]
//
// Prints "key value" lines: entries, first_ms, full_ms (medians), and
// rss_start_kb, rss_held_kb, hwm_kb for the held listings.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge_client.hpp"

namespace benchbridge {
const char* const clientName = "listing_client";
}

namespace {

using benchbridge::Clock;
using benchbridge::die;
using benchbridge::hasMarker;
using benchbridge::isOk;
using benchbridge::jsonString;
using benchbridge::markerForms;
using benchbridge::median;
using benchbridge::msSince;
using benchbridge::request;
using benchbridge::stringField;

std::size_t countEntries(std::string_view line) {
  std::size_t n = 0;
  for (const std::string& key : markerForms("{\"name\":")) {
    for (auto p = line.find(key); p != std::string_view::npos; p = line.find(key, p + 1)) ++n;
    if (n) break;
  }
  return n;
}

long statusKb(pid_t pid, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = "usage: listing_client [--rounds N] [--hold N] FOLDER -- BRIDGE [ARGS...]";
  const benchbridge::CommandLine cmdline = benchbridge::splitCommandLine(argc, argv, usage);
  int rounds = 5, hold = 64;
  std::string folder;
  for (std::size_t i = 0; i < cmdline.own.size(); ++i) {
    const std::string& a = cmdline.own[i];
    if (a == "--rounds" && i + 1 < cmdline.own.size()) {
      rounds = std::atoi(cmdline.own[++i].c_str());
    } else if (a == "--hold" && i + 1 < cmdline.own.size()) {
      hold = std::atoi(cmdline.own[++i].c_str());
    } else {
      folder = a;
    }
  }
  if (folder.empty() || rounds < 1) die(usage);

  benchbridge::Bridge bridge(cmdline.bridge, std::chrono::seconds(2));
  const std::string listReq =
      request("fs.list", "{\"path\":" + jsonString(folder) + "}");
  std::vector<double> firsts, fulls;
  std::size_t entries = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    std::string reply = bridge.call(listReq);
    firsts.push_back(msSince(t0));
    if (!isOk(reply)) die("fs.list failed: " + reply.substr(0, 300));
    std::size_t n = countEntries(reply);
    std::string id = stringField(reply, "listId");
    bool done = hasMarker(reply, "\"done\":true");
    while (!done) {
      reply = bridge.call(request("fs.listMore", "{\"listId\":\"" + id + "\"}"));
      if (!isOk(reply)) die("fs.listMore failed: " + reply.substr(0, 300));
      n += countEntries(reply);
      done = hasMarker(reply, "\"done\":true");
    }
    fulls.push_back(msSince(t0));
    entries = n;
  }
  std::printf("entries %zu\nfirst_ms %.3f\nfull_ms %.3f\n", entries,
              median(firsts), median(fulls));

  // Memory: open `hold` listings and take nothing more; each producer fills
  // its buffer and waits. Sampled until the size stops growing.
  const long start = statusKb(bridge.pid(), "VmRSS:");
  for (int i = 0; i < hold; ++i) {
    std::string reply = bridge.call(listReq);
    if (!isOk(reply)) die("fs.list failed: " + reply.substr(0, 300));
  }
  long last = -1, now = statusKb(bridge.pid(), "VmRSS:");
  for (int i = 0; i < 100 && now != last; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    last = now;
    now = statusKb(bridge.pid(), "VmRSS:");
  }
  std::printf("rss_start_kb %ld\nrss_held_kb %ld\nhwm_kb %ld\n", start, now,
              statusKb(bridge.pid(), "VmHWM:"));
  return 0;
}
