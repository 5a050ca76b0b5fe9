// Install tasks 1 and 4: the application's running processes stopped (then the channel file
// written), and the old install's uninstaller run quietly with the old files kept. Each is an InstallTaskFn run on the install worker or the quiet install's thread.
#pragma once
#include "installer/pipeline/InstallTasks.h"

namespace InstallUtils {
InstallResult KillRunningProcesses(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                                   std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from,
                                   int to);
InstallResult BackupOldVersion(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                               std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to);
}  // namespace InstallUtils
