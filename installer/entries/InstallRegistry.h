// The two registry keys that record an install: the product's install key, which later
// installers and the uninstaller read, and the Windows uninstall entry. Written value by value;
// a failed value is logged and the next one still written; the result says whether all were. Any thread (the install worker).
#pragma once
#include "foundation/product/ConfigInfo.h"
#include "installer/entries/InstallEntryFacts.h"

namespace InstallUtils {
// "Software\<product_info_key>": LocaleName, InstallDir, ExeFileName, Version, DataDir.
bool AddInstallReg(const InstallEntryFacts& facts, const ConfigInfo& config);
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<uninstall_key>": DisplayName,
// UninstallString, DisplayIcon, DisplayVersion, EstimatedSize (above 0), Publisher (not empty).
bool AddUninstallReg(const InstallEntryFacts& facts, const ConfigInfo& config);
}  // namespace InstallUtils
