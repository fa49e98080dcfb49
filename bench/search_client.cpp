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
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "search_client: %s\n", why.c_str());
  std::exit(1);
}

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
    for (int i = 0; i < 500; ++i) {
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

  void send(const std::string& request) {
    std::string line =
        "{\"id\":" + std::to_string(++seq_) + ",\"win\":1,\"msg\":" + jsonString(request) + "}\n";
    for (std::size_t off = 0; off < line.size();) {
      ssize_t n = write(to_, line.data() + off, line.size() - off);
      if (n < 0) die("write to the bridge");
      off += static_cast<std::size_t>(n);
    }
  }
  // Reads lines until one holds the marker; returns that line.
  std::string until(std::string_view marker) {
    for (;;) {
      std::string line = readLine();
      if (line.find(marker) != std::string::npos) return line;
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

}  // namespace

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
  Bridge bridge(cmd);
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
