// Install tasks 5 to 9: the package unpacked beside the version folder and then put in its
// place, launcher and uninstaller placed, the version file, the shortcuts and the registry
// entries. Each is an InstallTaskFn, records in InstallInfo's undo journal how to take its
// changes back, and runs one at a time on the install worker or on the quiet install's thread.
#pragma once
#include "installer/pipeline/InstallTasks.h"

namespace InstallUtils {
InstallResult UnzipPackage(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                           std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to);
InstallResult ReplaceLauncherAndUninstaller(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                                            std::shared_ptr<InstallInfo> info, const ProgressCallback& progress,
                                            int from, int to);
InstallResult UpdateVersionIni(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                               std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to);
InstallResult CreateShortcuts(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                              std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to);
InstallResult UpdateRegistry(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                             std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to);

// The channels whose installs get a start-menu folder instead of a single shortcut.
bool IsStartMenuFolderChannel(const std::wstring& channel);
}  // namespace InstallUtils
