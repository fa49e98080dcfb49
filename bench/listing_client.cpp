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
#include <algorithm>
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

using benchbridge::die;
using benchbridge::jsonString;
using Clock = std::chrono::steady_clock;

// The reply's "msg" is the bridge reply text, which the line carries either
// as a JSON object or as a string; both forms show these markers verbatim
// or escaped, so look for both.
bool hasDone(std::string_view line) {
  return line.find("\"done\":true") != std::string_view::npos ||
         line.find("\\\"done\\\":true") != std::string_view::npos;
}
bool isOk(std::string_view line) {
  return line.find("\"ok\":true") != std::string_view::npos ||
         line.find("\\\"ok\\\":true") != std::string_view::npos;
}
std::string listIdOf(std::string_view line) {
  for (std::string_view key : {std::string_view("\"listId\":\""), std::string_view("\\\"listId\\\":\\\"")}) {
    auto p = line.find(key);
    if (p == std::string_view::npos) continue;
    p += key.size();
    auto q = p;
    while (q < line.size() && line[q] != '"' && line[q] != '\\') ++q;
    return std::string(line.substr(p, q - p));
  }
  return {};
}
std::size_t countEntries(std::string_view line) {
  std::size_t n = 0;
  for (std::string_view key : {std::string_view("{\"name\":"), std::string_view("{\\\"name\\\":")}) {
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5, hold = 64;
  std::string folder;
  std::vector<std::string> bridgeArgs;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--hold" && i + 1 < argc) {
      hold = std::atoi(argv[++i]);
    } else if (a == "--") {
      for (++i; i < argc; ++i) bridgeArgs.emplace_back(argv[i]);
    } else {
      folder = a;
    }
  }
  if (folder.empty() || bridgeArgs.empty() || rounds < 1)
    die("usage: listing_client [--rounds N] [--hold N] FOLDER -- BRIDGE [ARGS...]");

  benchbridge::Bridge bridge(bridgeArgs, std::chrono::seconds(2));
  const std::string listReq = R"({"v":1,"cmd":"fs.list","args":{"path":)" + jsonString(folder) + "}}";
  std::vector<double> firsts, fulls;
  std::size_t entries = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    std::string reply = bridge.call(listReq);
    auto t1 = Clock::now();
    if (!isOk(reply)) die("fs.list failed: " + reply.substr(0, 300));
    std::size_t n = countEntries(reply);
    std::string id = listIdOf(reply);
    bool done = hasDone(reply);
    while (!done) {
      reply = bridge.call(R"({"v":1,"cmd":"fs.listMore","args":{"listId":")" + id + "\"}}");
      if (!isOk(reply)) die("fs.listMore failed: " + reply.substr(0, 300));
      n += countEntries(reply);
      done = hasDone(reply);
    }
    auto t2 = Clock::now();
    firsts.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    fulls.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    entries = n;
  }
  std::printf("entries %zu\nfirst_ms %.3f\nfull_ms %.3f\n", entries, median(firsts), median(fulls));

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
