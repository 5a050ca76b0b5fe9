#include "uninstaller/UninstallApp.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <optional>
#include <string>

#include "foundation/product/StartupExitCodes.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/ElevatedTarget.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/VersionIni.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/switches/UninstallerSwitches.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/system/SystemUtils.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/text/TimeUtils.h"
#include "foundation/updatetask/ElevatedRun.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "foundation/windows/MessageBoxV2.h"
#include "uninstaller/ShellCleanup.h"
#include "uninstaller/TempUninstallerCopy.h"
#include "uninstaller/UninstallConfirmDialog.h"
#include "uninstaller/UninstallRoutine.h"
#include "uninstaller/UninstallerExitCodes.h"

namespace {

// Shows the process id and holds the run until the box is closed: time to attach a debugger.
void ShowWaitDebugBox() {
  const std::wstring text = L"uninstaller wait debug, pid=" + std::to_wstring(GetCurrentProcessId());
  MessageBoxW(nullptr, text.c_str(), nullptr, MB_OK);
}

}  // namespace

int ShowUninstallerMessage(const std::wstring& text) {
  auto* box = new CMessageBoxV2(CMessageBoxV2::Kind::kQuestion);
  box->SetButtonMode(CMessageBoxV2::kYesOnly);
  box->SetMessage(text);
  box->SetTitle(CBaseWindow::UiText("Orvik_Uninstaller_AlarmTitle"));
  box->SetYesText(CBaseWindow::UiText("Orvik_Uninstaller_Confirm"));
  return box->ShowModal();
}

int CUninstallApp::Run(const std::wstring& cmdLine) {
  _ParseCmdLine(cmdLine);
  rawCmdLine_ = cmdLine;
  if (const int refused = _ApplyCallerRunPolicy(L"uninstaller")) return refused;
  if (HasOption(UninstallerSwitches::kWaitDebug)) ShowWaitDebugBox();
  _InitLogTag(L"uninstall");
  _AddAppCompatFlagsEntry();
  if (!_InitConfigInfo()) return kExitConfigInvalid;
  // Not in the data folder: this run may delete it.
  InitLogInStorage(Utils::GetTempDir(configInfo_.dataDirName), L"uninstaller");
  if (!_InitLanguage()) return kExitLanguageFailed;
  if (IsElevatedForCaller() && _RefusesRepeatedOptions({CommonSwitches::kCommand, UninstallerSwitches::kSourcePath}))
    return kExitElevatedRepeatedOption;
  if (!_InitUISkin()) return kUninstallSkinFailed;
  command_ = GetOption(CommonSwitches::kCommand);
  return _RunUninstall();
}

int CUninstallApp::_RunUninstall() {
  const bool quiet = HasOption(CommonSwitches::kQuiet);
  if (!ProjUtils::EnsureRunAsTempUninstaller(Utils::Format(L"unst%lld", Utils::GetUnixTimeMs()), quiet).empty()) return 0;

  std::wstring installDir = Utils::GetDirPath(GetOption(UninstallerSwitches::kSourcePath));
  if (installDir.empty()) installDir = Utils::GetModuleDir();
  installDir = Utils::EnsureTrailingSlash(installDir);
  ProjUtils::InstallMode mode = ProjUtils::FindInstallModeOfFolder(configInfo_, installDir);
  SetInstallMode(mode);
  LogInfo(L"install mode type: %d", mode);
  if (const std::optional<int> ended = _CheckBeforeUninstall(quiet, installDir, &mode)) return *ended;
  _Uninstall(quiet, installDir, mode);
  return 0;
}

std::optional<int> CUninstallApp::_CheckBeforeUninstall(bool quiet, const std::wstring& installDir,
                                                        ProjUtils::InstallMode* mode) {
  // The folder's write probe serves only a relaunch: a run that may not relaunch (an elevated
  // one among them) writes nothing into a folder its caller named.
  if (ProjUtils::MayRelaunchElevated(HasOption(ProjUtils::kTriedAdminOption))) {
    const bool askedByCmdLine = HasOption(CommonSwitches::kAsAdminUser);
    LogInfo(L"whether need to run as admin. check by cmdline: %d", askedByCmdLine ? 1 : 0);
    if (askedByCmdLine || *mode == ProjUtils::kInstallModeMachine) return _CheckRunAsAdmin(quiet);
    const bool notWritable = !Utils::IsDirWritable(installDir);
    LogInfo(L"whether need to run as admin. check by dir writeable: %d", notWritable ? 1 : 0);
    if (notWritable) return _CheckRunAsAdmin(quiet);
  }
  // Without administrator rights an install for all users cannot be removed (its folder and
  // machine entries refuse), and a start that went half-way would say it had: refused before
  // anything is asked or changed. The instance the machine update task started runs with the
  // task's rights.
  if (*mode == ProjUtils::kInstallModeMachine && !Utils::IsAdmin() && !ProjUtils::IsStartedByUpdateTask()) {
    LogError(L"CUninstallApp::_RunUninstall install for all users, no administrator rights, nothing removed");
    if (!quiet)
      ShowUninstallerMessage(Utils::Format(GetLocaleText("Orvik_Uninstaller_AdminRightsNeeded").c_str(),
                                           GetProductDisplayName().c_str()));
    return kUninstallElevationFailed;
  }
  // An elevated run for another process removes only the install that its kind of run may act
  // on (ProjUtils::ChooseElevatedInstall), never whatever "source_path" or its own folder point at.
  if (IsElevatedForCaller()) {
    const ProjUtils::ElevatedInstall target =
        ProjUtils::ChooseElevatedInstall(configInfo_, *mode, IsConfirmedAtPrompt(), false);
    if (target.refusal != 0) return target.refusal;
    if (target.dir.empty() || !Utils::EqualsNoCase(target.dir, installDir)) {
      LogError(L"CUninstallApp::_RunUninstall elevated run for unregistered folder '%s', skip", installDir.c_str());
      return kExitElevatedNotRecordedInstall;
    }
  }

  // An upgrade ended half-way is taken back first, so that what is removed is the whole previous
  // install: only the install this run's checks chose, and never the live journal of the
  // installer that runs this uninstaller.
  if (!HasOption(UninstallerSwitches::kKeepInstallJournal)) {
    _SettleInterruptedInstall(installDir, *mode);
    *mode = ProjUtils::FindInstallModeOfFolder(configInfo_, installDir);
    SetInstallMode(*mode);
  }

  if (!quiet && (new CUninstallConfirmDialog())->ShowModal() != IDYES) {
    LogInfo(L"CUninstallApp::_RunUninstall user abort uninstall process");
    return 0;
  }

  return std::nullopt;
}

void CUninstallApp::_Uninstall(bool quiet, const std::wstring& installDir, ProjUtils::InstallMode mode) {
  if (!Utils::FileExists(Utils::PathJoin(installDir, ProjUtils::kVersionIniName))) {
    LogError(L"CUninstallApp::_RunUninstall unsafe to delete install directory, remove registry and shortcuts only.");
    if (!quiet) ShowUninstallerMessage(GetLocaleText("Orvik_Uninstaller_UnsafeToDelete"));
  }
  UninstallOptions options;
  options.installMode = mode;
  options.quiet = quiet;
  options.deleteUserData = quiet ? false : deleteUserData_;
  // The upgrade's own run of this uninstaller leaves the folder's lock and journal to the installer.
  ProjUtils::InstallFolderLock folderLock;
  if (!HasOption(UninstallerSwitches::kKeepInstallJournal) &&
      folderLock.Take(installDir, mode == ProjUtils::kInstallModeMachine, ProjUtils::LockUse::kChangeNow))
    options.folderLock = &folderLock;
  UninstallUtils::UninstallProduct product;
  product.config = GetConfigInfo();
  product.displayName = GetProductDisplayName();
  product.browserSuffix = GetLocaleText("Orvik_Browser_Suffix");
  product.unsafeToDelete = GetLocaleText("Orvik_Uninstaller_UnsafeToDelete");
  product.userDataLinkKept = GetLocaleText("Orvik_Uninstaller_UserDataLinkKept");
  product.showMessage = [](const std::wstring& text) { ShowUninstallerMessage(text); };
  UninstallUtils::Uninstall(product, installDir, ProgressCallback(), options);

  if (Utils::IsAdmin()) {
    LogInfo(L"run as admin. try to delete shortcuts from public desktop");
    const std::wstring publicIcon = Utils::GetCommonDesktopPath(GetProductDisplayName() + L".lnk");
    if (Utils::FileExists(publicIcon)) {
      LogInfo(L"delete public desktop icon '%s'", publicIcon.c_str());
      DeleteFileW(publicIcon.c_str());
    }
  }
  if (!quiet)
    ShowUninstallerMessage(
        Utils::Format(GetLocaleText("Orvik_Installer_ProgramUninstalled").c_str(), GetProductDisplayName().c_str()));
  UninstallUtils::DeleteImageProgIds(configInfo_);
  // The copy in %TEMP% stays for the system's temp clean-up: a boot delete there could be
  // redirected by the user to any file.
  const std::wstring ownPath = Utils::GetModulePath();
  if (Utils::IsUnderProgramFiles(ownPath)) MoveFileExW(ownPath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void CUninstallApp::_SettleInterruptedInstall(const std::wstring& installDir, ProjUtils::InstallMode mode) {
  if (!ProjUtils::HasInstallJournal(installDir)) return;
  // Released before the folder's files go: the lock file lies in it.
  ProjUtils::InstallFolderLock lock;
  if (lock.Take(installDir, mode == ProjUtils::kInstallModeMachine, ProjUtils::LockUse::kChangeNow))
    ProjUtils::ResolveInterruptedInstall(ProjUtils::MakeJournalScope(configInfo_, installDir), mode, lock);
}

int CUninstallApp::_CheckRunAsAdmin(bool quiet) {
  // Quiet runs show no prompt: the task is their only way.
  if (_RelaunchElevated(ProjUtils::kRunTypeUninstall, !quiet).started) return 0;
  if (quiet) LogError(L"quiet skip run as admin");
  return kUninstallElevationFailed;
}
