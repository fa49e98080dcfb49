#pragma once
// The headless window host of vostrel-bridge: the core in test mode without
// any window, driven by newline-delimited JSON on a pair of descriptors.
// The line protocol is described in README.md ("vostrel-bridge protocol").
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "core/host.hpp"
#include "core/windows.hpp"
#include "core/workers.hpp"

namespace vl {

class HeadlessWindow;

// Standard base64 with padding (the bodies of scheme answers).
std::string base64Encode(std::string_view bytes);

class HeadlessHost : public WindowHost {
 public:
  // The bridge entry a request is handed to; tests put their own in place
  // of DispatchFrom.
  using Dispatch = std::function<std::string(App&, uint64_t win, std::string_view request)>;

  struct Options {
    // The request workers: a fixed number of threads and the requests that
    // may wait for one; a request beyond that is answered E_BUSY at once.
    std::size_t workers = 16;
    std::size_t queue = 1024;
    // How long the end of the run may take before the process ends without
    // destroying the App.
    std::chrono::milliseconds endLimit = kEndLimit;
  };

  // Reads lines from inFd and writes lines to outFd; neither is closed.
  explicit HeadlessHost(int inFd = 0, int outFd = 1, Dispatch dispatch = {});
  HeadlessHost(int inFd, int outFd, Dispatch dispatch, Options options);
  ~HeadlessHost() override;
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // Registers window 1 (the primary window, at the App's start location),
  // the factory of further windows and the event sinks.
  void attach(App& app) override;
  // Serves lines until the end of input or until the application quits,
  // ends the run (endRun: at the end of input after the requests still
  // running, at a quit with their stop tokens raised) and returns the exit
  // code: 0, a code given to WindowOps::Exit, or 1 when the input could not
  // be read. When something still runs at the deadline, the process ends
  // there with that code.
  int run(App& app, const WindowOptions& opts) override;

  // The window operations performed so far, one text each, in order
  // ("1 SetTitle \"제목\"").
  std::vector<std::string> opsLog();

 private:
  friend class HeadlessWindow;
  class Factory;

  void handleLine(std::string_view line);
  // Queues a line's work; a line that finds no place is answered `busy`.
  void submit(const std::string& idText, std::function<std::string(std::stop_token)> make,
              std::function<std::string()> busy);
  void answer(const std::string& idText, const std::function<std::string()>& make);
  void writeLine(std::string line);
  void writeEvent(uint64_t win, const std::string& eventText);
  void record(uint64_t win, std::string op);
  std::string hostAction(std::string_view action, uint64_t win);
  std::string faultsAction(const boost::json::object& line);
  std::string schemeAnswer(std::string_view method, std::string_view url);
  // The application ends: run stops reading and returns `code` (the first
  // request wins).
  void requestQuit(int code);
  bool quitting();
  void terminate(uint64_t win);
  void replyTerminate(bool proceed);

  int in_;
  int out_;
  int wake_[2] = {-1, -1};  // written to end the read loop early
  Dispatch dispatch_;
  App* app_ = nullptr;

  std::mutex outMu_;  // one whole line at a time
  bool outBroken_ = false;

  std::mutex opsMu_;
  std::vector<std::string> ops_;
  int width_ = 1024, height_ = 768;
  std::string appearance_ = "light";
  std::shared_ptr<HeadlessWindow> first_;
  uint64_t focused_ = 0;  // the window that reports keyboard focus
  bool terminating_ = false;  // a termination waits for ReplyTerminate
  std::optional<int> quitCode_;

  Options options_;
  WorkerPool requests_;
};

}  // namespace vl
