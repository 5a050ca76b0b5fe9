// The installer's exit codes. Besides these, a mode may exit with a code named elsewhere: the
// quiet install with the InstallStateCode of its first failed task, "unpack" with the trailer
// reader's result, "unzip" with the package installation's failure code.
#pragma once
#include "foundation/product/StartupExitCodes.h"

// Start-up, after the shared steps.
constexpr int kExitSkinFailed = -4;
// Not failures: another instance took the run over and this one ends.
constexpr int kExitRelaunchedAsDesktopUser = -5;
constexpr int kExitRelaunchedAsAdmin = -6;

// An install that needed administrator rights and could not get them.
constexpr int kExitLaunchAsAdminFailed = -7;
// The window mode when the install window cannot be created (its layout does not load, or the
// system refuses the window).
constexpr int kExitInstallWindowNotCreated = -9;
// An Active Setup mode whose "msi_upgrade_guid" names no single component key.
constexpr int kExitNoActiveSetupComponent = -1001;

// "unzip": the package is in place and the caller's event is signalled.
constexpr int kExitUnzipDone = 2;

// "pack", one code per step that can fail; a partly written "output.exe" may remain.
constexpr int kExitPackNoZip = -1;
constexpr int kExitPackCopyFailed = -2;
constexpr int kExitPackOpenZipFailed = -3;
constexpr int kExitPackOpenOutputFailed = -4;
constexpr int kExitPackSizeFailed = -5;
constexpr int kExitPackReadFailed = -6;
constexpr int kExitPackWriteFailed = -7;
constexpr int kExitPackTrailerFailed = -8;
