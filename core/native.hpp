#pragma once
// The desktop services the core asks of the operating system beyond plain
// file-system calls, behind one interface, with the recording fake that
// stands in for them in test mode and the mixed variant for manual runs.
//
// A failure of a service is its text: the callers put it into the detail of
// the Err they report (E_IO, E_BUSY, E_TRASH_UNAVAILABLE, ...).
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/contract.hpp"

namespace vl {

template <class T = void>
using NResult = std::expected<T, std::string>;

// What LaunchFacts reports; both empty when the system gives none.
struct BundleFacts {
  std::string bundlePath;
  std::string bundleId;
};

// ResolveAlias: for anything that is not an alias file (symbolic links
// included) isAlias is false and there is neither target nor error; for an
// alias, isAlias is true with either the absolute target or the error.
struct AliasResult {
  std::string target;
  bool isAlias = false;
  std::optional<std::string> error;
};

// The identifier reported for this application where the system has none to
// give (the fake's permission facts).
inline constexpr std::string_view appBundleID = "app.vostrel.Vostrel";

struct Native {
  virtual ~Native() = default;

  virtual NResult<> DragFiles(uint64_t win, const std::vector<std::string>& paths) = 0;
  virtual NResult<> Eject(const std::string& mountPath) = 0;
  // PNG bytes of the item's icon, size x size pixels.
  virtual NResult<std::vector<uint8_t>> IconPNG(const std::string& path, int size) = 0;
  // True for folders shown as one item; path's name has an extension.
  virtual bool IsPackage(const std::string& path) = 0;
  virtual BundleFacts LaunchFacts() = 0;
  virtual NResult<> OpenDefault(const std::string& path) = 0;
  virtual NResult<> OpenFinderTrash() = 0;
  // pane: "allFiles" or "filesAndFolders".
  virtual NResult<> OpenSettingsPane(const std::string& pane) = 0;
  virtual NResult<> OpenTerminal(const std::string& folder) = 0;
  virtual NResult<> PasteboardWriteFiles(const std::vector<std::string>& paths, bool cut) = 0;
  virtual NResult<> PasteboardWriteText(const std::string& text) = 0;
  virtual NResult<> PermHelper(bool show, const std::string& bundlePath) = 0;
  virtual NResult<> Relaunch(const std::string& bundlePath) = 0;
  virtual AliasResult ResolveAlias(const std::string& path) = 0;
  // Moves the item to the trash; the path inside the trash (may be empty).
  virtual NResult<std::string> Trash(const std::string& path) = 0;
};

// ---- optional capabilities -------------------------------------------------
// A service offers a capability by also deriving from its interface; callers
// ask with capability<Cap>(native).

class fakeNative;

// `nativeLogger`: a copy of the call log (fake, mixed).
struct NativeLogger {
  virtual ~NativeLogger() = default;
  virtual std::vector<NativeCall> NativeLog() = 0;
};

// `fakeBased`: the underlying recording fake (fake, mixed).
struct FakeBased {
  virtual ~FakeBased() = default;
  virtual fakeNative& fakeBase() = 0;
};

// `pasteboardCounter`: the system pasteboard's change counter (real only).
struct PasteboardCounter {
  virtual ~PasteboardCounter() = default;
  virtual int64_t PasteboardChangeCount() = 0;
};

// Facts the desktop knows about the volume holding a path.
struct VolumeFacts {
  bool obtained = false;  // false: nothing below is meaningful
  std::string name;       // may be empty
  bool internal = true;   // true when the system does not say
  bool ejectable = false; // ejectable or removable
};

// `volumeInformer`: volume facts of a mount point (real only; without it
// volumes fall back to internal and the mount point's last component).
struct VolumeInformer {
  virtual ~VolumeInformer() = default;
  virtual VolumeFacts VolumeInfo(const std::string& path) = 0;
};

template <class Cap>
Cap* capability(Native* n) {
  return dynamic_cast<Cap*>(n);
}
template <class Cap>
Cap* capability(const std::shared_ptr<Native>& n) {
  return dynamic_cast<Cap*>(n.get());
}

// The underlying test fake of a service, or null (real service / none).
fakeNative* fakeOf(const std::shared_ptr<Native>& n);

// Process-wide count of real services created; test tools require it to
// stay 0 in runs that must not touch the desktop. Real services increment it.
extern std::atomic<int> realNativeMade;

// ---- the recording fake --------------------------------------------------------

// Simulated privacy and launch facts.
struct fakePerm {
  std::string FullDisk = "missing";  // "granted", "missing" or "unknown"
  std::string BundlePath = "/Applications/Vostrel.app";
  std::string BundleID = std::string(appBundleID);
  std::set<std::string> DenyDirs;  // folder names refused while FullDisk != "granted"
  bool DenyTrash = false;          // the trash is refused while FullDisk != "granted"
  int64_t ParentPID = 1;
};

// An update of fakePerm: only the fields present change; DenyDirs replaces
// the whole set.
struct fakePermPatch {
  std::optional<std::string> FullDisk;
  std::optional<std::string> BundlePath;
  std::optional<std::string> BundleID;
  std::optional<std::vector<std::string>> DenyDirs;
  std::optional<bool> DenyTrash;
  std::optional<int64_t> ParentPID;
};

// The name of the fake trash folder directly inside the resolved jail.
inline constexpr std::string_view testTrashName = ".vl-test-trash";

// Prints the message to standard error and ends the process: the core tried
// to act outside the jail during a test. Never converted into an error reply.
[[noreturn]] void boundViolation(const std::string& message);

class fakeNative : public Native, public NativeLogger, public FakeBased {
 public:
  explicit fakeNative(std::string bound, fakePerm perm = {});
  ~fakeNative() override;

  const std::string Bound;  // the jail the fake is confined to

  NResult<> DragFiles(uint64_t win, const std::vector<std::string>& paths) override;
  NResult<> Eject(const std::string& mountPath) override;
  NResult<std::vector<uint8_t>> IconPNG(const std::string& path, int size) override;
  bool IsPackage(const std::string& path) override;
  BundleFacts LaunchFacts() override;
  NResult<> OpenDefault(const std::string& path) override;
  NResult<> OpenFinderTrash() override;
  NResult<> OpenSettingsPane(const std::string& pane) override;
  NResult<> OpenTerminal(const std::string& folder) override;
  NResult<> PasteboardWriteFiles(const std::vector<std::string>& paths, bool cut) override;
  NResult<> PasteboardWriteText(const std::string& text) override;
  NResult<> PermHelper(bool show, const std::string& bundlePath) override;
  NResult<> Relaunch(const std::string& bundlePath) override;
  AliasResult ResolveAlias(const std::string& path) override;
  NResult<std::string> Trash(const std::string& path) override;

  std::vector<NativeCall> NativeLog() override;
  fakeNative& fakeBase() override { return *this; }

  // Fake-only operations for test code and the permission layer.
  fakePerm Perm();
  void SetPerm(const fakePermPatch& p);
  int Calls(std::string_view method);
  void record(std::string method, std::vector<std::string> args);

  // A real window host still drags for real in test mode: the drag only
  // offers the files to whatever they are dropped on, and the page needs
  // the drag's end. Without one (the headless host) a drag is only recorded.
  using WindowDrag = std::function<NResult<>(uint64_t, const std::vector<std::string>&)>;
  void SetWindowDrag(WindowDrag fn);

  // The guards: a failure ends the process through boundViolation.
  // mustInside is for writes: a canonical absolute path whose resolved
  // parent lies strictly inside the resolved Bound. Returns that resolved
  // path. mustReadable is for reads: an absolute path strictly below the
  // resolved Bound.
  std::string mustInside(std::string_view op, const std::string& path);
  void mustReadable(std::string_view op, const std::string& path);

  // The folder trashed items go to: the resolved Bound joined with
  // ".vl-test-trash"; none when Bound does not resolve.
  std::optional<std::string> testTrashDir();

  // Moves path (already guarded) into the test trash; the new path.
  NResult<std::string> trashInto(const std::string& path);

 private:
  std::mutex mu;
  uint64_t seq = 0;
  std::vector<NativeCall> calls;
  fakePerm perm;
  WindowDrag windowDrag;
};

// The fake with real trashing and/or real opening, for manual runs that
// want to see those effects, or with the real clipboard, for tests that
// read it from another program. Everything not routed to the real service
// is the fake's, capabilities included.
class mixedNative : public Native, public NativeLogger, public FakeBased {
 public:
  mixedNative(std::shared_ptr<fakeNative> fake, std::shared_ptr<Native> real, bool realTrash,
              bool realOpen, bool realClip = false);

  NResult<> DragFiles(uint64_t win, const std::vector<std::string>& paths) override;
  NResult<> Eject(const std::string& mountPath) override;
  NResult<std::vector<uint8_t>> IconPNG(const std::string& path, int size) override;
  bool IsPackage(const std::string& path) override;
  BundleFacts LaunchFacts() override;
  NResult<> OpenDefault(const std::string& path) override;
  NResult<> OpenFinderTrash() override;
  NResult<> OpenSettingsPane(const std::string& pane) override;
  NResult<> OpenTerminal(const std::string& folder) override;
  NResult<> PasteboardWriteFiles(const std::vector<std::string>& paths, bool cut) override;
  NResult<> PasteboardWriteText(const std::string& text) override;
  NResult<> PermHelper(bool show, const std::string& bundlePath) override;
  NResult<> Relaunch(const std::string& bundlePath) override;
  AliasResult ResolveAlias(const std::string& path) override;
  NResult<std::string> Trash(const std::string& path) override;

  std::vector<NativeCall> NativeLog() override;
  fakeNative& fakeBase() override { return *fake; }
  // The real service (null in a build without one): the window host
  // installs its clipboard and drag hooks there.
  Native* realService() const { return real.get(); }

 private:
  std::shared_ptr<fakeNative> fake;
  std::shared_ptr<Native> real;
  bool realTrash;
  bool realOpen;
  bool realClip;
};

// The mixed variant with the real clipboard also has the real clipboard's
// change counter, so the own clipboard is dropped as in normal use.
class mixedClipNative final : public mixedNative, public PasteboardCounter {
 public:
  using mixedNative::mixedNative;
  int64_t PasteboardChangeCount() override;
};

// Test mode's service as start-up makes it: the fake bound to the test root,
// or the mixed variant over `real` when a real trash, real opening or the
// real clipboard is asked for (`real` should then not be null).
std::shared_ptr<Native> makeTestNative(const std::string& root, std::shared_ptr<Native> real,
                                       bool realTrash, bool realOpen, fakePerm perm = {},
                                       bool realClip = false);

}  // namespace vl
