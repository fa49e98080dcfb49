#pragma once
// The commands and events of the contract, family by family: every command
// with its argument and result records, every event with its payload. A
// unit that needs one family includes its header; this one brings them all
// and the lists that span them.
#include <tuple>

#include "core/commands_native.hpp"
#include "core/commands_read.hpp"
#include "core/commands_settings.hpp"
#include "core/commands_test.hpp"
#include "core/commands_windows.hpp"
#include "core/commands_write.hpp"
#include "core/events.hpp"

namespace vl {

// The argument and result records of every family; json/codec_commands.cpp
// compiles them.
#define VL_COMMAND_CODECS(X) \
  VL_SETTINGS_CODECS(X) \
  VL_WINDOWS_CODECS(X) \
  VL_READ_CODECS(X) \
  VL_WRITE_CODECS(X) \
  VL_NATIVE_CODECS(X) \
  VL_TEST_CODECS(X)

// Every command, for the runtime table.
namespace cmd {
using All = std::tuple<
    AppInit, SettingsSet, PinsSet, PinsPlaces, WinDrag, WinMinimize, WinToggleMaximize, WinClose,
    WinSetTitle, AppQuitConfirm, WinOpen, DragOut, FsList, FsListMore, FsListClose, FsStat,
    FsChildren, FsResolve, FsComplete, FsVolumes, FsMeasure, FsMeasureCancel, SearchStart,
    SearchCancel, TrashList, OpsMkdir, OpsNewFile, OpsRename, OpsTransfer, OpsTrash,
    OpsDeletePrepare, OpsDeleteCommit, JobResolve, JobCancel, JobPause, JobResume, UndoPeek,
    UndoRun, OpenItem, OpenTerminal, VolEject, OpenFinderTrash, ClipWrite, ClipRead,
    ClipWriteText, ClipClear, PermStatus, PermOpenSettings, PermHelper, PermRelaunch,
    PermIntroClaim, PermIntroDone,
    // tier "test"
    TestSnapshot, TestKey, TestMouse, TestWindowFrame, TestSetAppearance, TestSetSize,
    TestNativeLog, TestDone, TestSetPerm, TestProtectedReads, TestWindows, TestCallIn,
    TestResetIntro, TestDrop>;
}  // namespace cmd

}  // namespace vl
