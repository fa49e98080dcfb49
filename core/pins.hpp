#pragma once
// Pins and places: the default pins, the Place records of the navigation
// pane, pin edits guarded against two windows editing at once, pins that
// follow moved folders, and the answer of "app.init".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands_settings.hpp"
#include "core/settings.hpp"

namespace vl {

class App;

// The home folder, then each standard folder that exists (in place order:
// Desktop, Downloads, Documents, Pictures, Music, Movies — on Linux the
// user folders of those roles). Empty without a home folder.
std::vector<std::string> defaultPins(const App& app);

// In test mode, a pin strictly inside a protected place whose base has not
// been opened in this run is held: it is never examined on disk. Normal mode
// holds nothing.
struct PinHold {
  std::string base;
  bool held = false;
};
PinHold pinHeld(App& app, const std::string& pin);
bool pinVisible(App& app, const std::string& pin);
std::vector<std::string> visiblePins(App& app, const std::vector<std::string>& pins);
// A stat result (0 or an error number, and the mode) tells the pin is gone.
bool pinGone(int statErr, bool isDir);
Place pinPlace(App& app, const std::string& pin);
std::vector<Place> placesFor(App& app, const std::vector<std::string>& pins);
std::vector<Place> places(App& app);

// "pins.set" without the event; the saved change takes a turn when asked.
std::expected<PinsResult, Err> updatePins(App& app, const PinsSetArgs& args,
                                          ChangeTurn* turn = nullptr);

// Pins in or at moved folders follow them (move jobs, renames). A failure
// is printed; nothing is sent.
void followPins(App& app, const std::vector<PinMove>& moves);

// A location made usable as a window's start: tokens stay, a folder
// becomes its shown path, an item its parent folder, anything else home.
std::string startLocationOf(App& app, std::string_view loc);
AppInitResult appInitFor(App& app, uint64_t win);

}  // namespace vl
