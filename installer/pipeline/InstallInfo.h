// The install facts that the nine tasks share: the paths of this install, fixed when the runner
// is made, and what the tasks find on their way (settings answer, checked package, the
// channel's start-menu folder). Written by
// one task at a time on the install worker (or the quiet install's thread), which also records
// there how to take each change back.
#pragma once
#include <memory>
#include <string>

#include "foundation/logging/Logger.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/product/journal/UpdatingLock.h"
#include "installer/network/VersionSettings.h"

struct InstallInfo {
  std::string installKind;  // "install_all_cover", "install_all_new", "install_cur_cover", "install_cur_new"
  std::wstring installDir;
  std::wstring versionDirName;
  std::wstring versionDir;
  std::wstring versionIniPath;
  std::wstring dataDir;
  std::wstring exeFileName;
  std::wstring launcherPath;  // the caller starts it once the install succeeded
  std::wstring iconPath;
  std::wstring uninstallerPath;
  std::wstring mainExePath;
  std::wstring backupDir;
  VersionSettings versionSettings;  // empty until the settings request succeeds
  std::wstring packagePath;         // set only after the package passed its MD5 check
  bool startMenuFolderChannel = false;  // task 7: the channel's installs get a start-menu folder
  // The tasks' changes so far, on disk in the install folder: taken back when one fails or by the
  // next start after an interrupted run.
  std::shared_ptr<ProjUtils::InstallJournal> journal;
  // The product's updating name, held with the folder's lock from task 1 (after the running
  // application has stopped) to the end of the run, beside any other holder, so that launchers
  // say the product updates meanwhile instead of waiting for the folder.
  std::shared_ptr<void> updatingLock;
  // The install folder's own lock, held from the first task to the end of the run: no start
  // settles this run's journal while it runs. Tasks 4 to 9 never run without it.
  std::shared_ptr<ProjUtils::InstallFolderLock> folderLock = std::make_shared<ProjUtils::InstallFolderLock>();
  // The package file, held without write or delete sharing from its MD5 check until it is
  // unpacked (an elevated install must unpack what it checked); a HANDLE owned here.
  std::shared_ptr<void> packageLock;

  // Holds the updating name unless this run holds it; a program that holds it already, or an
  // object of another kind of that name, stops nothing here: the install folder's lock is what
  // guards this run.
  void TakeUpdatingName(ProductKind kind) {
    if (updatingLock) return;
    updatingLock = ProjUtils::HoldUpdatingName(kind);
    if (!updatingLock) LogWarn(L"the install goes on without the product's updating name");
  }
};
