// Install tasks 1 and 4: the application's running processes stopped (then the channel file
// written), and the old version cleared out of the way (set aside, its uninstaller run
// quietly). Each is an InstallTaskFn run on the install worker or the quiet install's thread.
#pragma once
#include "installer/pipeline/InstallTasks.h"

namespace InstallUtils {
InstallResult KillRunningProcesses(std::shared_ptr<CInstallConfig> config, std::shared_ptr<InstallInfo> info,
                                   const ProgressCallback& progress, int from, int to);
InstallResult BackupOldVersion(std::shared_ptr<CInstallConfig> config, std::shared_ptr<InstallInfo> info,
                               const ProgressCallback& progress, int from, int to);

// The subfolder of the set-aside version folder that keeps copies of the install folder's own
// files (version file, launcher, uninstaller) while the old uninstaller runs.
inline constexpr wchar_t kSetAsideInstallFiles[] = L"install_files.todelete";
// Puts back those of the kept files that the install folder lost; called after a failed unpack
// has moved the old version folder back.
void RestoreSetAsideInstallFiles(const InstallInfo& info);
}  // namespace InstallUtils
