// The launcher's exit codes; 0 is success for every command. The machine update task's callers
// read the "run_update" codes, so the numbers never change.
#pragma once
#include "foundation/product/StartupExitCodes.h"

// The installed application updates itself; nothing was started.
constexpr int kExitProductUpdating = -11;
// An upgrade of the install stopped half-way and this run may not take it back (no
// administrator rights over an install for all users); nothing was started.
constexpr int kExitUpdateUnfinished = -23;
// The main executable was not found or could not be started.
constexpr int kExitLaunchFailed = -4;
// "run_uninstall": the uninstaller is missing or could not be started.
constexpr int kExitUninstallerNotStarted = -1;
// "run_update" without administrator rights; "rebuild_taskschedule" when no elevated instance
// could be started either.
constexpr int kExitNotAdmin = -6;

// "run_update". Besides these it exits with ProjUtils::kExitRunExeStarted (the task protocol's)
// or, when it waited and that code was not 0, with the program's own exit code.
constexpr int kExitUnknownRunType = -12;
constexpr int kExitSignatureInvalid = -13;
constexpr int kExitSignerMismatch = -14;
constexpr int kExitRunExeFailed = -15;
// The program could not be copied into a fresh admin-only folder (or held there).
constexpr int kExitProgramCopyFailed = -19;
// The program does not fit the run type by its version resource (product, internal and original
// name): "run_install"/"run_uninstall" with anything but our installer/uninstaller, or another
// run type with our installer, uninstaller or launcher.
constexpr int kExitNotOurProgram = -20;
// Any run type: a program of the launcher's product at a file version below the launcher's own.
constexpr int kExitProgramTooOld = -21;
// A launcher elevated for another process never starts the application.
constexpr int kExitElevatedLaunchRefused = -22;
