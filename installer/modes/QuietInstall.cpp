// The quiet install: the nine install tasks run in a row on the main thread without the install
// window, for administrators, scripts and the application's own updater; the exit code is the
// first failing task's code. Main thread.
#include <windows.h>

#include <vector>

#include "foundation/product/InstallStage.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/switches/InstallerSwitches.h"
#include "foundation/utils/ProcessUtils.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/updatetask/ElevatedRun.h"
#include "foundation/windows/MessageBoxV2.h"
#include "installer/modes/InstallApp.h"
#include "installer/modes/InstallerExitCodes.h"
#include "installer/pipeline/InstallPipeline.h"
#include "installer/pipeline/InstallTasks.h"
#include "installer/entries/Shortcuts.h"

int CInstallApp::_RunInstallQuiet() {
  if (_CheckInstallMode(true)) return endCode_;
  CInstallConfig options;
  options.installDir = ProjUtils::GetDefaultInstallDir(configInfo_, GetInstallMode());
  // An elevated run for another process installs where the all-users install belongs, never
  // into a folder its caller names.
  const bool forCaller = ProjUtils::IsElevatedForCaller(HasOption(ProjUtils::kTriedAdminOption));
  if (forCaller && GetInstallMode() == ProjUtils::kInstallModeMachine)
    options.installDir = ProjUtils::GetElevatedInstallDir(configInfo_, true);
  const wchar_t* dirOption = forCaller                                  ? nullptr
                             : HasOption(InstallerSwitches::kTargetDir) ? InstallerSwitches::kTargetDir
                             : HasOption(InstallerSwitches::kInstDir)   ? InstallerSwitches::kInstDir
                                                                        : nullptr;
  const std::wstring chosen = dirOption ? GetOption(dirOption) : L"";
  if (!chosen.empty()) {
    LogInfo(L"Found cmdline set install dir '%s'", chosen.c_str());
    options.installDir = ProjUtils::NormalizeInstallDir(chosen, configInfo_);
  }
  LogInfo(L"CApplication::_RunInstallQuiet, install to '%s'", options.installDir.c_str());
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
  {
    CInstallTasks tasks(options, nullptr, false);
    InstallUtils::AddInstallPipeline(tasks, nullptr, false);
    result = tasks.RunAllTasksSync();
  }
  if (result.code != 0) {
    LogError(L"quiet install failed, error code:%d", result.code);
    return result.code;
  }
  LogInfo(L"quiet install success");
  SetInstallStage(kStageInstallSuccess);
  if (options.launchAfterInstall) _LaunchAgent(result.message);
  return 0;
}

bool CInstallApp::_AskCloseRunningApp() {
  std::vector<CFoundProcess> found;
  ProjUtils::FindProductProcesses(configInfo_, &found, L"");
  LogInfo(L"InstallUtils::Install, find process finish");
  if (found.empty()) return false;
  for (const CFoundProcess& process : found)
    LogWarn(L"InstallUtils::Install, new running pid=%d, %s", static_cast<int>(process.pid),
            process.imagePath.c_str());
  // The message names the product twice; the button confirms the close.
  const std::wstring format = GetLocaleText("Orvik_Installer_ProgramOpenNote");
  const std::wstring name = GetProductDisplayName();
  std::wstring text(format.size() + 2 * name.size() + 16, L'\0');
  const int n = _snwprintf(text.data(), text.size(), format.c_str(), name.c_str(), name.c_str());
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // One button: pressing it closes the application; closing the box leaves it to task 1.
  auto* box = new CMessageBoxV2(1);
  box->SetMessage(text);
  box->SetYesText(GetLocaleText("Orvik_Installer_InstallNowButton"));
  box->SetButtonMode(CMessageBoxV2::kYesOnly);
  if (box->ShowModal(nullptr, nullptr, true) != CMessageBoxV2::kResultYes) return false;
  LogInfo(L"InstallUtils::Install, user choose kill");
  for (const CFoundProcess& process : found) Utils::KillProcess(process);
  return true;
}
