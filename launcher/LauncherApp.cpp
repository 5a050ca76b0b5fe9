#include "launcher/LauncherApp.h"

#include <shlwapi.h>

#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/product/journal/UpdatingLock.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/switches/LauncherSwitches.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/system/MutexUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "launcher/LauncherExitCodes.h"

namespace {

const wchar_t kLayersKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// Compatibility layers that Windows or users record for old setups; they would make the
// launcher see a wrong Windows version or a wrong DPI.
const wchar_t* const kRemovedLayers[] = {
    L"WIN95",    L"WIN98",    L"WIN4SP5",  L"WIN2000", L"WINXPSP2",    L"WINXPSP3",    L"VISTARTM",
    L"VISTASP1", L"VISTASP2", L"WIN7RTM",  L"WINSRV03SP1", L"WINSRV08SP1", L"WIN8RTM", L"HIGHDPIAWARE",
};

// The application updates itself, or an install runs: the name is probed and let go at once.
// Another start's probe holds it for an instant (a double click starts two), an update for its
// whole run: only a name that stays held for half a second, by one of the product's own
// processes, means an update. Any program can hold an object of that name.
bool IsProductUpdating(const ConfigInfo& config, const std::wstring& installDir) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (ProjUtils::TakeUpdatingLock(config.GetProductKind())) return false;
    Sleep(100);
  }
  if (ProjUtils::FindUpdatingNameHolders(config, installDir).AnyUpdate()) return true;
  LogWarn(L"no update of the product holds its updating name, the start goes on");
  return false;
}

}  // namespace

int CLauncherApp::_CheckElevatedRun() {
  if (!Utils::IsAdmin()) return 0;
  if (_RefusesRepeatedOptions({CommonSwitches::kCommand, ProjUtils::kRunTypeOption, ProjUtils::kRunExeOption,
                               ProjUtils::kRunParamsOption, ProjUtils::kPipeNameOption, ProjUtils::kStartHiddenOption,
                               ProjUtils::kWaitTimeMsOption}))
    return kExitElevatedRepeatedOption;
  // A copy of the launcher in a folder the user can change, started through the task, would
  // otherwise start whatever lies beside it with administrator rights.
  if (ProjUtils::IsStartedByUpdateTask() && !Utils::IsUnderProgramFiles(launcherPath_)) {
    LogError(L"elevated run refused, launcher '%s' started by the task lies outside Program Files",
             launcherPath_.c_str());
    return kExitElevatedPlaceRefused;
  }
  return 0;
}

int CLauncherApp::Run(const std::wstring& cmdLine) {
  _ParseCmdLine(cmdLine);
  rawCmdLine_ = cmdLine;
  // The task's own launcher: its log, report and folders come from the token from here on.
  if (GetOption(CommonSwitches::kCommand) == ProjUtils::kRunUpdateCommand) _ServesCaller();
  if (const int refused = _ApplyCallerRunPolicy(L"launcher")) return refused;
  launcherPath_ = Utils::GetModulePath();
  installDir_ = Utils::GetDirPath(launcherPath_);
  _AddAppCompatFlagsEntry();
  if (!HasOption(LauncherSwitches::kIgnoreRemoveCompatFlag)) _RemoveAppCompatFlagsEntry(launcherPath_);
  _InitLogTag(L"launcher");
  if (!_InitConfigInfo()) return kExitConfigInvalid;
  InitLogInStorage(Utils::GetLocalAppDataDir(configInfo_.dataDirName, true), L"launcher");
  if (!_InitLanguage()) return kExitLanguageFailed;
  if (const int refused = _CheckElevatedRun()) return refused;
  if (IsProductUpdating(configInfo_, installDir_)) {
    _ShowUpdatingMessage();
    return kExitProductUpdating;
  }
  switch (_SettleInstallFolder()) {
    case FolderState::kUsable:
      break;
    case FolderState::kUpdating:
      _ShowUpdatingMessage();
      return kExitProductUpdating;
    case FolderState::kUnfinishedUpdate:
      _ShowUnfinishedUpdateMessage();
      return kExitUpdateUnfinished;
  }
  // A run elevated for a caller would test the caller's paths as administrator and tell the
  // caller; an administrator's own run tests only its own.
  if (!cmdLine.empty() && !IsElevatedForCaller()) _ReportDraggedPaths();

  command_ = GetOption(CommonSwitches::kCommand);
  // Only the start path keeps the folder's lock, for its moves; the commands need none.
  if (!command_.empty() || IsElevatedForCaller()) folderLock_.Release();
  if (command_ == ProjUtils::kRunUpdateCommand) {
    _StartCom();
    const int result = RunUpdate();
    ProjUtils::AppendUpdateReport(configInfo_.dataDirName, "update_launcher_run_task", "", "version",
                                  configInfo_.productVersionUtf8, "ret", std::to_string(result));
    return result;
  }
  if (command_ == LauncherSwitches::kRebuildTaskScheduleCommand) {
    _StartCom();
    return AddTaskSchedule();
  }
  if (command_ == LauncherSwitches::kRunUninstallCommand) {
    _StartCom();
    return _RunUninstaller();
  }
  // The application never runs with administrator rights that another process asked for.
  if (IsElevatedForCaller()) {
    LogError(L"launch refused, the launcher runs elevated for another process");
    return kExitElevatedLaunchRefused;
  }
  return _RunLaunch();
}

CLauncherApp::FolderState CLauncherApp::_SettleInstallFolder() {
  const ProjUtils::InstallMode recorded = ProjUtils::FindInstallModeOfFolder(configInfo_, installDir_);
  if (!folderLock_.Take(installDir_, recorded == ProjUtils::kInstallModeMachine, ProjUtils::LockUse::kChangeNow)) {
    const bool journal = ProjUtils::HasInstallJournal(installDir_);
    if (folderLock_.outcome() == ProjUtils::FolderLockOutcome::kFolderNotWritable) {
      // Nothing runs there (a live installer holds the updating name, probed before): a journal
      // is an upgrade that stopped, and only an administrator's run may take it back.
      if (journal) LogWarn(L"an upgrade of the install folder stopped half-way; an administrator's run takes it back");
      return journal ? FolderState::kUnfinishedUpdate : FolderState::kUsable;
    }
    // Without the lock the start changes nothing: a holder that changes nothing now, one that
    // stalled, or something of the lock's name that only the installer clears. It still starts
    // the application unless the folder holds an upgrade's journal, which it must not start from.
    return journal ? FolderState::kUpdating : FolderState::kUsable;
  }
  ProjUtils::ResolveInterruptedInstall(ProjUtils::MakeJournalScope(configInfo_, installDir_), recorded, folderLock_);
  mayChangeFolder_ = !ProjUtils::HasInstallJournal(installDir_);
  if (!mayChangeFolder_) LogWarn(L"install journal left in place: the start changes nothing in the install folder");
  return FolderState::kUsable;
}

void CLauncherApp::_StartCom() {
  if (!com_) com_ = std::make_unique<CComInitializer>();
}

bool CLauncherApp::_RemoveAppCompatFlagsEntry(const std::wstring& launcherPath) {
  if (launcherPath.empty()) {
    LogInfo(L"CLauncherApp::_RemoveAppCompatFlagsEntry, app path is empty.");
    return false;
  }
  const std::wstring value = Utils::ReadRegString(HKEY_CURRENT_USER, kLayersKey, launcherPath, L"");
  if (value.empty()) {
    LogInfo(L"CLauncherApp::_RemoveAppCompatFlagsEntry, app path is %s, no compat flag or permission.",
            launcherPath.c_str());
    return false;
  }
  std::vector<std::wstring> words = Utils::SplitByBlank(value);
  for (const wchar_t* layer : kRemovedLayers) {
    std::erase_if(words, [layer](const std::wstring& word) { return Utils::EqualsNoCase(word, layer); });
  }
  if (words.empty()) {
    Utils::DeleteRegValue(kLayersKey, launcherPath);
    LogInfo(L"CLauncherApp::_RemoveAppCompatFlagsEntry, app path is %s, delete compat flag.", launcherPath.c_str());
    return true;
  }
  std::wstring joined;
  for (const std::wstring& word : words) joined += (joined.empty() ? L"" : L" ") + word;
  if (Utils::EqualsNoCase(joined, value)) {
    LogInfo(L"CLauncherApp::_RemoveAppCompatFlagsEntry, app path is %s, no need change compat flag.",
            launcherPath.c_str());
    return false;
  }
  const bool written = Utils::WriteRegString(HKEY_CURRENT_USER, kLayersKey, launcherPath, joined);
  LogInfo(written ? L"CLauncherApp::_RemoveAppCompatFlagsEntry, app path is %s, compat flag set ok."
                  : L"CLauncherApp::_RemoveAppCompatFlagsEntry, app path is %s, compat flag set fail.",
          launcherPath.c_str());
  return written;
}

void CLauncherApp::_ReportDraggedPaths() {
  LogInfo(L"CmdLine size is %d", static_cast<int>(positional_.size()));
  for (size_t i = 0; i < positional_.size(); ++i) {
    const int index = static_cast<int>(i);
    std::wstring text = GetPositionalArg(i);
    if (!text.empty() && text.front() == L'"' && text.back() == L'"')
      text = text.size() >= 2 ? text.substr(1, text.size() - 2) : L"";
    if (!PathFileExistsW(text.c_str())) {
      LogInfo(L"CmdLine[%d]:%s", index, text.c_str());
      continue;
    }
    const char* kind = "file";
    if (PathIsDirectoryW(text.c_str())) {
      kind = "dir";
      LogInfo(L"CmdLine[%d] is dir path", index);
    } else if (Utils::EqualsNoCase(PathFindExtensionW(text.c_str()), L".lnk")) {
      kind = "lnk";
      LogInfo(L"CmdLine[%d] is lnk path", index);
    } else {
      LogInfo(L"CmdLine[%d] is other path", index);
    }
    ProjUtils::AppendUpdateReport(configInfo_.dataDirName, "update_launcher_drag_file", "", "file_ex", kind, "",
                                  "");
  }
}
