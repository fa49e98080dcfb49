#include "core/app.hpp"

#include <fmt/core.h>

#include "core/windows.hpp"

namespace vl {

namespace {
struct IdleJobs : JobRunner {
  int Busy() override { return 0; }
  bool CancelAllAndWait(std::chrono::milliseconds) override { return true; }
};

std::vector<StartHook>& hookSlots() {
  static std::vector<StartHook> hooks(static_cast<std::size_t>(HookSlot::count));
  return hooks;
}

std::mutex startMu;
}  // namespace

JobRunner& idleJobs() {
  static IdleJobs idle;
  return idle;
}

void setStartHook(HookSlot slot, StartHook hook) {
  hookSlots()[static_cast<std::size_t>(slot)] = std::move(hook);
}
const std::vector<StartHook>& startHooks() { return hookSlots(); }

App::App() : Version("0.1.2"), StartLoc("vl:home"), Jobs(&idleJobs()) {}
App::~App() = default;

std::optional<std::string> App::start() {
  std::lock_guard lk(startMu);
  if (!Emit) Emit = [](const std::string&) {};
  if (!Jobs) Jobs = &idleJobs();
  if (Version.empty()) Version = "0.1.2";
  if (StartLoc.empty()) StartLoc = "vl:home";
  for (const auto& hook : startHooks()) {
    if (!hook) continue;  // a unit not part of this build
    if (auto err = hook(*this)) {
      close();
      return "시작: " + *err;
    }
  }
  return std::nullopt;
}

void App::addCloser(std::function<void()> step) {
  std::lock_guard lk(mu);
  closers.push_back(std::move(step));
}

void App::close() {
  (Jobs ? *Jobs : idleJobs()).CancelAllAndWait(std::chrono::seconds(10));
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lk(mu);
    steps.swap(closers);
  }
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
}

std::shared_ptr<WindowOps> App::appWin() {
  std::lock_guard lk(mu);
  return Win;
}

std::string App::Appearance() {
  if (ForceAppear == "light" || ForceAppear == "dark") return ForceAppear;
  auto w = appWin();
  return w ? w->Appearance() : "light";
}

}  // namespace vl
