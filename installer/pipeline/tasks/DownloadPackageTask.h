// Task 3 of the install pipeline: downloads the package that the settings answer named into
// "%TEMP%\<English product name>\<version>.zip", resuming between attempts, and checks its MD5.
// Runs on the install worker (window) or the quiet install's thread.
#pragma once
#include <string>

#include "installer/pipeline/InstallTasks.h"

// The package file of a version in the product's temporary folder, that folder created.
std::wstring GetPackageFilePath(const std::wstring& productNameEn, const std::wstring& version);

InstallResult DownloadPackage(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                              std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to);
