#pragma once
// The commands of settings and pinned places, and the start-up's "app.init".
// Each record's codec is compiled once (json/codec_commands.cpp).
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/records.hpp"

namespace vl {

struct SettingsSetArgs {
  using Self = SettingsSetArgs;
  SettingsPatch patch;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(patch)}; }
};
struct SettingsSetResult {
  using Self = SettingsSetResult;
  Settings settings;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(settings)}; }
};

struct PinsSetArgs {
  using Self = PinsSetArgs;
  std::optional<std::vector<std::string>> pins;  // null: back to the default pins
  std::optional<std::vector<std::string>> base;  // absent: no staleness check
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(pins), VL_O(base)}; }
};
// "pins.set" and "pins.places".
struct PinsResult {
  using Self = PinsResult;
  std::vector<Place> places;
  Settings settings;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(places), VL_F(settings)}; }
};

#define VL_SETTINGS_CODECS(X) \
  X(SettingsSetArgs) \
  X(SettingsSetResult) \
  X(PinsSetArgs) \
  X(PinsResult)
VL_SETTINGS_CODECS(VL_CODEC)

namespace cmd {
VL_CMD(AppInit, "app.init", "U1", "P1", Empty, AppInitResult);
VL_CMD(SettingsSet, "settings.set", "U1", "P1", SettingsSetArgs, SettingsSetResult);
VL_CMD(PinsSet, "pins.set", "U1", "P1", PinsSetArgs, PinsResult);
VL_CMD(PinsPlaces, "pins.places", "U1", "P1", Empty, PinsResult);
}  // namespace cmd

}  // namespace vl
