// The uninstaller's application object: start-up, the hand-over to a temporary copy and to an
// elevated instance, the version-file gate and the steps around the uninstall routine.
// Main thread.
#pragma once
#include <string>
#include <vector>

#include "foundation/app/OrvikApp.h"

class CUninstallApp : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override;
  void SetDeleteUserData(bool value) { deleteUserData_ = value; }
  bool GetDeleteUserData() const { return deleteUserData_; }

 protected:
  bool _InitUISkin();
  int _RunUninstall();
  int _CheckRunAsAdmin(bool quiet);
  // Takes back or completes an interrupted upgrade of <installDir> under the folder's lock.
  void _SettleInterruptedInstall(const std::wstring& installDir, ProjUtils::InstallMode mode);

 private:
  bool deleteUserData_ = false;
};

// The uninstaller's information box.
int ShowUninstallerMessage(const std::wstring& text);

namespace ProjUtils {
// Starts "%TEMP%\<namePrefix>-copied.exe" (an administrator's: in a fresh admin-only folder), a copy of this program, with its arguments and
// "--source_path"; returns the own path when it did (the caller ends), else empty.
std::wstring EnsureRunAsTempUninstaller(const std::wstring& namePrefix, bool quiet);
// The copy's parameters: <args> without a first element naming this program, joined by one
// blank, then --source_path="<ownPath>".
std::wstring BuildTempCopyParams(const std::vector<std::wstring>& args, const std::wstring& ownPath);
}  // namespace ProjUtils
