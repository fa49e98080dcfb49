#pragma once
// The GTK 4 + WebKitGTK 6.0 window host: every window a GTK window without
// a system title bar holding one web view with the page, the "host" message
// handler that hands each page message to the core on a worker, the app:
// scheme, menus, drags, snapshots and synthesised input for UI tests.
#include <functional>
#include <memory>

#include "core/host.hpp"

namespace vl {

// The host for start-up's Platform::makeHost.
std::unique_ptr<WindowHost> makeGtkHost();

// Runs fn on the GTK main thread: at once when called there, otherwise
// queued without waiting. Every GTK and WebKit call must go through here.
void gtkRunAsync(std::function<void()> fn);
// Runs fn on the GTK main thread and waits for it. Returns false (fn not
// run) when the main loop is not running.
bool gtkRunSync(const std::function<void()>& fn);

}  // namespace vl
