#include "foundation/utils/KnownFolderUtils.h"

#include <shlobj.h>

#include "foundation/utils/FolderUtils.h"
#include "foundation/utils/ModuleUtils.h"
#include "foundation/utils/PathUtils.h"

namespace Utils {

namespace {

std::wstring ShellFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return {};
  return buffer;
}

std::wstring TempBase() {
  std::wstring temp = GetEnvVariable(L"TEMP");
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

std::wstring GetLocalAppDataPath(const std::wstring& sub) {
  return PathBelow(GetEnvVariable(L"LOCALAPPDATA"), sub);
}

std::wstring GetLocalAppDataDir(const std::wstring& sub, bool create) {
  return DirBelow(GetEnvVariable(L"LOCALAPPDATA"), sub, create);
}

std::wstring GetRoamingAppDataPath(const std::wstring& sub) {
  return PathBelow(GetEnvVariable(L"APPDATA"), sub);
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

}  // namespace Utils
