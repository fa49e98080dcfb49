#pragma once
// What the other units use of the application: its objects and start
// options, and the end of the run. Main thread unless a function says so.
#include <string>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace vl::gtk {

extern GtkApplication* gApp;
extern WebKitWebContext* gCtx;
extern WebKitNetworkSession* gSession;
extern std::string gURL;  // the page every window loads
extern bool gTestMode;
extern bool gTerminating;  // the application is ending: windows close without asking

// Asks to end the application: at once when no window can answer a
// question or the core agrees, otherwise after the core's reply.
void requestTerminate();
// Ends the application now: the core shuts down and every window closes.
void doTerminate();

// From any thread: the core's answer to a pending request to end, and an
// end with an exit code that skips the quit protocol.
void replyTerminate(bool proceed);
void exitWith(int code);

}  // namespace vl::gtk
