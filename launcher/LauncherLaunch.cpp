// The launch path: the current version folder brought to its fixed name, the application
// started with the launcher's arguments, the version file rewritten and old versions removed.
#include <windows.h>
#include <shlwapi.h>

#include <cwchar>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/VersionDirs.h"
#include "foundation/product/VersionIni.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/product/journal/UpdatingLock.h"
#include "foundation/switches/ApplicationSwitches.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/text/TimeUtils.h"
#include "launcher/LauncherApp.h"
#include "launcher/LauncherExitCodes.h"

namespace {

constexpr size_t kCmdLineBufferChars = 10240;

std::wstring AsideName(const std::wstring& name) {
  return Utils::Format(L"%s%s-%d", name.c_str(), ProjUtils::kSetAsideSuffix,
                       static_cast<int>(Utils::GetUnixTimeMs() / 1000));
}

std::wstring StripTrailingSlash(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

bool MoveLogged(const std::wstring& from, const std::wstring& to) {
  LogInfo(L"Rename %s to %s", from.c_str(), to.c_str());
  if (MoveFileW(from.c_str(), to.c_str())) return true;
  LogError(L"Rename %s to %s failed, error=%d", from.c_str(), to.c_str(), static_cast<int>(GetLastError()));
  return false;
}

// The launcher's failure box with the system's text for the error.
void ShowSystemErrorBox(DWORD code, const std::wstring& what) {
  std::wstring text = what + L" failed unknown error";
  wchar_t* message = nullptr;
  if (code != 0 &&
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&message),
                     0, nullptr) &&
      message) {
    text = Utils::Format(L"%s failed, error=%d, %s", what.c_str(), static_cast<int>(code), message);
  }
  if (message) LocalFree(message);
  MessageBoxW(nullptr, text.c_str(), L"Failed", MB_ICONWARNING);
}

}  // namespace

int CLauncherApp::_RunLaunch() {
  const bool updatePending =
      Utils::FileExists(Utils::GetLocalAppDataPath(configInfo_.dataDirName + L"\\update\\update.task"));
  const bool started = _LaunchExe(rawCmdLine_);
  _StartCom();
  if (!started) return kExitLaunchFailed;
  _UpdateVersionIni();
  if (updatePending) {
    LogInfo(L"update task exist.");
  } else {
    _DeleteOldVersions();
  }
  return 0;
}

bool CLauncherApp::_LaunchExe(const std::wstring& rawCmdLine) {
  if (rawCmdLine.find(L"/debugbreak") != std::wstring::npos) {
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    MessageBoxW(nullptr, pid.c_str(), nullptr, MB_OK);
  }
  const int64_t startTime = Utils::GetUnixTimeMs();
  bool fromManifest = false;
  ProjUtils::RestoreSetAsideVersionDir(configInfo_, installDir_);
  if (!ProjUtils::FindCurrentMainExe(configInfo_, installDir_, &currentVersionDirName_, &mainExePath_,
                                     &fromManifest)) {
    LogError(L"CLauncherApp::_LaunchExe, can't found main exe");
    MessageBoxW(nullptr, L"Can't find main exe file", nullptr, MB_ICONWARNING);
    return false;
  }
  LogInfo(L"CLauncherApp::_LaunchExe, found exe '%s'", mainExePath_.c_str());
  _SwitchToDefaultVersionDir(mainExePath_, currentVersionDirName_);
  if (!fromManifest) mainExePath_ = _RenameMainExe(mainExePath_);
  mainExeDir_ = Utils::GetDirPath(mainExePath_);

  const std::wstring startTimeText = std::to_wstring(static_cast<unsigned long long>(startTime));
  std::wstring commandLine = L"\"" + mainExePath_ + L"\" " + rawCmdLine + L" " +
                             CommonSwitches::SwitchArg(ApplicationSwitches::kStartTime, startTimeText);
  if (commandLine.size() >= kCmdLineBufferChars) commandLine.resize(kCmdLineBufferChars - 1);
  const std::wstring shown = Utils::Format(L"\"%s\" * --%s=%llu", mainExePath_.c_str(), ApplicationSwitches::kStartTime,
                                           static_cast<unsigned long long>(startTime));
  LogInfo(L"Launch app cmdline=%s", shown.c_str());

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, mainExeDir_.c_str(),
                      &startup, &info)) {
    const DWORD error = GetLastError();
    LogError(L"CreateProcessW failed, error=%d", static_cast<int>(error));
    ShowSystemErrorBox(error, Utils::Format(L"Launch process '%s'", mainExePath_.c_str()));
    return false;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  return true;
}

void CLauncherApp::_SwitchToDefaultVersionDir(std::wstring& mainExePath, std::wstring& versionDirName) {
  const std::wstring& fixedName = configInfo_.versionDirName;
  if (Utils::EqualsNoCase(versionDirName, fixedName)) return;
  const std::wstring target = Utils::PathJoin(installDir_, fixedName);
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
    MoveLogged(target, Utils::PathJoin(installDir_, AsideName(fixedName)));
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  const std::wstring current = Utils::PathJoin(installDir_, versionDirName);
  if (!MoveLogged(current, target)) return;
  versionDirName = fixedName;
  mainExePath = Utils::PathJoin(target, Utils::GetFileName(mainExePath, true));
}

std::wstring CLauncherApp::_RenameMainExe(const std::wstring& mainExePath) {
  const std::wstring name = Utils::GetFileName(mainExePath, true);
  const std::wstring wanted = Utils::PathJoin(Utils::GetDirPath(mainExePath), configInfo_.exeFileName);
  if (Utils::EqualsNoCase(name, configInfo_.exeFileName)) return wanted;
  LogInfo(L"CLauncherApp::_RenameMainExe rename main exe '%s' to '%s", mainExePath.c_str(), wanted.c_str());
  if (MoveFileExW(mainExePath.c_str(), wanted.c_str(), MOVEFILE_WRITE_THROUGH)) return wanted;
  LogError(L"CLauncherApp::_RenameMainExe failed, MoveFileExW '%s'->'%s' failed, error=%d", mainExePath.c_str(),
           wanted.c_str(), static_cast<int>(GetLastError()));
  return mainExePath;
}

void CLauncherApp::_UpdateVersionIni() {
  const std::wstring iniPath = Utils::PathJoin(installDir_, ProjUtils::kVersionIniName);
  std::string current;
  Utils::ReadWholeFile(iniPath, current);
  const std::string name = Utils::WideToUtf8(currentVersionDirName_);
  if (name.size() == current.size() &&
      std::equal(name.begin(), name.end(), current.begin(), [](char a, char b) {
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return fold(a) == fold(b);
      })) {
    LogInfo(L"KestroDesk.ini no change");
    return;
  }
  LogInfo(L"Write '%s' to KestroDesk.ini", currentVersionDirName_.c_str());
  if (!ProjUtils::WriteVersionIni(installDir_, currentVersionDirName_))
    LogError(L"Write '%s' fail, error=%d", iniPath.c_str(), static_cast<int>(GetLastError()));
}

void CLauncherApp::_DeleteOldVersions() {
  if (currentVersionDirName_.empty()) return;
  // A folder set aside by an install that runs now, or by one whose journal still names it, may
  // be the only copy of the previous version.
  const std::shared_ptr<void> updating = ProjUtils::TakeUpdatingLock(configInfo_.GetProductKind());
  if (!updating || ProjUtils::HasInstallJournal(installDir_)) {
    LogInfo(L"Delete old versions skipped, an install of the product runs or was interrupted");
    return;
  }
  LogInfo(L"Delete electron directory except %s", currentVersionDirName_.c_str());
  std::vector<std::wstring> versionDirs;
  ProjUtils::FindVersionDirs(configInfo_, installDir_, &versionDirs);
  for (const std::wstring& dir : versionDirs) {
    const std::wstring name = Utils::GetFileName(StripTrailingSlash(dir), true);
    if (Utils::EqualsNoCase(name, currentVersionDirName_)) continue;
    std::wstring doomed = StripTrailingSlash(dir);
    if (!StrStrIW(name.c_str(), ProjUtils::kSetAsideSuffix)) {
      const std::wstring aside = Utils::PathJoin(installDir_, AsideName(name));
      if (!MoveLogged(doomed, aside)) continue;
      doomed = aside;
    }
    LogInfo(L"Delete directory %s", doomed.c_str());
    Utils::DeleteDirRecursive(doomed);
  }
  // What is left of versions set aside by an install or an earlier start, main executable or not.
  std::vector<std::wstring> asideDirs;
  ProjUtils::FindSetAsideDirs(configInfo_, installDir_, &asideDirs);
  for (const std::wstring& dir : asideDirs) {
    if (Utils::EqualsNoCase(Utils::GetFileName(StripTrailingSlash(dir), true), currentVersionDirName_)) continue;
    if (!Utils::IsDirectory(dir)) continue;  // deleted above
    LogInfo(L"Delete directory %s", dir.c_str());
    Utils::DeleteDirRecursive(dir);
  }
  std::vector<std::wstring> emptyDirs;
  ProjUtils::FindEmptyDirs(installDir_, &emptyDirs);
  for (const std::wstring& dir : emptyDirs) {
    LogInfo(L"Delete empty directory %s", dir.c_str());
    Utils::DeleteDirRecursive(dir);
  }
}
