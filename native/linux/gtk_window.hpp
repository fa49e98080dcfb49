#pragma once
// The native windows of the GTK host: a GTK window without a system title
// bar holding one web view. Everything here runs on the main thread except
// where a function says it queues its work there.
#include <cstdint>
#include <string>
#include <vector>

#include "core/windows.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace vl::gtk {

// A mouse press or drag step, kept for window moves and file drags.
struct LastPress {
  bool valid = false;
  guint button = 0;
  double x = 0, y = 0;  // surface coordinates
  guint32 time = 0;
  GdkDevice* device = nullptr;  // owned by the display; not referenced
};

struct NativeWin {
  uint64_t id = 0;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  LastPress lastDown;
  LastPress lastDragged;
  bool maximized = false;
  bool allowClose = false;
  bool closed = false;
  bool newWindowHeld = false;  // the new-window key is down (auto-repeat)
  int64_t winNumber = 0;
};

// The open window `id` (not closing), or none.
NativeWin* openWin(uint64_t id);
// The active window, else the first open one; 0 when none is open.
uint64_t frontWid();
// Ids of the windows that are open (not closing).
std::vector<uint64_t> liveWindows();

// The window's frame in root coordinates (X11); size only elsewhere.
WindowFrame frameOf(NativeWin* nw);
void applyCorners(NativeWin* nw);
void sendWinState(NativeWin* nw);
// Moves the window with the pointer from the last press of the primary
// button.
void beginMove(NativeWin* nw);
// Tells the front window's page the new-window menu was chosen (key: by its
// key equivalent; repeat: the key repeats).
void sendMenuNewWindow(bool key, bool repeat);

// Creates window `id` (hidden) and loads the page into it when shown.
NativeWin* makeWindow(uint64_t id, int w, int h);
void loadAndShow(NativeWin* nw, bool activate = true);
// The first time a window begins to close: its pending replies fail, the
// page stops, and the window is destroyed on the next turn of the loop.
// `notify` tells the core.
void beginClose(NativeWin* nw, bool notify);

// From any thread: queued to the main thread.
void openNativeWindow(uint64_t id, uint64_t sourceId);
void closeNativeWindow(uint64_t id);
void replyToPage(uint64_t replyId, std::string text);
void evalInPage(uint64_t id, std::string script);
// Runs an async function body in the page; the result goes to the waiter.
void callInPage(uint64_t id, uint64_t waiterId, std::string body);

// Starts a drag of files out of window `id` from the primary button held
// down in it; false when the button is up or the window is gone.
bool startFileDrag(uint64_t id, const std::vector<std::string>& paths);

// Web views released so far (test bookkeeping; any thread).
int64_t releasedViews();

}  // namespace vl::gtk
