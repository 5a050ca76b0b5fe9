// The install options that a mode (window or quiet install) chooses before the pipeline runs.
// CInstallTasks copies the caller's record once into a shared one; the tasks only read it, on
// the install worker.
#pragma once
#include <string>

struct CInstallConfig {
  bool createStartMenuShortcut = true;
  bool createStartMenuFolder = false;
  bool createDesktopShortcut = true;
  bool writeUninstallEntry = true;
  bool unusedFlag1 = false;  // kept in the record; nothing reads it
  bool registerUpdateTask = true;
  std::wstring installDir;
  bool packageUnzipped = false;
  bool unusedFlag2 = false;  // kept in the record; nothing reads it
  bool unusedFlag3 = true;   // kept in the record; nothing reads it
  bool launchAfterInstall = false;
  bool clearUserData = false;
};
