/*
 * Runs the core without a screen, driven by newline-delimited JSON. HeadlessHost::run reads the
 * input descriptor, and handleLine checks each line and routes it: "msg" and "get" lines go to the
 * worker pool through submit and answer, while "host", "faults" and "resume" lines are answered at
 * once on the reading thread. HeadlessWindow stands in for each native window; it keeps its look
 * under its own mutex and records every operation into the host's log under opsMu_. Replies,
 * events and pause notices all leave through writeLine, one whole line at a time. A quit stores
 * its code once in quitCode_ and writes to the wake pipe so the blocking poll returns.
 */
#include "tools/headless_host.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/bridge.hpp"
#include "core/faults.hpp"
#include "core/json/writer.hpp"
#include "core/scheme.hpp"
#include "core/text.hpp"
#include "core/windows.hpp"

namespace vl {

namespace {

// Long enough for the largest request the bridge accepts (16 MiB) even when
// every byte of it is escaped inside "msg".
constexpr std::size_t kMaxLine = 128u << 20;

// idText is inserted unquoted, so it must already be JSON text, such as "null" or a serialized id:
// errorLine("7", "x") gives {"id":7,"error":"x"}.
std::string errorLine(std::string_view idText, std::string_view message) {
  std::string s = R"({"id":)";
  s += idText;
  s += R"(,"error":)";
  json::writeString(s, message);
  s += '}';
  return s;
}

// The answer's members after "id" and its closing brace.
std::string schemeAnswerText(const SchemeResponse& r) {
  // The caller puts {"id":N, in front. The body goes out as base64 because it may hold any bytes.
  std::string s = fmt::format(R"("status":{},"type":)", r.status);
  json::writeString(s, r.contentType);
  s += R"(,"headers":{)";
  bool first = true;
  for (const auto& [k, v] : schemeHeaders(r)) {
    if (!first) s += ',';
    first = false;
    json::writeString(s, k);
    s += ':';
    json::writeString(s, v);
  }
  s += R"(},"body64":")";
  s += base64Encode(r.body);
  s += "\"}";
  return s;
}

}  // namespace

std::string base64Encode(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of three bytes, rounded up, becomes four characters: 5 bytes reserve (7/3)*4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Runs only while a whole group of three remains; written as i + 2 < size, it cannot underflow
  // on empty input.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 |
                 uint8_t(in[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A tail of one or two bytes is padded. For "M", v = 0x4D0000 gives "TQ" and then "==".
  if (i < in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    // The third character is real only when two bytes remained; otherwise it is padding.
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// One window without a screen: it keeps the state the core may ask about,
// records every operation, and plays the native side's part where an
// operation has consequences (a closed window leaves the registry, a
// termination goes through the quit protocol).
class HeadlessWindow : public WindowOps {
 public:
  // attach builds the first window with id 0 and fixes the id with setId once the registry has
  // assigned one.
  HeadlessWindow(HeadlessHost* host, uint64_t id, std::string appearance, int w, int h)
      : host_(host), id_(id), appearance_(std::move(appearance)), w_(w), h_(h) {}

  void setId(uint64_t id) {
    std::lock_guard lk(mu_);
    id_ = id;
  }
  // run uses this to apply the window options to the first window, which attach created before
  // those options were known.
  void setLook(int w, int h, std::string appearance) {
    std::lock_guard lk(mu_);
    w_ = w;
    h_ = h;
    appearance_ = std::move(appearance);
  }

  std::string Appearance() override {
    std::lock_guard lk(mu_);
    return appearance_;
  }
  // The call is recorded with its body, the timeout is ignored, and the result is always an error.
  std::expected<std::string, std::string> CallJS(const std::string& body,
                                                 std::chrono::milliseconds) override {
    rec("CallJS " + quote(body));
    return std::unexpected("헤드리스 호스트에는 페이지가 없다");
  }
  void Close() override {
    rec("Close");
    uint64_t me = id();
    {
      // Like a desktop, nothing has the focus until another window takes it.
      std::lock_guard lk(host_->opsMu_);
      // Focus is cleared only if this window held it; another focused window keeps it.
      if (host_->focused_ == me) host_->focused_ = 0;
    }
    // The native window is gone at once; the reply of the command that
    // closed it therefore comes after the registry has forgotten it.
    nativeWindowEvent(*host_->app_, me, WindowClosedReport{});
  }
  void Drag() override { rec("Drag"); }
  void EvalJS(const std::string& script) override { rec("EvalJS " + quote(script)); }
  // The frame always sits at the origin and has the current size.
  WindowFrame Frame() override {
    std::lock_guard lk(mu_);
    return WindowFrame{0, 0, static_cast<double>(w_), static_cast<double>(h_)};
  }
  bool IsFocused() override {
    uint64_t me = id();
    std::lock_guard lk(host_->opsMu_);
    return host_->focused_ == me;
  }
  bool IsMaximized() override {
    std::lock_guard lk(mu_);
    return maximized_;
  }
  void Minimize() override { rec("Minimize"); }
  // Clears the host's pending-termination flag, so a later Terminate asks the page again.
  void ReplyTerminate(bool proceed) override {
    rec(proceed ? "ReplyTerminate true" : "ReplyTerminate false");
    host_->replyTerminate(proceed);
  }
  void SetAppearance(const std::string& setting) override {
    // Recorded before the lock is taken: rec calls id(), which locks the same non-recursive mu_.
    rec("SetAppearance " + quote(setting));
    std::lock_guard lk(mu_);
    // Any setting other than "dark" becomes "light", so "system" gives "light".
    appearance_ = setting == "dark" ? "dark" : "light";
  }
  void SetSize(int w, int h) override {
    rec(fmt::format("SetSize {} {}", w, h));
    std::lock_guard lk(mu_);
    w_ = w;
    h_ = h;
  }
  void SetTitle(const std::string& title) override { rec("SetTitle " + quote(title)); }
  bool ToggleMaximize() override {
    bool now;
    {
      std::lock_guard lk(mu_);
      // The flip and the read happen under one lock. The record comes after the lock is released,
      // because rec locks mu_ again through id().
      now = maximized_ = !maximized_;
    }
    rec(now ? "ToggleMaximize true" : "ToggleMaximize false");
    return now;
  }
  // No rec here: HeadlessHost::terminate records the operation itself.
  void Terminate() override { host_->terminate(id()); }
  void Exit(int code) override {
    rec(fmt::format("Exit {}", code));
    // Only the first code reaches the exit; later calls to requestQuit are ignored.
    host_->requestQuit(code);
  }

 private:
  uint64_t id() {
    std::lock_guard lk(mu_);
    return id_;
  }
  // mu_ is released before record takes opsMu_, so the two locks are never held together here.
  void rec(std::string op) { host_->record(id(), std::move(op)); }

  HeadlessHost* host_;
  std::mutex mu_;
  uint64_t id_;
  std::string appearance_;
  int w_, h_;
  bool maximized_ = false;
};

class HeadlessHost::Factory : public WindowFactory {
 public:
  explicit Factory(HeadlessHost* host) : host_(host) {}
  std::expected<std::shared_ptr<WindowOps>, std::string> Open(uint64_t id,
                                                              uint64_t sourceId) override {
    // The record is written before opsMu_ is locked, because record takes that mutex itself; the
    // entry looks like "2 Open 1" for window 2 opened from window 1.
    host_->record(id, fmt::format("Open {}", sourceId));
    std::lock_guard lk(host_->opsMu_);
    // A new window copies the host's current size and appearance, which run sets from the options.
    return std::make_shared<HeadlessWindow>(host_, id, host_->appearance_, host_->width_,
                                            host_->height_);
  }

 private:
  HeadlessHost* host_;
};

HeadlessHost::HeadlessHost(int inFd, int outFd, Dispatch dispatch)
    : HeadlessHost(inFd, outFd, std::move(dispatch), Options{}) {}

HeadlessHost::HeadlessHost(int inFd, int outFd, Dispatch dispatch, Options options)
    : in_(inFd),
      out_(outFd),
      dispatch_(std::move(dispatch)),
      options_(options),
      requests_(options.workers, options.queue) {
  // The pipe is non-blocking. If it cannot be made, both ends stay -1: run then polls only the
  // input, and a quit is noticed only when the next input or end of input arrives.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    fmt::print(stderr, "[vostrel] bridge: pipe: {}\n", errnoText(errno));
    wake_[0] = wake_[1] = -1;
  }
}

HeadlessHost::~HeadlessHost() {
  // Only the wake pipe is closed; the input and output descriptors stay open.
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void HeadlessHost::attach(App& app) {
  app_ = &app;
  std::shared_ptr<HeadlessWindow> first;
  {
    std::lock_guard lk(opsMu_);
    first = std::make_shared<HeadlessWindow>(this, 0, appearance_, width_, height_);
  }
  // The id comes from the registry, so the window is created first and renamed after registration.
  uint64_t id = registerWindow(app, app.StartLoc, first);
  first->setId(id);
  {
    std::lock_guard lk(opsMu_);
    first_ = first;
    // Like a desktop's first window, the primary window starts with the focus.
    focused_ = id;
  }
  app.Windows = std::make_shared<Factory>(this);
  app.EmitWin = [this, &app](uint64_t win, const std::string& ev) {
    // Events for a window that has already left the registry are dropped, so no event line follows
    // its close.
    if (windowOpen(app, win)) writeEvent(win, ev);
  };
}

int HeadlessHost::run(App& app, const WindowOptions& opts) {
  app_ = &app;
  std::string look = opts.appearance == "dark" ? "dark" : "light";
  std::shared_ptr<HeadlessWindow> first;
  {
    std::lock_guard lk(opsMu_);
    width_ = opts.width;
    height_ = opts.height;
    appearance_ = look;
    first = first_;
  }
  if (first) first->setLook(opts.width, opts.height, look);

  int code = 0;
  std::string pending;
  bool skipping = false;  // inside a line that was too long
  std::vector<char> buf(1 << 16);
  for (;;) {
    pollfd fds[2] = {{in_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // An infinite timeout blocks until input or a wake byte. Only the input is polled when the
    // pipe is missing.
    if (::poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      fmt::print(stderr, "[vostrel] bridge: poll: {}\n", errnoText(errno));
      code = 1;
      break;
    }
    // The wake pipe is checked before the input, so a quit wins even when input is ready.
    if (wake_[0] >= 0 && fds[1].revents != 0) break;  // the application quits
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(in_, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fmt::print(stderr, "[vostrel] bridge: 입력 읽기: {}\n", errnoText(errno));
      code = 1;
      break;
    }
    if (n == 0) {
      // At end of input, a last line without a newline is still served, unless it was an overlong
      // line being skipped or a quit is under way.
      if (!skipping && !pending.empty() && !quitting()) handleLine(pending);
      break;
    }
    // Bytes already held contain no newline, so the search starts at the new data. With "abc" held
    // and "d\nef" read, the search starts at 3, serves "abcd" and keeps "ef".
    std::size_t scanFrom = pending.size();
    pending.append(buf.data(), static_cast<std::size_t>(n));
    std::size_t lineStart = 0;
    for (std::size_t nl; (nl = pending.find('\n', scanFrom)) != std::string::npos;
         scanFrom = nl + 1) {
      if (quitting()) break;  // the lines after a quit are never served
      if (!skipping) handleLine(std::string_view(pending).substr(lineStart, nl - lineStart));
      // A newline ends any overlong line being skipped, so the next line is served normally.
      skipping = false;
      lineStart = nl + 1;
    }
    if (quitting()) break;
    // Served lines are dropped; only the unfinished tail stays.
    pending.erase(0, lineStart);
    // An unfinished line beyond kMaxLine is answered once with a null id, since its id cannot be
    // known, and its bytes are discarded up to the next newline.
    if (pending.size() > kMaxLine) {
      if (!skipping)
        writeLine(errorLine("null", fmt::format("줄이 너무 길다({}바이트 넘음)", kMaxLine)));
      skipping = true;
      pending.clear();
    }
  }

  // At the end of input every request read is answered; at a quit the
  // requests still running are cancelled instead.
  if (!quitting()) requests_.waitIdle();
  {
    std::lock_guard lk(opsMu_);
    // A quit code overrides the 0 or 1 the read loop reached.
    if (quitCode_) code = *quitCode_;
  }
  return endRun(app, &requests_, code, options_.endLimit);
}

std::vector<std::string> HeadlessHost::opsLog() {
  std::lock_guard lk(opsMu_);
  return ops_;
}

void HeadlessHost::record(uint64_t win, std::string op) {
  std::lock_guard lk(opsMu_);
  ops_.push_back(fmt::format("{} {}", win, op));
}

bool HeadlessHost::quitting() {
  std::lock_guard lk(opsMu_);
  return quitCode_.has_value();
}

void HeadlessHost::requestQuit(int code) {
  {
    std::lock_guard lk(opsMu_);
    // The first code wins; later requests neither change it nor wake the loop again.
    if (quitCode_) return;
    quitCode_ = code;
  }
  if (wake_[1] >= 0) {
    char c = 'q';
    // The write is retried only on EINTR. On a full non-blocking pipe it fails at once, but a full
    // pipe already wakes poll.
    while (::write(wake_[1], &c, 1) < 0 && errno == EINTR) {
    }
  }
}

// The application is asked to terminate: the quit protocol decides now, or
// later through ReplyTerminate once the page has answered.
void HeadlessHost::terminate(uint64_t win) {
  // The request is recorded even when a question is already pending.
  record(win, "Terminate");
  {
    std::lock_guard lk(opsMu_);
    if (terminating_) return;  // the question is already out
    terminating_ = true;
  }
  // If the core agrees now, the application quits with 0; otherwise the answer comes later through
  // ReplyTerminate.
  if (shouldTerminate(*app_)) requestQuit(0);
}

void HeadlessHost::replyTerminate(bool proceed) {
  {
    std::lock_guard lk(opsMu_);
    terminating_ = false;
  }
  // A refusal leaves the application running and lets a later terminate ask again.
  if (proceed) requestQuit(0);
}

void HeadlessHost::handleLine(std::string_view line) {
  line = trimSpace(line);
  if (line.empty()) return;
  boost::system::error_code ec;
  jsn::value v = jsn::parse(line, ec);
  if (ec) {
    // Until the id is read, errors carry a null id.
    writeLine(errorLine("null", "JSON 이 아니다: " + ec.message()));
    return;
  }
  if (!v.is_object()) {
    writeLine(errorLine("null", "줄은 객체여야 한다"));
    return;
  }
  const jsn::object& o = v.get_object();
  const jsn::value* id = o.if_contains("id");
  if (!id) {
    writeLine(errorLine("null", "id 가 없다"));
    return;
  }
  if (!id->is_int64() && !id->is_uint64() && !id->is_string()) {
    writeLine(errorLine("null", "id 는 정수나 문자열이어야 한다"));
    return;
  }
  // The id keeps its JSON form, so a string id stays quoted in every answer: "a" goes out as "a"
  // with its quotes.
  std::string idText = json::toText(*id);

  // Fault control is handled inline, in input order, before the kinds are checked.
  if (o.contains("faults") || o.contains("resume")) {
    writeLine(R"({"id":)" + idText + "," + faultsAction(o));
    return;
  }

  // Exactly one kind key, and only the keys that kind knows.
  struct KindSpec {
    std::string_view key;
    std::string_view extra[2];
  };
  // Each kind allows one extra key: "win" for msg and host, "method" for get. The second slot is
  // empty.
  static constexpr KindSpec kKinds[] = {
      {"msg", {"win", {}}}, {"get", {"method", {}}}, {"host", {"win", {}}}};
  const KindSpec* kind = nullptr;
  for (const auto& k : kKinds) {
    if (!o.contains(k.key)) continue;
    if (kind) {
      writeLine(errorLine(idText, fmt::format("줄 종류가 둘이다: {} 와 {}", kind->key, k.key)));
      return;
    }
    kind = &k;
  }
  if (!kind) {
    writeLine(errorLine(idText, "알 수 없는 줄 종류: msg·get·host 중 하나가 있어야 한다"));
    return;
  }
  // Keys of another kind are rejected too: {"id":1,"msg":"x","method":"GET"} fails because method
  // belongs to get.
  for (const auto& kv : o) {
    std::string_view k(kv.key().data(), kv.key().size());
    bool known = k == "id" || k == kind->key;
    for (auto x : kind->extra) known = known || (!x.empty() && k == x);
    if (!known) {
      writeLine(errorLine(idText, "알 수 없는 필드 " + quote(k)));
      return;
    }
  }
  auto str = [&](std::string_view key) -> std::optional<std::string_view> {
    const jsn::value* x = o.if_contains(key);
    if (!x || !x->is_string()) return std::nullopt;
    return std::string_view(x->get_string().data(), x->get_string().size());
  };
  auto text = str(kind->key);
  if (!text) {
    writeLine(errorLine(idText, fmt::format("{} 은 문자열이어야 한다", kind->key)));
    return;
  }

  // Without "win", the line targets window 1. Negative or non-integer values are refused, so -1
  // fails.
  uint64_t win = 1;
  if (const jsn::value* w = o.if_contains("win")) {
    if (w->is_uint64()) {
      win = w->get_uint64();
    } else if (w->is_int64() && w->get_int64() >= 0) {
      win = static_cast<uint64_t>(w->get_int64());
    } else {
      writeLine(errorLine(idText, "win 은 0 이상의 정수여야 한다"));
      return;
    }
  }

  if (kind->key == "msg") {
    // reply is inserted unquoted, so the dispatch result must already be JSON text.
    auto replyLine = [idText](const std::string& reply) {
      std::string line;
      line.reserve(reply.size() + idText.size() + 20);
      line = R"({"id":)";
      line += idText;
      line += R"(,"reply":)";
      line += reply;
      line += '}';
      return line;
    };
    submit(
        idText,
        [this, win, msg = std::string(*text), replyLine](std::stop_token worker) {
          // A dispatch given by a test replaces serveRequest, and that dispatch does not get the
          // worker's stop token.
          if (dispatch_) return replyLine(dispatch_(*app_, win, msg));
          return replyLine(serveRequest(*app_, win, msg, worker));
        },
        [replyLine] { return replyLine(replyBusy()); });
  } else if (kind->key == "get") {
    std::string method = "GET";
    // method defaults to GET; if present, it must be a string.
    if (o.contains("method")) {
      auto m = str("method");
      if (!m) {
        writeLine(errorLine(idText, "method 는 문자열이어야 한다"));
        return;
      }
      method = *m;
    }
    submit(
        idText,
        [this, idText, method = std::move(method), url = std::string(*text)](std::stop_token) {
          return R"({"id":)" + idText + "," + schemeAnswer(method, url);
        },
        [idText] { return R"({"id":)" + idText + "," + schemeAnswerText(schemeBusy()); });
  } else {
    // Host actions run in input order, before the next line is read.
    writeLine(R"({"id":)" + idText + "," + hostAction(*text, win));
  }
}

std::string HeadlessHost::schemeAnswer(std::string_view method, std::string_view url) {
  return schemeAnswerText(serveScheme(*app_, method, url));
}


// The answer's members after "id" and its closing brace. These stand for
// what a person does to the native windows: focus one, close one with its
// close button, open one from the menu, quit the application.
std::string HeadlessHost::hostAction(std::string_view action, uint64_t win) {
  App& app = *app_;
  auto fail = [](std::string_view m) {
    std::string s = R"("error":)";
    json::writeString(s, m);
    return s + "}";
  };
  static constexpr std::string_view kOk = R"("ok":true})";
  // Lists the operation log under the "ops" member.
  if (action == "ops") {
    std::string s = R"("ops":[)";
    bool first = true;
    for (const auto& op : opsLog()) {
      if (!first) s += ',';
      first = false;
      json::writeString(s, op);
    }
    return s + "]}";
  }
  if (action == "focus") {
    if (!windowOpen(app, win)) return fail(fmt::format("창 {} 이 없다", win));
    uint64_t before;
    {
      std::lock_guard lk(opsMu_);
      before = focused_;
      focused_ = win;
    }
    // Refocusing the focused window sends no events. tell skips id 0, meaning no window had the
    // focus, and windows whose operations are gone.
    if (before != win) {
      // Each window whose focus changed tells its page, as a desktop does.
      auto tell = [&](uint64_t id, bool focused) {
        auto ops = winOps(app, id);
        if (id == 0 || !ops) return;
        nativeWindowEvent(app, id, WinStateEvent{ops->IsMaximized(), focused});
      };
      tell(before, false);
      tell(win, true);
    }
    return std::string(kOk);
  }
  if (action == "open") {
    // The new window opens at vl:home, with win passed as its source window.
    auto id = openWindow(app, win, "vl:home");
    if (!id) return fail(id.error().text());
    return fmt::format(R"("winId":{}}})", *id);
  }
  if (action == "close") {
    if (!windowOpen(app, win)) return fail(fmt::format("창 {} 이 없다", win));
    if (auto r = closeWindow(app, win); !r) return fail(r.error().text());
    return std::string(kOk);
  }
  if (action == "quit") {
    // Goes through terminate, so a quit while a question is pending still answers ok but does not
    // ask again.
    terminate(frontWindow(app));
    return std::string(kOk);
  }
  return fail("알 수 없는 호스트 동작 " + quote(action));
}

// The answer's members after "id" and its closing brace. The test harness
// fills the fault set whole ("faults") or lets go the items its pause holds
// ("resume"); each held item is announced by a "paused" line first.
std::string HeadlessHost::faultsAction(const jsn::object& line) {
  auto fail = [](std::string_view m) {
    std::string s = R"("error":)";
    json::writeString(s, m);
    return s + "}";
  };
  bool isFaults = line.contains("faults");
  std::string_view kind = isFaults ? "faults" : "resume";
  // The line must have exactly two members: id and the one action key.
  if (line.size() != 2 || (isFaults && line.contains("resume")))
    return fail(fmt::format("{} 줄에는 id 와 {} 만 있어야 한다", kind, kind));
  auto faults = faultsOf(*app_);
  if (!isFaults) {
    const jsn::value& r = line.at("resume");
    if (!r.is_bool() || !r.get_bool()) return fail("resume 은 true 여야 한다");
    // Fails when nothing is held by a pause.
    if (!faults->resume()) return fail("멈춘 항목이 없다");
    return R"("ok":true})";
  }
  auto parsed = parseFaults(line.at("faults"));
  if (!parsed) return fail(parsed.error());
  // The pause callback is installed before the new set takes effect, so items the new set pauses
  // are announced. Those notices carry no id.
  faults->setOnPause([this](std::string_view job, std::string_view name) {
    std::string s = R"({"paused":{"job":)";
    json::writeString(s, job);
    s += R"(,"name":)";
    json::writeString(s, name);
    writeLine(s + "}}");
  });
  faults->replace(std::move(*parsed));
  return R"("ok":true})";
}

// Every line with an id gets exactly one answer, even when producing it
// fails unexpectedly.
void HeadlessHost::answer(const std::string& idText, const std::function<std::string()>& make) {
  std::string line;
  // make may run on a worker or on the reading thread; either way its failure still becomes one
  // error line with the same id.
  try {
    line = make();
  } catch (const std::exception& e) {
    line = errorLine(idText, fmt::format("처리 중 예외: {}", e.what()));
  } catch (...) {
    line = errorLine(idText, "처리 중 예외");
  }
  writeLine(std::move(line));
}

void HeadlessHost::submit(const std::string& idText,
                          std::function<std::string(std::stop_token)> make,
                          std::function<std::string()> busy) {
  // idText is copied into the task because the task outlives the line it came from. trySubmit
  // returns false when every worker is busy and the queue is full.
  bool queued = requests_.trySubmit([this, idText, make = std::move(make)](std::stop_token st) {
    answer(idText, [&] { return make(st); });
  });
  // The busy answer is written at once on the reading thread.
  if (!queued) answer(idText, busy);
}

void HeadlessHost::writeEvent(uint64_t win, const std::string& eventText) {
  // The doubled braces are fmt's escape for literal braces. eventText is inserted as JSON as it
  // stands: {"win":2,"event":...}.
  std::string line = fmt::format(R"({{"win":{},"event":)", win);
  line += eventText;
  line += '}';
  writeLine(std::move(line));
}

void HeadlessHost::writeLine(std::string line) {
  // Valid JSON holds line breaks only as white space between tokens (inside
  // strings they are escaped), so a space keeps the text and the one-line
  // framing intact.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  std::lock_guard lk(outMu_);
  // After one failed write, every later line is dropped without a message.
  if (outBroken_) return;
  std::string_view rest(line);
  // Repeats until the whole line is written, since write may accept only part of it.
  while (!rest.empty()) {
    ssize_t n = ::write(out_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fmt::print(stderr, "[vostrel] bridge: 출력 쓰기: {}\n", errnoText(errno));
      outBroken_ = true;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vl
