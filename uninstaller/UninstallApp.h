// The uninstaller's application object: start-up, the hand-over to a temporary copy and to an
// elevated instance, the version-file gate and the steps around the uninstall routine.
// Main thread.
#pragma once
#include <optional>
#include <string>

#include "foundation/app/OrvikApp.h"

class CUninstallApp : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override;
  void SetDeleteUserData(bool value) { deleteUserData_ = value; }
  bool GetDeleteUserData() const { return deleteUserData_; }

 protected:
  bool _InitUISkin();
  int _RunUninstall();
  // What a run may remove and whether it goes on: the relaunch with administrator rights, the
  // refusals, an elevated run's own install, an interrupted upgrade taken back first, the user's
  // confirmation. Its exit code when the run ends here; <mode> as it stands after the settling.
  std::optional<int> _CheckBeforeUninstall(bool quiet, const std::wstring& installDir, ProjUtils::InstallMode* mode);
  // Removes the install of <installDir> and tells the user it is gone.
  void _Uninstall(bool quiet, const std::wstring& installDir, ProjUtils::InstallMode mode);
  int _CheckRunAsAdmin(bool quiet);
  // Takes back or completes an interrupted upgrade of <installDir> under the folder's lock.
  void _SettleInterruptedInstall(const std::wstring& installDir, ProjUtils::InstallMode mode);

 private:
  bool deleteUserData_ = false;
};

// The uninstaller's information box.
int ShowUninstallerMessage(const std::wstring& text);
