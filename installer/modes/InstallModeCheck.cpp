// The account and the install mode before anything is installed: the relaunches as the desktop
// user or as administrator, and the all-users install handed to an elevated instance (the
// machine update task first, the "runas" prompt second), each hand-over attempt recorded in
// update_report.json. Main thread.
#include <windows.h>

#include <string>

#include "foundation/logging/Logger.h"
#include "foundation/product/ElevatedTarget.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/switches/InstallerSwitches.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/system/OwnedProcess.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/SystemUtils.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/updatetask/ElevatedRun.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "foundation/windows/MessageBoxV2.h"
#include "installer/modes/InstallApp.h"
#include "installer/modes/InstallerExitCodes.h"

namespace {

std::wstring CurrentFolder() {
  wchar_t folder[MAX_PATH] = {};
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, folder);
  return n > 0 && n < MAX_PATH ? std::wstring(folder, n) : std::wstring();
}

}  // namespace

bool CInstallApp::_CheckRunAsDesktopUser() {
  if (!HasOption(InstallerSwitches::kAsDesktopUser) || HasOption(InstallerSwitches::kTriedDesktopUser) ||
      !Utils::IsVistaOrLater() || !Utils::IsAdmin())
    return false;
  LogWarn(L"CInstallWindow::_CheckRunAsDesktopUser, rerun as desktop user");
  const std::wstring self = Utils::GetModulePath();
  const std::wstring commandLine = L"\"" + self + L"\" " + rawCmdLine_ + L" " +
                                   CommonSwitches::SwitchArg(InstallerSwitches::kTriedDesktopUser);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!Utils::CreateProcessAsDesktopUser(commandLine, CurrentFolder(), &startup, &started)) {
    LogError(L"CInstallApp::_CheckRunAsDesktopUser, RunAsDesktopUser failed, path=%s, cmd=%s, error=%d",
             self.c_str(), commandLine.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  Utils::OwnedProcess::Adopt(started);  // the relaunched installer runs on by itself
  return true;
}

bool CInstallApp::_CheckRunAsAdmin() {
  return HasOption(CommonSwitches::kAsAdminUser) && _RelaunchElevated(L"", true).started;
}

bool CInstallApp::_CheckInstallMode(bool quiet) {
  endCode_ = 0;
  const std::wstring requested = GetOption(InstallerSwitches::kInstallMode);
  LogInfo(L"orvik command line install mode is %s", requested.c_str());
  const ProjUtils::InstallMode existing = ProjUtils::GetInstalledMode(configInfo_.productInfoKey);
  LogInfo(L"orvik old version install mode is %d", existing);
  bool allUsers = false;
  if (existing == ProjUtils::kInstallModeMachine) {
    if (!requested.empty() && requested != L"all_user")
      LogWarn(L"orvik overwrite install all_user, command '%s' ignored", requested.c_str());
    allUsers = true;
  } else if (existing != ProjUtils::kInstallModeNone) {
    if (!requested.empty() && requested != L"cur_user")
      LogWarn(L"orvik overwrite install cur_user, command '%s' ignored", requested.c_str());
  } else if (requested == L"all_user") {
    LogInfo(L"orvik new install all_user");
    allUsers = true;
  } else {
    LogInfo(L"orvik new install cur_user");
  }
  // A run elevated for a caller acts only on the install its kind of run may act on; the user who
  // confirmed the prompt gets the install that their own records name, per-user included.
  if (IsElevatedForCaller()) {
    const ProjUtils::ElevatedInstall target = ProjUtils::ChooseElevatedInstall(
        configInfo_, allUsers ? ProjUtils::kInstallModeMachine : ProjUtils::kInstallModeUser, IsConfirmedAtPrompt(),
        true);
    if (target.refusal != 0) {
      endCode_ = target.refusal;
      return true;
    }
    LogInfo(L"elevated run for the install in '%s'", target.dir.c_str());
  }
  if (!allUsers) {
    SetInstallMode(ProjUtils::kInstallModeUser);
    LogInfo(L"orvik install for cur_user, skip become admin");
    return false;
  }
  if (Utils::IsAdmin()) {
    LogInfo(L"orvik install for all user");
    SetInstallMode(ProjUtils::kInstallModeMachine);
    return false;
  }
  const ProjUtils::RelaunchOutcome outcome = _HandOverToAdmin(quiet);
  if (outcome.refused && existing == ProjUtils::kInstallModeNone) {
    // A new install that cannot be had for all users is had for this user.
    LogInfo(L"orvik install for cur user");
    SetInstallMode(ProjUtils::kInstallModeUser);
    return false;
  }
  if (outcome.refused) {
    // Over an install for all users a second, per-user copy would never be upgraded: every later
    // run goes the machine's way.
    LogError(L"install for all users exists and this run has no administrator rights, quit install");
    if (!quiet) _ShowAdminMustUpdate();
  }
  if (!outcome.started) endCode_ = kExitLaunchAsAdminFailed;
  return true;
}

void CInstallApp::_ShowAdminMustUpdate() {
  const std::wstring name = GetProductDisplayName();
  auto* box = new CMessageBoxV2(CMessageBoxV2::Kind::kErrorNotice);
  box->SetButtonMode(CMessageBoxV2::kYesOnly);
  box->SetMessage(Utils::Format(GetLocaleText("Orvik_Installer_AdminMustUpdate").c_str(), name.c_str(), name.c_str()));
  box->SetYesText(CBaseWindow::UiText("Orvik_Installer_ExitButton"));
  box->ShowModal();
}

ProjUtils::RelaunchOutcome CInstallApp::_HandOverToAdmin(bool quiet) {
  const std::string version = configInfo_.productVersionUtf8;
  const ProjUtils::RelaunchOutcome outcome = _RelaunchElevated(ProjUtils::kRunTypeInstall, !quiet);
  if (outcome.refused) return outcome;
  ProjUtils::AppendUpdateReport(configInfo_.dataDirName, "update_install_admin_task", "", "version", version, "ret",
                                std::to_string(static_cast<long>(outcome.taskResult)));
  if (outcome.promptTried)
    ProjUtils::AppendUpdateReport(configInfo_.dataDirName, "update_install_admin_uac", "", "version", version, "ret",
                                  std::to_string(outcome.promptResult));
  if (outcome.started) return outcome;
  LogError(L"Launch as admin failed, quit install");
  ProjUtils::AppendUpdateReport(configInfo_.dataDirName, "update_install_admin_fail", "", "version", version, "ret",
                                std::to_string(outcome.promptResult));
  return outcome;
}
