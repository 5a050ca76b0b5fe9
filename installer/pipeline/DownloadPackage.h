// Task 3 of the install pipeline: downloads the package that the settings answer named into
// "%TEMP%\<English product name>\<version>.zip", resuming between attempts, and checks its MD5.
// Runs on the install worker (window) or the quiet install's thread; needs g_app.
#pragma once
#include <string>

#include "installer/pipeline/InstallTasks.h"

// The package file of a version, its folder created.
std::wstring GetPackageFilePath(const std::wstring& version);

InstallResult DownloadPackage(std::shared_ptr<CInstallConfig> config, std::shared_ptr<InstallInfo> info,
                              const ProgressCallback& progress, int from, int to);
