/*
 * Builds paths below Windows' well-known folders in two steps: a base is found, then a sub path is
 * appended by PathBelow or DirBelow. Shell folders come from ShellFolder. The application data and
 * temp bases depend on IsElevatedForCallerRun(): an ordinary run reads environment variables, an
 * elevated one asks the process token through TokenFolder, which refuses machine folders. An empty
 * base stays empty to the end, so callers test the result for emptiness. AreUserFoldersUsable
 * tells an elevated run beforehand whether its local data and temp bases can be had.
 */
#include "foundation/utils/KnownFolderUtils.h"

#include <shlobj.h>

#include "foundation/utils/CallerRunPolicy.h"
#include "foundation/utils/FolderUtils.h"
#include "foundation/utils/ModuleUtils.h"
#include "foundation/utils/PathUtils.h"

namespace Utils {

namespace {

std::wstring ShellFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  // FALSE asks Windows not to create the folder; a failed lookup becomes the empty string that
  // PathBelow and DirBelow pass on.
  if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return {};
  return buffer;
}

// True when <path> lies at or below the Program Files or the Windows folder, the places an
// elevated run must never take for a user's own.
bool IsMachineFolder(const std::wstring& path) {
  wchar_t windows[MAX_PATH] = {};
  // The system call is used because GetWindowsDirectoryW can name a per-user folder on a terminal
  // server.
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring programFiles = ShellFolder(CSIDL_PROGRAM_FILES);
  const std::wstring programFilesX86 = ShellFolder(CSIDL_PROGRAM_FILESX86);
  // A length of MAX_PATH or more means the buffer was too small and holds no path; that entry,
  // like a failed call's, becomes empty and is skipped below.
  for (const std::wstring& folder : {programFiles, programFilesX86,
                                     length > 0 && length < MAX_PATH ? std::wstring(windows) : std::wstring()}) {
    if (folder.empty() || path.empty()) continue;
    // The second test catches the folder itself: with slashes added and case ignored, "c:\windows"
    // equals "C:\Windows\".
    if (IsPathBelow(path, folder) || _wcsicmp(EnsureTrailingSlash(path).c_str(), EnsureTrailingSlash(folder).c_str()) == 0)
      return true;
  }
  return false;
}

// Where an existing folder's links lead, in "X:\..." form; empty when it cannot be opened.
std::wstring FinalPath(const std::wstring& folder) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; reading attributes is all
  // the path query needs.
  const HANDLE opened = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return {};
  wchar_t final[4096] = {};
  const DWORD length = GetFinalPathNameByHandleW(opened, final, ARRAYSIZE(final), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(opened);
  // On a short buffer the call returns the size it needs, so only a length below 4096 counts as a
  // path.
  std::wstring path = length > 0 && length < ARRAYSIZE(final) ? std::wstring(final, length) : std::wstring();
  // "\\?\C:\Users\x" becomes "C:\Users\x", the form in which IsMachineFolder's own folders are
  // written.
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  return path;
}

// The token's own known folder (FOLDERID_LocalAppData, FOLDERID_RoamingAppData), never the
// environment's; empty when Windows has none or it lies in a machine folder.
std::wstring TokenFolder(REFKNOWNFOLDERID id, std::wstring* why) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &token)) {
    if (why) *why = L"the process token cannot be opened";
    return {};
  }
  PWSTR found = nullptr;
  // KF_FLAG_DONT_VERIFY returns the path even when the folder does not exist yet.
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, token, &found);
  CloseHandle(token);
  std::wstring folder = SUCCEEDED(result) && found ? found : L"";
  // Freed on success and failure alike, after the text was copied; CoTaskMemFree accepts null.
  CoTaskMemFree(found);
  if (folder.empty()) {
    if (why) *why = L"the token names no such folder";
    return {};
  }
  // Decided on the full path, ".." resolved, and on where an existing folder's links lead.
  folder = GetFullPath(folder);
  // A folder that cannot be opened gives an empty FinalPath, which matches nothing; its written
  // path then decides alone.
  if (IsMachineFolder(folder) || IsMachineFolder(FinalPath(folder))) {
    if (why) *why = L"'" + folder + L"' lies below Program Files or the Windows folder";
    return {};
  }
  return folder;
}

// <why> is filled only on the elevated route; an empty LOCALAPPDATA leaves it untouched.
std::wstring LocalAppDataBase(std::wstring* why = nullptr) {
  return IsElevatedForCallerRun() ? TokenFolder(FOLDERID_LocalAppData, why) : GetEnvVariable(L"LOCALAPPDATA");
}

// An elevated run derives temp from the token's local data folder, for example
// "C:\Users\x\AppData\Local\Temp", and ignores TEMP and TMP. An ordinary run checks that TEMP is a
// folder but takes TMP as it stands.
std::wstring TempBase(std::wstring* why = nullptr) {
  if (IsElevatedForCallerRun()) {
    const std::wstring local = TokenFolder(FOLDERID_LocalAppData, why);
    return local.empty() ? std::wstring() : PathJoin(local, L"Temp");
  }
  std::wstring temp = GetEnvVariable(L"TEMP");
  if (temp.empty() || !IsDirectory(temp)) temp = GetEnvVariable(L"TMP");
  return temp;
}

// Without a base the sub path alone would name a place below the current folder.
std::wstring PathBelow(const std::wstring& base, const std::wstring& sub) {
  return base.empty() ? std::wstring() : MakePath(base, sub);
}

// Empty also when MakeDirPath was asked to create the folder and could not.
std::wstring DirBelow(const std::wstring& base, const std::wstring& sub, bool create) {
  return base.empty() ? std::wstring() : MakeDirPath(base, sub, create);
}

}  // namespace

std::wstring GetLocalAppDataPath(const std::wstring& sub) { return PathBelow(LocalAppDataBase(), sub); }

std::wstring GetLocalAppDataDir(const std::wstring& sub, bool create) {
  return DirBelow(LocalAppDataBase(), sub, create);
}

std::wstring GetRoamingAppDataPath(const std::wstring& sub) {
  return PathBelow(IsElevatedForCallerRun() ? TokenFolder(FOLDERID_RoamingAppData, nullptr) : GetEnvVariable(L"APPDATA"),
                   sub);
}

// In a 32-bit process on 64-bit Windows this is the x86 folder.
std::wstring GetProgramFilesPath(const std::wstring& sub) {
  return PathBelow(ShellFolder(CSIDL_PROGRAM_FILES), sub);
}

std::wstring GetProgramFilesDir(const std::wstring& sub) {
  return DirBelow(ShellFolder(CSIDL_PROGRAM_FILES), sub, true);
}

bool IsUnderProgramFiles(const std::wstring& path) { return IsPathBelow(path, ShellFolder(CSIDL_PROGRAM_FILES)); }

std::wstring GetTempPath(const std::wstring& sub) { return PathBelow(TempBase(), sub); }

std::wstring GetTempDir(const std::wstring& sub) { return DirBelow(TempBase(), sub, true); }

std::wstring GetUserDesktopPath(const std::wstring& sub) {
  return PathBelow(ShellFolder(CSIDL_DESKTOPDIRECTORY), sub);
}

std::wstring GetCommonDesktopPath(const std::wstring& sub) {
  return PathBelow(ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY), sub);
}

std::wstring GetUserProgramsPath(const std::wstring& sub) {
  return PathBelow(ShellFolder(CSIDL_PROGRAMS), sub);
}

std::wstring GetCommonProgramsPath(const std::wstring& sub) {
  return PathBelow(ShellFolder(CSIDL_COMMON_PROGRAMS), sub);
}

// An ordinary run is answered with true without looking at its variables. <why> is written only
// together with false.
bool AreUserFoldersUsable(std::wstring* why) {
  if (!IsElevatedForCallerRun()) return true;
  std::wstring reason;
  // The test stops at the first empty base, so <reason> belongs to the one that failed.
  if (LocalAppDataBase(&reason).empty() || TempBase(&reason).empty()) {
    if (why) *why = reason;
    return false;
  }
  return true;
}

}  // namespace Utils
