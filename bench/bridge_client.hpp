#pragma once
// The benchmark clients' side of a vostrel-bridge: starts it as a child and
// talks its protocol, one JSON object a line, "{"id":N,"win":1,"msg":...}"
// out, replies and events back.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace benchbridge {

// The name a client's messages start with; each client defines it.
extern const char* const clientName;

// Reports and ends the process.
[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", clientName, why.c_str());
  std::exit(1);
}

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The upper middle of the figures; v is not empty.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A client's command line: its own arguments, then "--" and the bridge's
// command line. Ends the process with `usage` when no bridge is given.
struct CommandLine {
  std::vector<std::string> own;
  std::vector<std::string> bridge;
};
inline CommandLine splitCommandLine(int argc, char** argv, const std::string& usage) {
  CommandLine out;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) out.own.emplace_back(argv[i]);
  for (++i; i < argc; ++i) out.bridge.emplace_back(argv[i]);
  if (out.bridge.empty()) die(usage);
  return out;
}

// The request text of a command: {"v":1,"cmd":CMD,"args":ARGS}.
inline std::string request(std::string_view cmd, std::string_view args) {
  return "{\"v\":1,\"cmd\":\"" + std::string(cmd) + "\",\"args\":" + std::string(args) + "}";
}

// A JSON string literal (only the escapes a path or a marker can need).
inline std::string jsonString(std::string_view s) {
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

// A marker in a line (such as "ok":true) as the line may show it: verbatim
// where the reply text is carried as a JSON object, with its quotes escaped
// where it is carried as a string. Clients scan lines rather than parse
// them, so that the figures are the core's and the pipe's.
inline std::array<std::string, 2> markerForms(std::string_view marker) {
  const std::string quoted = jsonString(marker);
  return {std::string(marker), quoted.substr(1, quoted.size() - 2)};
}
inline bool hasMarker(std::string_view line, std::string_view marker) {
  for (const std::string& m : markerForms(marker))
    if (line.find(m) != std::string_view::npos) return true;
  return false;
}
inline bool isOk(std::string_view reply) { return hasMarker(reply, "\"ok\":true"); }

// The text of the first string field "key":"value" in a line, or "".
inline std::string stringField(std::string_view line, std::string_view key) {
  for (const std::string& k : markerForms("\"" + std::string(key) + "\":\"")) {
    auto p = line.find(k);
    if (p == std::string_view::npos) continue;
    p += k.size();
    auto q = p;
    while (q < line.size() && line[q] != '"' && line[q] != '\\') ++q;
    return std::string(line.substr(p, q - p));
  }
  return {};
}

class Bridge {
 public:
  // `grace`: how long the bridge may take to end once its input is closed
  // before it is killed.
  explicit Bridge(const std::vector<std::string>& argv,
                  std::chrono::milliseconds grace = std::chrono::seconds(5))
      : grace_(grace) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
    // A listing page is about 600 KB: with the default 64 KB pipe the
    // figures would mostly count the ping-pong between writer and reader.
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
    const auto step = std::chrono::milliseconds(10);
    for (auto waited = std::chrono::milliseconds(0); waited < grace_; waited += step) {
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        close(from_);
        return;
      }
      std::this_thread::sleep_for(step);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &st, 0);
    close(from_);
  }
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  pid_t pid() const { return pid_; }

  // Sends one request; returns the id it went with.
  long send(const std::string& request) {
    const long id = ++seq_;
    std::string line =
        "{\"id\":" + std::to_string(id) + ",\"win\":1,\"msg\":" + jsonString(request) + "}\n";
    for (std::size_t off = 0; off < line.size();) {
      ssize_t n = write(to_, line.data() + off, line.size() - off);
      if (n < 0) die("write to the bridge");
      off += static_cast<std::size_t>(n);
    }
    return id;
  }
  // Reads lines until one holds the marker; returns that line.
  std::string until(std::string_view marker) {
    for (;;) {
      std::string line = readLine();
      if (line.find(marker) != std::string::npos) return line;
    }
  }
  // Sends one request and returns its reply line (events are skipped).
  std::string call(const std::string& request) {
    const std::string want = "{\"id\":" + std::to_string(send(request)) + ",";
    for (;;) {
      std::string reply = readLine();
      if (reply.starts_with(want)) return reply;
    }
  }
  // Waits for the core's answer to a first request, so that a client's
  // figures leave the bridge's start-up out.
  void ready() { call(request("fs.volumes", "{}")); }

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

  const std::chrono::milliseconds grace_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  long seq_ = 0;
  std::string buf_;
  std::size_t scanned_ = 0;
};

}  // namespace benchbridge
