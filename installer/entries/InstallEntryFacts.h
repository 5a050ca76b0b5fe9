// What the registry entries and shortcuts of one install are made from: the install mode, the
// product's display name and the install's paths. The install tasks fill it from their context
// and their shared install record; tests fill it directly.
// A plain value; any thread.
#pragma once
#include <string>

#include "foundation/product/InstallMode.h"

struct InstallEntryFacts {
  ProjUtils::InstallMode installMode = ProjUtils::kInstallModeUser;  // all users: HKLM, common folders
  std::wstring displayName;     // the product display name in the UI language
  std::wstring uninstallTitle;  // the uninstall shortcut's name, display name filled in
  std::wstring installDir;
  std::wstring versionDir;
  std::wstring exeFileName;     // bare file name of the launcher, ".exe" included
  std::wstring launcherPath;
  std::wstring iconPath;        // "<install folder>\icon.ico"
  std::wstring uninstallerPath;
  std::wstring dataDir;         // "%LOCALAPPDATA%\<data_dir_name>\User Data"
};
