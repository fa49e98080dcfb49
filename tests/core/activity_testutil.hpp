#pragma once
// What the tests of the background activities (search, measuring) share: a
// record of every event with the window it went to, a gate that holds a
// walker at a chosen folder, and a fixture with a jailed test App and a
// service whose send period is shortened so that nothing waits on the clock.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity.hpp"
#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/native.hpp"
#include "core/pathsafe.hpp"
#include "tests/core/paths_testutil.hpp"

namespace vl::testutil {

// Every event the App sends, with the window it was addressed to (0 for a
// broadcast), and a wait for a condition over them.
struct EventLog : EventSink {
  struct Ev {
    uint64_t win;
    std::string name;
    boost::json::object body;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Ev> evs;
  std::shared_ptr<EventSink> windows;  // the App's own sink

  // Broadcasts are recorded once, as window 0; events to all but one window
  // go through the App's registry to each of them.
  void attach(App& app) {
    windows = app.Events;
    app.EmitWin = [this](uint64_t w, const std::string& t) { push(w, t); };
    app.Events = std::shared_ptr<EventSink>(std::shared_ptr<void>(), this);
  }
  void emitAll(const std::string& t) override { push(0, t); }
  void emitTo(uint64_t w, const std::string& t) override { push(w, t); }
  void emitOthers(uint64_t w, const std::string& t) override { windows->emitOthers(w, t); }
  void push(uint64_t win, const std::string& text) {
    boost::json::object o = boost::json::parse(text).as_object();
    std::string name(o.at("ev").as_string());
    {
      std::lock_guard lk(mu);
      evs.push_back({win, std::move(name), std::move(o)});
    }
    cv.notify_all();
  }
  // pred sees the events so far, with the lock held. A guard against a
  // hang, not a timing assertion.
  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(60), [&] { return pred(evs); });
  }
  std::vector<Ev> copy() {
    std::lock_guard lk(mu);
    return evs;
  }

  // The first event `name` whose `key` is `id`, or null.
  static const Ev* find(const std::vector<Ev>& evs, std::string_view name, std::string_view key,
                        std::string_view id) {
    for (auto& e : evs)
      if (e.name == name && e.body.at(key).as_string() == id) return &e;
    return nullptr;
  }
};

// Holds the walker at the first folder named "hold" until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false, open = false;
  FolderHook hook() {
    return [this](const SafePath& dir) {
      if (dir.Name() != "hold") return;
      std::unique_lock lk(mu);
      reached = true;
      cv.notify_all();
      cv.wait(lk, [this] { return open; });
    };
  }
  void waitReached() {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [this] { return reached; }));
  }
  void release() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// A test App jailed to a fresh tree whose folders named "Secret" the test
// layer's privacy rules refuse, with its events logged, and one activity
// service built by the test.
template <class Service, class Limits>
class ActivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakePerm perm;
    perm.DenyDirs = {"Secret"};
    jailTestApp(app, tree.root, std::move(perm));
    log.attach(app);
  }
  void TearDown() override {
    if (svc) svc->cancelAll();
  }

  static Limits fastLimits() {
    Limits l;
    l.period = std::chrono::milliseconds(1);
    return l;
  }
  Service& service(Limits limits = fastLimits(), FolderHook hook = {}) {
    svc = std::make_shared<Service>(app, limits, std::move(hook));
    app.setService(svc);
    return *svc;
  }

  // A request through the bridge as window `win` sends it; the reply.
  boost::json::object request(const std::string& cmd, const boost::json::object& args,
                              uint64_t win = 1) {
    boost::json::object req{{"v", 1}, {"cmd", cmd}, {"args", args}};
    return boost::json::parse(DispatchFrom(app, win, boost::json::serialize(req))).as_object();
  }

  TempTree tree;
  App app;
  EventLog log;
  std::shared_ptr<Service> svc;
};

}  // namespace vl::testutil
