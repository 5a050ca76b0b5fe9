/*
 * Each public helper picks a base folder and appends the sub path through PathBelow, which only
 * builds a string, or DirBelow, which goes through MakeDirPath. The LocalAppData, RoamingAppData
 * and temp bases come from the environment in a normal run and from the process token when the run
 * is elevated for a caller; the remaining folders come from the shell in both cases. An empty base
 * means the folder is unknown or refused, and both functions pass it on as an empty result.
 */
#include "foundation/system/KnownFolderUtils.h"

#include <shlobj.h>

#include "foundation/base/CallerRunPolicy.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/trust/TokenFolders.h"

namespace Utils {

namespace {

std::wstring ShellFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  // The final FALSE asks the shell for the path without creating a missing folder.
  if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return {};
  return buffer;
}

// Only the token lookup receives why: an unset LOCALAPPDATA gives an empty base and no reason.
std::wstring LocalAppDataBase(std::wstring* why = nullptr) {
  return IsElevatedForCallerRun() ? TokenKnownFolder(FOLDERID_LocalAppData, why) : GetEnvVariable(L"LOCALAPPDATA");
}

std::wstring TempBase(std::wstring* why = nullptr) {
  if (IsElevatedForCallerRun()) {
    const std::wstring local = TokenKnownFolder(FOLDERID_LocalAppData, why);
    // Joining onto a refused base would leave the relative path "Temp", so the empty string is
    // returned first.
    return local.empty() ? std::wstring() : PathJoin(local, L"Temp");
  }
  std::wstring temp = GetEnvVariable(L"TEMP");
  // TMP is taken as it stands, without the folder test TEMP had to pass.
  if (temp.empty() || !IsDirectory(temp)) temp = GetEnvVariable(L"TMP");
  return temp;
}

// Without a base the sub path alone would name a place below the current folder.
std::wstring PathBelow(const std::wstring& base, const std::wstring& sub) {
  return base.empty() ? std::wstring() : MakePath(base, sub);
}

std::wstring DirBelow(const std::wstring& base, const std::wstring& sub, bool create) {
  return base.empty() ? std::wstring() : MakeDirPath(base, sub, create);
}

}  // namespace

std::wstring GetLocalAppDataPath(const std::wstring& sub) { return PathBelow(LocalAppDataBase(), sub); }

std::wstring GetLocalAppDataDir(const std::wstring& sub, bool create) {
  return DirBelow(LocalAppDataBase(), sub, create);
}

std::wstring GetRoamingAppDataPath(const std::wstring& sub) {
  return PathBelow(IsElevatedForCallerRun() ? TokenKnownFolder(FOLDERID_RoamingAppData, nullptr) : GetEnvVariable(L"APPDATA"),
                   sub);
}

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

bool AreUserFoldersUsable(std::wstring* why) {
  if (!IsElevatedForCallerRun()) return true;
  std::wstring reason;
  // The test stops at the first empty base, so reason belongs to that lookup.
  if (LocalAppDataBase(&reason).empty() || TempBase(&reason).empty()) {
    if (why) *why = reason;
    return false;
  }
  return true;
}

}  // namespace Utils
