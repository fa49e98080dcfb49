/*
 * Declares the wire records of the desktop commands. Each record's wire() lists its fields: VL_F
 * for fields always written, VL_O for fields that may be left out. VL_NATIVE_CODECS names every
 * record once; expanding it with VL_CODEC here declares their codecs, and VL_COMMAND_CODECS reuses
 * the same list. Each VL_CMD binds a cmd:: type to its wire name, two short codes passed on as
 * given, and its argument and result records; Empty stands where a command takes or returns
 * nothing.
 */
#pragma once
// The commands the desktop serves: opening items, ejecting volumes, the
// clipboard, permissions.
// Each record's codec is compiled once (json/codec_commands.cpp).
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/records.hpp"

namespace vl {

// path is required; noLaunch may be absent and then stays false.
struct OpenItemArgs {
  using Self = OpenItemArgs;
  std::string path;
  bool noLaunch = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(path), VL_O(noLaunch)}; }
};
// An empty object means "opened".
struct OpenItemResult {
  using Self = OpenItemResult;
  // Both fields are VL_O, so a default result carries neither, which is the empty object meaning
  // "opened".
  std::string navigateTo;
  bool excluded = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_O(navigateTo), VL_O(excluded)}; }
};
// dir is required.
struct OpenTerminalArgs {
  using Self = OpenTerminalArgs;
  std::string dir;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(dir)}; }
};
struct VolEjectArgs {
  using Self = VolEjectArgs;
  // volumeId is required.
  std::string volumeId;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(volumeId)}; }
};

// Both fields are required; the bound of 1 to 100000 refs is enforced by clipState::write, not by
// decoding.
struct ClipWriteArgs {
  using Self = ClipWriteArgs;
  ClipOp op;
  std::vector<Ref> refs;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(op), VL_F(refs)}; }
};
struct ClipReadResult {
  using Self = ClipReadResult;
  // Written as a VL_F field, so a null op is sent explicitly rather than left out.
  std::optional<ClipOp> op;  // null: nothing of ours on the clipboard
  std::vector<Ref> refs;
  bool external = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(op), VL_F(refs), VL_F(external)}; }
};
struct ClipWriteTextArgs {
  using Self = ClipWriteTextArgs;
  // Its limits (size, UTF-8, no NUL) are checked by clipState::writeText.
  std::string text;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(text)}; }
};

struct PermStatusArgs {
  using Self = PermStatusArgs;
  std::string path;  // empty: no path asked about
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_O(path)}; }
};
struct PermStatusResult {
  using Self = PermStatusResult;
  // fullDisk and launch are always written.
  AccessStatus fullDisk;
  LaunchInfo launch;
  AccessStatus access;  // empty (left out) unless a path was asked about
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(fullDisk), VL_F(launch), VL_O(access)}; }
};
struct PermOpenSettingsArgs {
  using Self = PermOpenSettingsArgs;
  // pane is required.
  SettingsPane pane;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(pane)}; }
};
struct PermHelperArgs {
  using Self = PermHelperArgs;
  // show is required.
  bool show = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(show)}; }
};
struct PermHelperResult {
  using Self = PermHelperResult;
  bool shown = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(shown)}; }
};
struct PermIntroClaimResult {
  using Self = PermIntroClaimResult;
  // pending is VL_O and may be left out.
  bool first = false;
  bool pending = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(first), VL_O(pending)}; }
};

// Every record above needs an entry here; a record missing from this list gets no codec.
#define VL_NATIVE_CODECS(X) \
  X(OpenItemArgs) \
  X(OpenItemResult) \
  X(OpenTerminalArgs) \
  X(VolEjectArgs) \
  X(ClipWriteArgs) \
  X(ClipReadResult) \
  X(ClipWriteTextArgs) \
  X(PermStatusArgs) \
  X(PermStatusResult) \
  X(PermOpenSettingsArgs) \
  X(PermHelperArgs) \
  X(PermHelperResult) \
  X(PermIntroClaimResult)
VL_NATIVE_CODECS(VL_CODEC)

namespace cmd {
// The command name in quotes is the one requests carry in "cmd" and findCmd looks up.
VL_CMD(OpenItem, "open.item", "U1", "P1", OpenItemArgs, OpenItemResult);
VL_CMD(OpenTerminal, "open.terminal", "U1", "P1", OpenTerminalArgs, Empty);
VL_CMD(VolEject, "vol.eject", "U1", "P2", VolEjectArgs, Empty);
VL_CMD(OpenFinderTrash, "open.finderTrash", "U1", "P1", Empty, Empty);
// The four clip.* commands are handled by clipState in clipboard.cpp.
VL_CMD(ClipWrite, "clip.write", "U1", "P1", ClipWriteArgs, Empty);
VL_CMD(ClipRead, "clip.read", "U1", "P1", Empty, ClipReadResult);
VL_CMD(ClipWriteText, "clip.writeText", "U1", "P1", ClipWriteTextArgs, Empty);
VL_CMD(ClipClear, "clip.clear", "U1", "P1", Empty, Empty);
// perm.status takes an optional path and returns the full-disk status, launch info and, when a
// path was asked about, its access.
VL_CMD(PermStatus, "perm.status", "U1", "P1", PermStatusArgs, PermStatusResult);
VL_CMD(PermOpenSettings, "perm.openSettings", "U1", "P1", PermOpenSettingsArgs, Empty);
VL_CMD(PermHelper, "perm.helper", "U1", "P1", PermHelperArgs, PermHelperResult);
VL_CMD(PermRelaunch, "perm.relaunch", "U1", "P1", Empty, Empty);
VL_CMD(PermIntroClaim, "perm.introClaim", "U1", "P1", Empty, PermIntroClaimResult);
VL_CMD(PermIntroDone, "perm.introDone", "U1", "P1", Empty, Empty);
}  // namespace cmd

}  // namespace vl
