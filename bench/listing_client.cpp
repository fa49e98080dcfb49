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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "listing_client: %s\n", why.c_str());
  std::exit(1);
}

// A JSON string literal for a path (only the escapes a path can need).
std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

class Bridge {
 public:
  explicit Bridge(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
    // A page is about 600 KB: with the default 64 KB pipe the figures would
    // mostly count the ping-pong between writer and reader.
    fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    pid_ = fork();
    if (pid_ < 0) die("fork");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      std::perror(args[0]);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Bridge() {
    close(to_);
    int st = 0;
    // The bridge ends at the end of its input; give it a moment, then insist.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        close(from_);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &st, 0);
    close(from_);
  }
  pid_t pid() const { return pid_; }

  // Sends one request and returns its reply line (events are skipped).
  std::string call(const std::string& request) {
    const long id = ++seq_;
    std::string line = "{\"id\":" + std::to_string(id) + ",\"win\":1,\"msg\":" + jsonString(request) + "}\n";
    for (std::size_t off = 0; off < line.size();) {
      ssize_t n = write(to_, line.data() + off, line.size() - off);
      if (n < 0) die("write to the bridge");
      off += static_cast<std::size_t>(n);
    }
    const std::string want = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::string reply = readLine();
      if (reply.starts_with(want)) return reply;
    }
  }

 private:
  std::string readLine() {
    for (;;) {
      auto nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buf_.size();
      char chunk[1 << 16];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) die("the bridge ended");
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  long seq_ = 0;
  std::string buf_;
  std::size_t scanned_ = 0;
};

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

  Bridge bridge(bridgeArgs);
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
