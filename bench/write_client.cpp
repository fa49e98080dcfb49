// Drives a vostrel-bridge through one write job the way the page does and
// times it: a permanent delete ("ops.deletePrepare", then "ops.deleteCommit"
// with its token, until the job's "job.done"), or a copy or move
// ("ops.transfer" until "job.done"). Each item is named with the identity
// the page would have listed for it. One job per run: the bridge's start-up
// is not counted (its first reply proves the core is up), so a script can
// run the baseline between two runs of this on a fresh tree.
//
//   write_client delete PATH... -- BRIDGE [ARGS...]
//   write_client copy|move DEST_DIR PATH... -- BRIDGE [ARGS...]
//
// Prints "key value" lines: ms (request sent to job.done), cpu_ms (the
// bridge's CPU time, user and system, over the same span), for a delete
// also prepare_ms and commit_ms (until each reply), queued_ms (until the
// job's first event), state (the job's end state) and counts (its counts
// object). A job that does not end "done" is an error: its job.done line is
// shown and the client exits 1.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_client.hpp"

namespace benchbridge {
const char* const clientName = "write_client";
}

namespace {

using benchbridge::Clock;
using benchbridge::die;
using benchbridge::hasMarker;
using benchbridge::isOk;
using benchbridge::jsonString;
using benchbridge::msSince;
using benchbridge::request;
using benchbridge::stringField;

// CPU time the process has used so far, all its threads, in ms (clock
// ticks: 10 ms steps).
double cpuMs(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i <= 13; ++i) rest >> skip;
  long long utime = 0, stime = 0;
  rest >> utime >> stime;
  return double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// The item's reference as the listing gives it: its path and "dev:ino".
std::string refOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) die("lstat " + path);
  return "{\"path\":" + jsonString(path) + ",\"id\":\"" + std::to_string(st.st_dev) + ":" +
         std::to_string(st.st_ino) + "\"}";
}

// The object that follows "key": in a line (braces counted), or "".
std::string object(std::string_view line, std::string_view key) {
  const std::string k = "\"" + std::string(key) + "\":{";
  auto p = line.find(k);
  if (p == std::string_view::npos) return {};
  p += k.size() - 1;
  int depth = 0;
  for (auto q = p; q < line.size(); ++q) {
    if (line[q] == '{') ++depth;
    if (line[q] == '}' && --depth == 0) return std::string(line.substr(p, q - p + 1));
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: write_client delete PATH... -- BRIDGE [ARGS...]\n"
      "       write_client copy|move DEST_DIR PATH... -- BRIDGE [ARGS...]";
  const benchbridge::CommandLine cmdline = benchbridge::splitCommandLine(argc, argv, usage);
  const std::vector<std::string>& args = cmdline.own;
  if (args.size() < 2) die(usage);
  const std::string kind = args[0];
  const bool del = kind == "delete";
  if (!del && kind != "copy" && kind != "move") die(usage);
  if (!del && args.size() < 3) die(usage);
  std::vector<std::string> paths(args.begin() + (del ? 1 : 2), args.end());

  std::string refs = "[";
  for (const auto& p : paths) refs += (refs.size() > 1 ? "," : "") + refOf(p);
  refs += "]";

  // A job over a large tree may need a while to wind down after job.done.
  benchbridge::Bridge bridge(cmdline.bridge, std::chrono::seconds(60));
  bridge.ready();

  const double cpu0 = cpuMs(bridge.pid());
  const auto t0 = Clock::now();
  double prepareMs = 0, commitMs = 0;
  std::string reply;
  if (del) {
    reply = bridge.call(request("ops.deletePrepare", "{\"sources\":" + refs + "}"));
    prepareMs = msSince(t0);
    if (!isOk(reply)) die("ops.deletePrepare failed: " + reply.substr(0, 400));
    const std::string token = stringField(reply, "token");
    if (token.empty()) die("no token in: " + reply.substr(0, 400));
    reply = bridge.call(request("ops.deleteCommit", "{\"token\":\"" + token + "\"}"));
    commitMs = msSince(t0);
    if (!isOk(reply)) die("ops.deleteCommit failed: " + reply.substr(0, 400));
  } else {
    reply = bridge.call(request("ops.transfer", "{\"mode\":\"" + kind + "\",\"sources\":" + refs +
                                                    ",\"destDir\":" + jsonString(args[1]) + "}"));
    if (!isOk(reply)) die("ops.transfer failed: " + reply.substr(0, 400));
  }
  const std::string jobId = stringField(reply, "jobId");
  if (jobId.empty()) die("no job id in: " + reply.substr(0, 400));
  const std::string mine = "\"jobId\":\"" + jobId + "\"";
  std::string done;
  double firstEventMs = -1;
  for (;;) {
    std::string line = bridge.until("\"ev\":\"job.");
    if (!hasMarker(line, mine)) continue;
    if (firstEventMs < 0) firstEventMs = msSince(t0);
    if (line.find("\"ev\":\"job.conflict\"") != std::string::npos)
      die("the job asks a question (the destination is not empty): " + line.substr(0, 400));
    if (line.find("\"ev\":\"job.done\"") != std::string::npos) {
      done = std::move(line);
      break;
    }
  }
  const double ms = msSince(t0);
  const double cpu = cpuMs(bridge.pid()) - cpu0;
  const std::string state = stringField(done, "state");
  std::printf("ms %.3f\ncpu_ms %.0f\n", ms, cpu);
  if (del) std::printf("prepare_ms %.3f\ncommit_ms %.3f\n", prepareMs, commitMs);
  std::printf("queued_ms %.3f\nstate %s\ncounts %s\n", firstEventMs, state.c_str(),
              object(done, "counts").c_str());
  if (state != "done") {
    std::fprintf(stderr, "write_client: the job ended %s: %s\n", state.c_str(),
                 done.substr(0, 2000).c_str());
    return 1;
  }
  return 0;
}
