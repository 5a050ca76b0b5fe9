// The uninstaller's options ("uninstall.exe"), besides the common ones in CommonSwitches.h. The
// registry's uninstall entry, the launcher and earlier installers pass these texts: they never
// change. Constants only.
#pragma once

namespace UninstallerSwitches {

// The install folder's uninstaller, passed by the temporary copy that runs in its place.
inline constexpr wchar_t kSourcePath[] = L"source_path";
inline constexpr wchar_t kWaitDebug[] = L"wait_debug";
// Passed by the installer that runs the old uninstaller during an upgrade: the install journal
// in the folder belongs to that live run and is not settled.
inline constexpr wchar_t kKeepInstallJournal[] = L"keep_install_journal";

}  // namespace UninstallerSwitches
