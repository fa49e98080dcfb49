#pragma once
// The appearance of the windows (light or dark). Main thread.
#include <string>

namespace vl::gtk {

// "dark" or "light" forces one; anything else follows the desktop. Takes
// effect with the next applyAppearance.
void forceAppearance(const std::string& setting);
// Reads the desktop's colour scheme and follows its changes.
void setupSystemAppearance();
// Applies the appearance in effect; every open window hears of a change.
void applyAppearance();
// "dark" or "light".
const std::string& effectiveAppearance();

}  // namespace vl::gtk
