/*
 * Takes the installer from its command line to an exit code. Run carries out the start-up steps in
 * a fixed order, and a step that fails, refuses the run or hands it to another instance ends it
 * with its own code. Later steps lean on earlier ones: the log folder comes from the loaded
 * configuration, and the choice of mode from command_, which is filled last. _Dispatch then calls
 * one mode, with the install window as the fallback; that mode feeds configuration overrides and
 * the signature decision to the window and pumps messages until it quits.
 */
#include "installer/modes/InstallApp.h"

#include <windows.h>

#include <cJSON.h>

#include <memory>

#include "foundation/app/EventReporter.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallStage.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/switches/InstallerSwitches.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/ui/PaintManager.h"
#include "foundation/updatetask/ElevatedRun.h"
#include "installer/entries/InstallerTag.h"
#include "installer/modes/InstallerExitCodes.h"
#include "installer/window/DownloadWindow.h"
#include "telemetry/api/LumoReport.h"

int CInstallApp::Run(const std::wstring& cmdLine) {
  _ParseCmdLine(cmdLine);
  // The relaunch as the desktop user rebuilds its command line from this text, so it must be
  // stored before those checks.
  rawCmdLine_ = cmdLine;
  // Any non-zero result is the exit code itself; zero lets the run go on.
  if (const int refused = _ApplyCallerRunPolicy(L"installer")) return refused;
  _AddAppCompatFlagsEntry();
  if (!_InitConfigInfo()) return kExitConfigInvalid;
  // The tag is stored in configInfo_, so this must follow the loading of the configuration and
  // precede the Init call that passes configInfo_ to the event reporter.
  _ReadInstallerTag();
  const std::wstring logDir = _GetLogDir();
  _InitLogTag(L"install");
  InitLog(logDir, L"installer");
  LogInfo(L"CmdLine:%s", rawCmdLine_.c_str());
  if (!_InitLanguage()) return kExitLanguageFailed;
  // Only a run elevated for a caller is held to this; any other run may repeat these options.
  if (IsElevatedForCaller() &&
      _RefusesRepeatedOptions({CommonSwitches::kCommand, InstallerSwitches::kInstallMode, InstallerSwitches::kDestDir,
                               InstallerSwitches::kOrvikZip, InstallerSwitches::kMsiUpgradeGuid}))
    return kExitElevatedRepeatedOption;
  if (!_InitUISkin()) return kExitSkinFailed;
  if (_CheckRunAsDesktopUser()) return kExitRelaunchedAsDesktopUser;
  if (_CheckRunAsAdmin()) return kExitRelaunchedAsAdmin;
  // _IsQuietRun and _Dispatch both read command_. Before this assignment a quiet install named by
  // its command alone would not count as quiet.
  command_ = GetOption(CommonSwitches::kCommand);
  // The quiet install keeps the do-nothing delegate; every other run reports to the client.
  if (!_IsQuietRun()) EventReporter::Instance().SetDelegate(std::make_unique<LumoReport>());
  EventReporter::Instance().Init(configInfo_);
  return _Dispatch();
}

// An elevated instance acts for a caller with fewer rights: it writes its log where the
// defaults say, not where the caller asked.
std::wstring CInstallApp::_GetLogDir() const {
  if (HasOption(InstallerSwitches::kLogDir) && !HasOption(ProjUtils::kTriedAdminOption) && !IsElevatedForCaller())
    return GetOption(InstallerSwitches::kLogDir);
  return Utils::PathJoin(Utils::GetLocalAppDataDir(configInfo_.dataDirName, true), L"sdk_storage\\log");
}

// A missing or unreadable tag is no error: the run goes on with an empty one.
void CInstallApp::_ReadInstallerTag() {
  std::string value;
  configInfo_.installerTag = ReadPeTag(Utils::GetModulePath(), value) ? Utils::Utf8ToWide(value) : L"";
}

bool CInstallApp::_IsQuietRun() const {
  return command_ == InstallerSwitches::kQuietInstallCommand || HasOption(CommonSwitches::kQuiet);
}

// With "quiet" present, "msi_install" ends in _RunInstallQuiet because the quiet row stands above
// it, while the pack command still packs. An unknown or empty command without "quiet" matches no
// row and opens the window.
int CInstallApp::_Dispatch() {
  const bool quiet = _IsQuietRun();
  // First match wins: the offline-package modes run even with "quiet".
  const struct {
    bool matches;
    int (CInstallApp::*mode)();
  } table[] = {
      {command_ == InstallerSwitches::kPackCommand, &CInstallApp::_RunPackZip},
      {command_ == InstallerSwitches::kUnpackCommand, &CInstallApp::_RunUnpack},
      {command_ == InstallerSwitches::kUnzipCommand, &CInstallApp::_RunUnzip},
      {quiet, &CInstallApp::_RunInstallQuiet},
      {command_ == InstallerSwitches::kMsiUninstallCommand, &CInstallApp::_RunUninstallMsi},
      {command_ == InstallerSwitches::kMsiInstallCommand, &CInstallApp::_RunMsiInstall},
  };
  for (const auto& entry : table) {
    if (entry.matches) return (this->*entry.mode)();
  }
  return _RunInstallUI();
}

// The comparison is exact: an option given as "on" or "0" is present and still yields false.
bool CInstallApp::_GetBoolOption(const std::wstring& name) const {
  if (!HasOption(name)) return false;
  const std::wstring value = GetOption(name);
  return value.empty() || value == L"true" || value == L"yes" || value == L"1";
}

bool CInstallApp::_SkipSignatureCheck() const {
  // A caller's switch never waives a check of a run elevated for it.
  if (HasOption(InstallerSwitches::kIgnoreSignature) && IsElevatedForCaller())
    LogError(L"ignore_signature refused, the run is elevated for another process");
  else if (HasOption(InstallerSwitches::kIgnoreSignature))
    return GetOption(InstallerSwitches::kIgnoreSignature) != L"0";
  // Reached without the option, or after its refusal above: the version text alone decides. A
  // version such as "2.1.0-alpha" contains a marker and skips the check, "2.1.0" does not.
  bool skip = false;
  for (const wchar_t* marker : {L"dev", L"alpha", L"prerelease", L"staging"}) {
    if (configInfo_.productVersion.find(marker) != std::wstring::npos) skip = true;
  }
  LogInfo(L"RunInstallUI ver:%s, ignore_signature:%d", configInfo_.productVersion.c_str(), skip ? 1 : 0);
  return skip;
}

// Turns {"installer_ui":{"ok":{"text":"Go"}}} into overrides["ok"]["text"] = "Go". Entries of the
// wrong type or without a name are passed over one by one, so a bad one does not cost the others.
CInstallApp::ControlAttributes CInstallApp::_GetControlOverrides() const {
  ControlAttributes overrides;
  const cJSON* ui = configRoot_ ? cJSON_GetObjectItem(configRoot_, "installer_ui") : nullptr;
  // cJSON_IsObject is false for a null pointer, so a missing configuration or member also ends
  // here with an empty map.
  if (!cJSON_IsObject(ui)) return overrides;
  for (const cJSON* control = ui->child; control; control = control->next) {
    if (!cJSON_IsObject(control) || !control->string || !*control->string) continue;
    std::map<std::wstring, std::wstring> attributes;
    for (const cJSON* attr = control->child; attr; attr = attr->next) {
      if (!cJSON_IsString(attr) || !attr->string || !*attr->string) continue;
      attributes[Utils::Utf8ToWide(attr->string)] = Utils::Utf8ToWide(attr->valuestring);
    }
    // Assignment replaces, it does not merge: if a control name occurs twice, the later entry with
    // attributes wins whole.
    if (!attributes.empty()) overrides[Utils::Utf8ToWide(control->string)] = std::move(attributes);
  }
  return overrides;
}

int CInstallApp::_RunInstallUI() {
  LogInfo(L"CApplication::_RunInstallUI");
  // True means this instance must not install; endCode_ is then 0 after a successful hand-over and
  // a failure code otherwise.
  if (_CheckInstallMode(false)) return endCode_;
  const bool skipSignature = _SkipSignatureCheck();
  const bool disableTaskSchedule = HasOption(InstallerSwitches::kDisableTaskSchedule);
  const ControlAttributes overrides = _GetControlOverrides();
  // The toolkit owns the window from here; it is never destroyed before the process ends.
  auto* window = new CDownloadWindow(overrides, skipSignature, disableTaskSchedule);
  if (!window->CreateMainWindow() || !window->GetHWND()) {
    LogError(L"CInstallApp::_RunInstallUI, create window failed, %s", window->GetLoadError().c_str());
    delete window;  // a window that was never made sends no final message
    return kExitInstallWindowNotCreated;
  }
  window->ShowWindow(true);
  SetInstallStage(kStageLaunchDownloader);
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error; testing for more than 0 ends the loop on
  // both, where a plain truth test would spin on -1.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // A message the toolkit has consumed must not reach the window procedure a second time.
    if (ui::PaintManager::TranslateMessage(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
