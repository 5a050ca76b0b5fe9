// The nine install tasks, in the order the pipeline runs them (InstallPipeline.cpp), one file
// each in this folder. Each is an InstallTaskFn, run one at a time on the install worker or the
// quiet install's thread; from the unpack on, each records in InstallInfo's undo journal how to
// take its changes back.
#pragma once
#include <string>

#include "installer/pipeline/InstallTasks.h"
#include "installer/pipeline/tasks/DownloadPackageTask.h"
#include "installer/pipeline/tasks/FetchVersionSettingsTask.h"

namespace InstallUtils {
// 1: the application's running processes stopped, then the channel file written.
InstallResult KillRunningProcesses(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                                   std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from,
                                   int to);
// 2 and 3: FetchVersionSettings and DownloadPackage, in their own headers with their helpers.
// 4: the old install's uninstaller run quietly, the old files kept.
InstallResult BackupOldVersion(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                               std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to);
// 5: the package unpacked beside the version folder, then put in its place.
InstallResult UnzipPackage(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                           std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to);
// 6: the launcher and the uninstaller placed.
InstallResult ReplaceLauncherAndUninstaller(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                                            std::shared_ptr<InstallInfo> info, const ProgressCallback& progress,
                                            int from, int to);
// 7: the version file that makes the new folder current.
InstallResult UpdateVersionIni(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                               std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to);
// 8: the shortcuts.
InstallResult CreateShortcuts(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                              std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to);
// 9: the registry entries, with the machine update task and the invite code.
InstallResult UpdateRegistry(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                             std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to);

// The channels whose installs get a start-menu folder instead of a single shortcut.
bool IsStartMenuFolderChannel(const std::wstring& channel);
}  // namespace InstallUtils
