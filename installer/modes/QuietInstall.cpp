// The quiet install: the nine install tasks run in a row on the main thread without the install
// window, for administrators, scripts and the application's own updater; the exit code is the
// first failing task's code. Main thread.
#include <windows.h>

#include "foundation/logging/Logger.h"
#include "foundation/product/InstallStage.h"
#include "foundation/switches/InstallerSwitches.h"
#include "foundation/text/StringUtils.h"
#include "foundation/windows/MessageBoxV2.h"
#include "installer/entries/Shortcuts.h"
#include "installer/modes/InstallApp.h"
#include "installer/modes/InstallerExitCodes.h"
#include "installer/pipeline/InstallContext.h"
#include "installer/pipeline/InstallDirChoice.h"
#include "installer/pipeline/InstallPipeline.h"
#include "installer/pipeline/InstallTasks.h"
#include "installer/pipeline/RunningAppOffer.h"

int CInstallApp::_RunInstallQuiet() {
  if (_CheckInstallMode(true)) return endCode_;
  CInstallConfig options;
  // The quiet install also takes the older option name "instdir".
  const std::wstring namedDir = HasOption(InstallerSwitches::kTargetDir) ? GetOption(InstallerSwitches::kTargetDir)
                                                                          : GetOption(InstallerSwitches::kInstDir);
  options.installDir = InstallUtils::ChooseInstallDir(configInfo_, GetInstallMode(),
                                                      {IsElevatedForCaller(), IsConfirmedAtPrompt()}, namedDir);
  if (options.installDir.empty()) return kExitElevatedPlaceRefused;  // refused and logged by the choice
  LogInfo(L"CApplication::_RunInstallQuiet, install to '%s'", options.installDir.c_str());
  if (const int refused = InstallUtils::RefuseUnfitInstallDir(MakeInstallContext(*this), options.installDir))
    return refused;
  if (HasOption(InstallerSwitches::kDisableDesktopShortcuts)) options.createDesktopShortcut = false;
  if (HasOption(InstallerSwitches::kDisableTaskSchedule)) options.registerUpdateTask = false;
  const bool closedByUser = _GetBoolOption(InstallerSwitches::kShowQuitMsg) && _AskCloseRunningApp();
  const std::wstring runOnDone =
      HasOption(InstallerSwitches::kRunOnDone) ? GetOption(InstallerSwitches::kRunOnDone) : L"2";
  options.launchAfterInstall = runOnDone == L"0" ? false : runOnDone == L"1" ? true : closedByUser;
  return _RunQuietTasks(options);
}

int CInstallApp::_RunQuietTasks(const CInstallConfig& options) {
  InstallResult result;
  std::wstring launcherPath;
  {
    CInstallTasks tasks(MakeInstallContext(*this), options, nullptr, false);
    InstallUtils::AddInstallPipeline(tasks, nullptr, false);
    result = tasks.RunAllTasksSync();
    launcherPath = tasks.GetInfo()->launcherPath;
  }
  if (result.code != 0) {
    LogError(L"quiet install failed, error code:%d", result.code);
    return result.code;
  }
  LogInfo(L"quiet install success");
  SetInstallStage(kStageInstallSuccess);
  if (options.launchAfterInstall) _LaunchAgent(launcherPath);
  return 0;
}

bool CInstallApp::_AskCloseRunningApp() {
  // One button: pressing it closes the application; closing the box leaves it to task 1.
  const auto ask = [this](const std::wstring& note) {
    auto* box = new CMessageBoxV2(CMessageBoxV2::Kind::kErrorNotice);
    box->SetMessage(note);
    box->SetYesText(GetLocaleText("Orvik_Installer_InstallNowButton"));
    box->SetButtonMode(CMessageBoxV2::kYesOnly);
    return box->ShowModal(nullptr, nullptr, CMessageBoxV2::Stacking::kTopmost) == CMessageBoxV2::kResultYes;
  };
  return InstallUtils::OfferToCloseRunningApp(configInfo_, GetLocaleText("Orvik_Installer_ProgramOpenNote"),
                                              GetProductDisplayName(), ask) == InstallUtils::RunningAppAnswer::kClosed;
}
