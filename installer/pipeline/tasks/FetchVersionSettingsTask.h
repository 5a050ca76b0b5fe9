// Task 2 of the install pipeline: asks the settings service which package to install and keeps
// its answer in InstallInfo for the download. Runs on the install worker (window) or the quiet
// install's thread.
#pragma once
#include <string>

#include "foundation/product/ConfigInfo.h"
#include "installer/pipeline/InstallTasks.h"

// The settings host of the product variant: a setting of the build.
std::wstring GetSettingsHost(ProductKind kind);
// The request path and query of the product variant, with "&version_code=" always and
// "&os_version=" when the version text is known.
std::wstring BuildSettingsPath(const ConfigInfo& config, const std::wstring& osVersion);

InstallResult FetchVersionSettings(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                                   std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from,
                                   int to);
