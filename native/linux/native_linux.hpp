#pragma once
// The real desktop services on Linux, built on GIO: the freedesktop.org
// trash, opening with the default application, the user's terminal, the
// system trash in another file manager, icons from the icon theme, volume
// facts and ejection, relaunching. The operations that live in the window
// host's main-thread world (file drags, the clipboard) are installed by the
// host as hooks; without a host they fail with a plain text.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/native.hpp"

namespace vl {

// What the window host provides once its windows exist.
struct NativeHostHooks {
  std::function<NResult<>(uint64_t win, const std::vector<std::string>& paths)> dragFiles;
  std::function<NResult<>(const std::vector<std::string>& paths, bool cut)> pasteboardWriteFiles;
  std::function<NResult<>(const std::string& text)> pasteboardWriteText;
  // The number of clipboard "changed" signals seen so far.
  std::function<int64_t()> pasteboardChangeCount;
};

// The real service (increments realNativeMade).
std::shared_ptr<Native> makeLinuxNative();

// Installs the host's hooks into a service made by makeLinuxNative; false
// for any other service (the fake keeps its own behaviour).
bool installHostHooks(Native& native, NativeHostHooks hooks);

// ---- pieces exposed for tests ---------------------------------------------------

// The terminal to start in `dir`: $TERMINAL (split like a command line, never
// run through a shell) when its program is found, else x-terminal-emulator,
// else the first found of gnome-terminal, konsole, xfce4-terminal, xterm.
// The folder never becomes part of a command text: it is the working
// directory, and for terminals that ignore that, the value of their own
// working-directory option. `found` says whether a program exists on PATH.
std::optional<std::vector<std::string>> terminalCommand(
    const char* envTerminal, const std::string& dir,
    const std::function<bool(const std::string&)>& found);

// The icon file for the first of `names` that the icon theme has, closest
// to `size` pixels: the user's theme (gtk settings.ini), its parents, then
// "hicolor", then the pixmaps folder. Empty when none.
std::string findThemeIcon(const std::vector<std::string>& names, int size);

// A PNG of exactly size x size pixels from an image file (scaled to fit,
// centred on a transparent square).
NResult<std::vector<uint8_t>> renderIconFile(const std::string& file, int size);

// The argument list to start this program again with: the text of
// /proc/self/cmdline split at its NULs.
std::vector<std::string> splitCmdline(std::string_view raw);

}  // namespace vl
