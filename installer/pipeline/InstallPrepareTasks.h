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

// Moves nothing: records, for the version folder that the caller has just moved to backupDir,
// the undo that moves it back and, for an install for all users, its deletion on success.
void SetOldVersionAside(std::shared_ptr<InstallInfo> info, ProjUtils::InstallMode mode);
}  // namespace InstallUtils
