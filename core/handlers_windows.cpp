// The window and test-input commands of the bridge ("win.*", "test.*") and
// the key table the synthesised key presses are read from. They reach the
// windows only through the registry's entry points in windows.hpp.
#include <functional>
#include <map>
#include <mutex>

#include "core/bridge.hpp"
#include "core/native.hpp"
#include "core/pathsafe.hpp"
#include "core/windows.hpp"

namespace vl {

namespace {

// Installed by a window host.
std::mutex hookMu;
// Empty until a host calls setReleasedViewsHook; while it is empty, the count of released views
// reads as 0.
std::function<int64_t()> releasedViewsHook;

// Copies the hook under the lock and calls it outside the lock, so a slow hook does not hold
// hookMu, and a hook that calls setReleasedViewsHook does not deadlock.
int64_t releasedViews() {
  std::function<int64_t()> fn;
  {
    std::lock_guard lk(hookMu);
    fn = releasedViewsHook;
  }
  return fn ? fn() : 0;
}

}  // namespace

// A count already in progress keeps the copy it took, and the new hook applies only to later
// calls. Passing an empty function makes the count 0 again.
void setReleasedViewsHook(std::function<int64_t()> fn) {
  std::lock_guard lk(hookMu);
  releasedViewsHook = std::move(fn);
}

// ---- test key table ----------------------------------------------------------------------

std::optional<uint32_t> testKeyCode(std::string_view code) {
  // Values are X keysyms of the key without modifiers.
  static const std::map<std::string_view, uint32_t> named = {
      {"Enter", 0xff0d},        {"NumpadEnter", 0xff8d}, {"Escape", 0xff1b},
      {"Backspace", 0xff08},    {"Tab", 0xff09},         {"Space", 0x20},
      {"ArrowLeft", 0xff51},    {"ArrowUp", 0xff52},     {"ArrowRight", 0xff53},
      {"ArrowDown", 0xff54},    {"Home", 0xff50},        {"End", 0xff57},
      {"PageUp", 0xff55},       {"PageDown", 0xff56},    {"Delete", 0xffff},
      {"Insert", 0xff63},       {"Minus", 0x2d},         {"Equal", 0x3d},
      {"BracketLeft", 0x5b},    {"BracketRight", 0x5d},  {"Backslash", 0x5c},
      {"Semicolon", 0x3b},      {"Quote", 0x27},         {"Comma", 0x2c},
      {"Period", 0x2e},         {"Slash", 0x2f},         {"Backquote", 0x60},
      {"ContextMenu", 0xff67},  {"ShiftLeft", 0xffe1},   {"ShiftRight", 0xffe2},
      {"ControlLeft", 0xffe3},  {"ControlRight", 0xffe4}, {"AltLeft", 0xffe9},
      {"AltRight", 0xffea},     {"MetaLeft", 0xffeb},    {"MetaRight", 0xffec},
      {"CapsLock", 0xffe5},
  };
  // Named keys are tried first. After that, "KeyA".."KeyZ" map to lower-case ASCII keysyms ("KeyQ"
  // gives 0x71, 'q'), and "Digit0".."Digit9" map to the ASCII digits.
  if (auto it = named.find(code); it != named.end()) return it->second;
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<uint32_t>(code[3] - 'A' + 'a');
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9')
    return static_cast<uint32_t>(code[5]);
  // "F1".."F24" map to consecutive keysyms from 0xffbe, so "F5" gives 0xffbe+4 = 0xffc2. "F0",
  // "F25", "F1x" and a bare "F" give none.
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int n = 0;
    for (char c : code.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24) return static_cast<uint32_t>(0xffbe + n - 1);
  }
  return std::nullopt;
}

// Unknown names are ignored, and a repeated name changes nothing, because the flags are ORed.
uint32_t modFlagsOf(const std::vector<std::string>& mods) {
  uint32_t f = 0;
  for (const auto& m : mods) {
    if (m == "shift") f |= kModShift;
    if (m == "ctrl") f |= kModCtrl;
    if (m == "alt") f |= kModAlt;
    if (m == "cmd") f |= kModCmd;
  }
  return f;
}

// ---- commands --------------------------------------------------------------------------------

namespace {

// Passed to CallJS as the limit for one test call into a window's page.
constexpr auto kCallInTimeout = std::chrono::seconds(30);
// The longest title accepted, counted in bytes of the UTF-8 text.
constexpr std::size_t kMaxTitle = 1024;

Err noWindow() { return errDetail(Code::E_UNSUPPORTED, {}, "창이 없다"); }

// Turns the modifier enum values of an argument into their texts, the form modFlagsOf reads.
template <class E>
std::vector<std::string> modNames(const std::vector<E>& mods) {
  std::vector<std::string> out;
  out.reserve(mods.size());
  for (const auto& m : mods) out.push_back(m.str());
  return out;
}

// The keys of the test key table give the characters the page sees as
// well: a letter or digit types itself, shifted letters upper-case.
std::string charsFor(std::string_view code, uint32_t keysym, uint32_t flags) {
  // Only printable ASCII keysyms (0x20–0x7e) give a character; Enter (0xff0d) or F5 gives none.
  // Shift upper-cases letters only, so shift with "Digit1" still gives "1".
  if (keysym >= 0x20 && keysym < 0x7f) {
    char c = static_cast<char>(keysym);
    if ((flags & kModShift) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::string(1, c);
  }
  (void)code;
  return {};
}

// A snapshot name becomes a file in the output folder: one plain name, so
// that the page cannot choose where the file goes.
std::optional<Err> checkSnapshotName(const std::string& name) {
  // Beyond what validateName refuses, a name starting with '.' is refused, so a snapshot never
  // becomes a hidden file.
  if (auto e = validateName(name)) return *e;
  if (name.front() == '.') return errDetail(Code::E_NAME_INVALID, {}, "숨은 이름은 쓰지 않는다");
  return std::nullopt;
}

std::string snapshotFileName(const std::string& name) {
  // "shot" becomes "shot.png" and "shot.png" stays as it is. The test is case-sensitive, so
  // "shot.PNG" becomes "shot.PNG.png".
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) return name;
  return name + ".png";
}

static Registrar reg([] {
  registerCmd<cmd::WinOpen>([](App& app, const Call& call, WinOpenArgs& a) -> Reply<cmd::WinOpen> {
    auto id = openWindow(app, call.Win, a.loc);
    if (!id) return std::unexpected(id.error());
    return WinOpenResult{*id};
  });
  registerCmd<cmd::WinClose>([](App& app, const Call& call, Empty&) -> Reply<cmd::WinClose> {
    if (auto r = closeWindow(app, call.Win); !r) return std::unexpected(r.error());
    return Empty{};
  });
  registerCmd<cmd::WinDrag>([](App& app, const Call& call, Empty&) -> Reply<cmd::WinDrag> {
    // winOps yields nothing when the calling window has no operations, and each window command
    // then answers E_UNSUPPORTED through noWindow.
    auto ops = winOps(app, call.Win);
    if (!ops) return std::unexpected(noWindow());
    ops->Drag();
    return Empty{};
  });
  registerCmd<cmd::WinMinimize>([](App& app, const Call& call, Empty&) -> Reply<cmd::WinMinimize> {
    auto ops = winOps(app, call.Win);
    if (!ops) return std::unexpected(noWindow());
    ops->Minimize();
    return Empty{};
  });
  registerCmd<cmd::WinToggleMaximize>(
      [](App& app, const Call& call, Empty&) -> Reply<cmd::WinToggleMaximize> {
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        return WinToggleMaximizeResult{ops->ToggleMaximize()};
      });
  registerCmd<cmd::WinSetTitle>(
      [](App& app, const Call& call, WinSetTitleArgs& a) -> Reply<cmd::WinSetTitle> {
        // The length is checked before the window is looked up, so an overlong title is refused
        // even from a caller without a window.
        if (a.title.size() > kMaxTitle)
          return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "제목이 너무 길다"));
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        ops->SetTitle(a.title);
        return Empty{};
      });
  registerCmd<cmd::AppQuitConfirm>(
      [](App& app, const Call& call, AppQuitConfirmArgs& a) -> Reply<cmd::AppQuitConfirm> {
        // `close` chooses between confirming the calling window's close and confirming the quit of
        // the whole app.
        if (a.close) {
          closeConfirm(app, call.Win, a.proceed);
        } else {
          quitConfirm(app, a.proceed);
        }
        return Empty{};
      });
  registerCmd<cmd::DragOut>([](App& app, const Call& call, DragOutArgs& a) -> Reply<cmd::DragOut> {
    if (auto r = dragOut(app, call.Win, a.refs); !r) return std::unexpected(r.error());
    return Empty{};
  });
  registerCmd<cmd::PermIntroClaim>(
      [](App& app, const Call& call, Empty&) -> Reply<cmd::PermIntroClaim> {
        auto c = introClaim(app, call.Win);
        return PermIntroClaimResult{c.first, c.pending};
      });
  registerCmd<cmd::PermIntroDone>([](App& app, const Call&, Empty&) -> Reply<cmd::PermIntroDone> {
    introDone(app);
    return Empty{};
  });

  // ---- tier "test" ----
  registerCmd<cmd::TestWindows>([](App& app, const Call&, Empty&) -> Reply<cmd::TestWindows> {
    // Records are gathered first, keeping only those that have operations, so a window that went
    // away between windowIDs and winRecOf is skipped. Frames and load state are read afterwards.
    std::vector<WinRecord> recs;
    for (uint64_t id : windowIDs(app))
      if (auto rec = winRecOf(app, id); rec && rec->ops) recs.push_back(std::move(*rec));
    TestWindowsResult out;
    for (const auto& r : recs) {
      WindowFrame f = r.ops->Frame();
      out.windows.push_back(TestWindow{r.id, f.x, f.y, f.w, f.h, r.ops->IsLoaded(), r.closing});
    }
    // Comes from the host's hook, and is 0 when no host installed one.
    out.released = releasedViews();
    return out;
  });
  registerCmd<cmd::TestCallIn>(
      [](App& app, const Call&, TestCallInArgs& a) -> Reply<cmd::TestCallIn> {
        // Here winId 0 is not the caller's window: it is reported as not found. TestDrop treats 0
        // as the caller's window instead.
        auto ops = a.winId == 0 ? nullptr : winOps(app, a.winId);
        if (!ops) return std::unexpected(errDetail(Code::E_NOT_FOUND, {}, "창 {} 이 없다", a.winId));
        auto r = ops->CallJS(a.body, kCallInTimeout);
        if (!r) return std::unexpected(errDetail(Code::E_IO, {}, "{}", r.error()));
        return TestCallInResult{*r};
      });
  registerCmd<cmd::TestResetIntro>([](App& app, const Call&, Empty&) -> Reply<cmd::TestResetIntro> {
    resetIntro(app);
    return Empty{};
  });
  registerCmd<cmd::TestDrop>([](App& app, const Call& call, TestDropArgs& a) -> Reply<cmd::TestDrop> {
    // A zero winId drops onto the calling window.
    emitDropFrom(app, a.winId ? a.winId : call.Win, a.drop);
    return Empty{};
  });
  registerCmd<cmd::TestSnapshot>(
      [](App& app, const Call& call, TestSnapshotArgs& a) -> Reply<cmd::TestSnapshot> {
        // The name is checked before the output folder and the window, so a bad name reports
        // E_NAME_INVALID even when --out was not given.
        if (auto e = checkSnapshotName(a.name)) return std::unexpected(*e);
        if (app.OutDir.empty())
          return std::unexpected(errDetail(Code::E_UNSUPPORTED, {}, "출력 디렉터리(--out)가 없다"));
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        // The file goes directly in OutDir, and the reply carries its full path.
        std::string file = joinPath(app.OutDir, snapshotFileName(a.name));
        auto r = ops->Snapshot(file, app.Scale);
        if (!r) return std::unexpected(errDetail(Code::E_IO, file, "{}", r.error()));
        return TestSnapshotResult{file};
      });
  registerCmd<cmd::TestKey>([](App& app, const Call& call, TestKeyArgs& a) -> Reply<cmd::TestKey> {
    auto code = testKeyCode(a.code);
    if (!code)
      return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "알 수 없는 code {}", quote(a.code)));
    auto ops = winOps(app, call.Win);
    if (!ops) return std::unexpected(noWindow());
    TestKey k;
    k.keyCode = *code;
    k.modFlags = modFlagsOf(modNames(a.mods));
    // An explicit key text replaces the derived characters, but charsNoMods is always derived
    // without modifiers. For "KeyA" with shift and no key text, chars is "A" and charsNoMods is
    // "a".
    k.chars = a.key.empty() ? charsFor(a.code, *code, k.modFlags) : a.key;
    k.charsNoMods = charsFor(a.code, *code, 0);
    if (auto e = ops->Key(k)) return std::unexpected(errDetail(Code::E_IO, {}, "{}", *e));
    return Empty{};
  });
  registerCmd<cmd::TestMouse>(
      [](App& app, const Call& call, TestMouseArgs& a) -> Reply<cmd::TestMouse> {
        // Only buttons 0, 1 and 2 are accepted, and the range is checked before the window is
        // looked up.
        if (a.button < 0 || a.button > 2)
          return std::unexpected(errDetail(Code::E_INVALID_ARG, {}, "button 은 0~2 다: {}", a.button));
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        TestMouse m;
        static const std::map<std::string, MouseKind, std::less<>> kinds = {
            {"down", MouseKind::down}, {"up", MouseKind::up},
            {"move", MouseKind::move}, {"drag", MouseKind::drag}};
        m.type = kinds.at(a.type.str());
        m.button = static_cast<int>(a.button);
        m.x = a.x;
        m.y = a.y;
        m.clickCount = static_cast<int>(a.clickCount);
        // A down or up event with a click count of zero or less counts as one click; move and drag
        // keep the count they were given.
        if (m.clickCount <= 0 && (m.type == MouseKind::down || m.type == MouseKind::up))
          m.clickCount = 1;
        m.modFlags = modFlagsOf(modNames(a.mods));
        if (auto e = ops->Mouse(m)) return std::unexpected(errDetail(Code::E_IO, {}, "{}", *e));
        return Empty{};
      });
  registerCmd<cmd::TestWindowFrame>(
      [](App& app, const Call& call, Empty&) -> Reply<cmd::TestWindowFrame> {
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        WindowFrame f = ops->Frame();
        return TestWindowFrameResult{f.x, f.y, f.w, f.h};
      });
  registerCmd<cmd::TestSetAppearance>(
      [](App& app, const Call& call, TestSetAppearanceArgs& a) -> Reply<cmd::TestSetAppearance> {
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        ops->SetAppearance(a.appearance.str());
        return Empty{};
      });
  registerCmd<cmd::TestSetSize>(
      [](App& app, const Call& call, TestSetSizeArgs& a) -> Reply<cmd::TestSetSize> {
        // The same bounds as the command line's --size.
        if (a.w < 200 || a.w > 10000 || a.h < 200 || a.h > 10000)
          return std::unexpected(
              errDetail(Code::E_INVALID_ARG, {}, "크기는 200~10000: {}x{}", a.w, a.h));
        auto ops = winOps(app, call.Win);
        if (!ops) return std::unexpected(noWindow());
        // The bounds checked above keep both values within int, so the casts do not change them.
        ops->SetSize(static_cast<int>(a.w), static_cast<int>(a.h));
        return Empty{};
      });
});

}  // namespace

}  // namespace vl
