// The launch path: the current version folder brought to its fixed name, the application
// started with the launcher's arguments, the version file rewritten and old versions removed.
#include <windows.h>

#include <algorithm>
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
#include "foundation/switches/ApplicationSwitches.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/OwnedProcess.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/text/TimeUtils.h"
#include "launcher/LauncherApp.h"
#include "launcher/LauncherExitCodes.h"

namespace {

// Counts the terminating null: _LaunchExe cuts a longer command line to 10239 characters.
constexpr size_t kCmdLineBufferChars = 10240;

// Appends the set-aside suffix and the Unix time in whole seconds, so "app" at 1700000000123 ms
// becomes "app", the suffix and "-1700000000". _SetAsideOldVersions recognises renamed folders by
// this suffix. Two calls for one name within the same second give the same result.
std::wstring AsideName(const std::wstring& name) {
  return Utils::Format(L"%s%s-%d", name.c_str(), ProjUtils::kSetAsideSuffix,
                       static_cast<int>(Utils::GetUnixTimeMs() / 1000));
}

// Brings folder paths to one form, "C:\App\v2\" becoming "C:\App\v2", so that the last component
// can be taken as a name and equal folders compare equal in the doomed list.
std::wstring StripTrailingSlash(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// MoveFileW never replaces an existing target, so a name already taken counts as a failure; the
// callers decide whether to go on with the old path.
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
  // Inserts are ignored because some system texts hold placeholders such as "%1" for which no
  // arguments are passed. With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text, hence
  // the cast pointer and the LocalFree below.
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
  // Read before the application starts, so that nothing the new process does to the file can
  // change the decision about old versions below.
  const bool updatePending =
      Utils::FileExists(Utils::GetLocalAppDataPath(configInfo_.dataDirName + L"\\update\\update.task"));
  const bool started = _LaunchExe(rawCmdLine_);
  _StartCom();
  // After a failed start the version file and the old version folders stay as they are.
  if (!started) return kExitLaunchFailed;
  std::vector<std::wstring> doomed;
  if (mayChangeFolder_) {
    _UpdateVersionIni();
    if (updatePending)
      LogInfo(L"update task exist.");
    else
      doomed = _SetAsideOldVersions();
  }
  // The slow part runs with the folder free: a second start or an install need not wait for it.
  folderLock_.Release();
  // A set-aside folder that is not completely deleted keeps its suffix, so a later start can list
  // it again; the exit code stays 0 either way.
  for (const std::wstring& dir : doomed) {
    LogInfo(L"Delete directory %s", dir.c_str());
    Utils::DeleteDirRecursive(dir);
  }
  return 0;
}

// Settles the folder and file names first and builds the command line from the result. A failed
// rename does not stop the start, which then uses the path that still exists; only a missing
// executable or a failed CreateProcessW returns false.
bool CLauncherApp::_LaunchExe(const std::wstring& rawCmdLine) {
  // The box holds the launcher and shows its process id, giving time to attach a debugger. The
  // text matches anywhere in the line and is still passed on to the application.
  if (rawCmdLine.find(L"/debugbreak") != std::wstring::npos) {
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    MessageBoxW(nullptr, pid.c_str(), nullptr, MB_OK);
  }
  // Taken before the folder work, so the start time handed to the application includes the
  // launcher's own renames and search.
  const int64_t startTime = Utils::GetUnixTimeMs();
  bool fromManifest = false;
  if (mayChangeFolder_) ProjUtils::RestoreSetAsideVersionDir(configInfo_, installDir_);
  if (!ProjUtils::FindCurrentMainExe(configInfo_, installDir_, &currentVersionDirName_, &mainExePath_,
                                     &fromManifest)) {
    LogError(L"CLauncherApp::_LaunchExe, can't found main exe");
    MessageBoxW(nullptr, L"Can't find main exe file", nullptr, MB_ICONWARNING);
    return false;
  }
  LogInfo(L"CLauncherApp::_LaunchExe, found exe '%s'", mainExePath_.c_str());
  if (mayChangeFolder_) {
    // Both members are passed by reference and follow the move; the file rename after it needs the
    // updated path.
    _SwitchToDefaultVersionDir(mainExePath_, currentVersionDirName_);
    if (!fromManifest) mainExePath_ = _RenameMainExe(mainExePath_);
  }
  mainExeDir_ = Utils::GetDirPath(mainExePath_);

  const std::wstring startTimeText = std::to_wstring(static_cast<unsigned long long>(startTime));
  // CreateProcessW gets no separate application name and takes the program from the first token,
  // so the quotes keep a path with blanks whole.
  std::wstring commandLine = L"\"" + mainExePath_ + L"\" " + rawCmdLine + L" " +
                             CommonSwitches::SwitchArg(ApplicationSwitches::kStartTime, startTimeText);
  if (commandLine.size() >= kCmdLineBufferChars) commandLine.resize(kCmdLineBufferChars - 1);
  // The log shows "*" in place of the caller's arguments.
  const std::wstring shown = Utils::Format(L"\"%s\" * --%s=%llu", mainExePath_.c_str(), ApplicationSwitches::kStartTime,
                                           static_cast<unsigned long long>(startTime));
  LogInfo(L"Launch app cmdline=%s", shown.c_str());

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into the command line, so it needs the string's own modifiable
  // buffer.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, mainExeDir_.c_str(),
                      &startup, &info)) {
    // Saved before logging, which could overwrite the thread's last error.
    const DWORD error = GetLastError();
    LogError(L"CreateProcessW failed, error=%d", static_cast<int>(error));
    ShowSystemErrorBox(error, Utils::Format(L"Launch process '%s'", mainExePath_.c_str()));
    return false;
  }
  Utils::OwnedProcess::Adopt(info);  // the application runs on by itself
  return true;
}

// With the fixed name "app" and the current folder "app-2", an existing "app" is set aside and
// "app-2" becomes "app". Both arguments change only after the second move succeeds, so they always
// name the folder that holds the executable.
void CLauncherApp::_SwitchToDefaultVersionDir(std::wstring& mainExePath, std::wstring& versionDirName) {
  const std::wstring& fixedName = configInfo_.versionDirName;
  if (Utils::EqualsNoCase(versionDirName, fixedName)) return;
  const std::wstring target = Utils::PathJoin(installDir_, fixedName);
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
    MoveLogged(target, Utils::PathJoin(installDir_, AsideName(fixedName)));
  // Looks at the disk again: if the old folder could not be moved, the current version starts from
  // where it is.
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  const std::wstring current = Utils::PathJoin(installDir_, versionDirName);
  if (!MoveLogged(current, target)) return;
  versionDirName = fixedName;
  mainExePath = Utils::PathJoin(target, Utils::GetFileName(mainExePath, true));
}

std::wstring CLauncherApp::_RenameMainExe(const std::wstring& mainExePath) {
  const std::wstring name = Utils::GetFileName(mainExePath, true);
  const std::wstring wanted = Utils::PathJoin(Utils::GetDirPath(mainExePath), configInfo_.exeFileName);
  // Windows file names ignore case, so a name differing only in case already opens under the
  // wanted path.
  if (Utils::EqualsNoCase(name, configInfo_.exeFileName)) return wanted;
  LogInfo(L"CLauncherApp::_RenameMainExe rename main exe '%s' to '%s", mainExePath.c_str(), wanted.c_str());
  // Without MOVEFILE_REPLACE_EXISTING a file already bearing the wanted name makes this fail, and
  // the application starts under its old name.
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
  // The sizes are compared first because std::equal takes its length from the first range alone
  // and could run past the second. Only ASCII letters are folded: "App-2" matches "app-2", but a
  // trailing line break counts as a change and causes a write.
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

std::vector<std::wstring> CLauncherApp::_SetAsideOldVersions() {
  std::vector<std::wstring> doomed;
  // Without a current name every version folder would count as old.
  if (currentVersionDirName_.empty()) return doomed;
  LogInfo(L"Delete electron directory except %s", currentVersionDirName_.c_str());
  std::vector<std::wstring> versionDirs;
  ProjUtils::FindVersionDirs(configInfo_, installDir_, &versionDirs);
  for (const std::wstring& dir : versionDirs) {
    const std::wstring name = Utils::GetFileName(StripTrailingSlash(dir), true);
    if (Utils::EqualsNoCase(name, currentVersionDirName_)) continue;
    std::wstring folder = StripTrailingSlash(dir);
    // A folder already set aside keeps its name instead of gaining a second suffix.
    if (!StrStrIW(name.c_str(), ProjUtils::kSetAsideSuffix)) {
      const std::wstring aside = Utils::PathJoin(installDir_, AsideName(name));
      // A folder that cannot be renamed, for instance because a program in it is still running, is
      // left whole rather than half deleted.
      if (!MoveLogged(folder, aside)) continue;
      folder = aside;
    }
    doomed.push_back(folder);
  }
  // What is left of versions set aside by an install or an earlier start, main executable or not.
  std::vector<std::wstring> asideDirs;
  ProjUtils::FindSetAsideDirs(configInfo_, installDir_, &asideDirs);
  for (const std::wstring& dir : asideDirs) {
    const std::wstring folder = StripTrailingSlash(dir);
    // The current version can itself sit under a set-aside name if its move to the fixed name
    // failed.
    if (Utils::EqualsNoCase(Utils::GetFileName(folder, true), currentVersionDirName_)) continue;
    // The searches can return the same folder, which is to be deleted once.
    if (std::find(doomed.begin(), doomed.end(), folder) == doomed.end()) doomed.push_back(folder);
  }
  std::vector<std::wstring> emptyDirs;
  // Empty folders are listed under their present names, with no rename first.
  ProjUtils::FindEmptyDirs(installDir_, &emptyDirs);
  for (const std::wstring& dir : emptyDirs) {
    const std::wstring folder = StripTrailingSlash(dir);
    if (std::find(doomed.begin(), doomed.end(), folder) == doomed.end()) doomed.push_back(folder);
  }
  return doomed;
}
