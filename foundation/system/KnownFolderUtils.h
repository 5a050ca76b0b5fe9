// Well-known folders (application data, Program Files, temp, desktops, Start menu programs)
// with a sub path appended. "...Path" helpers build a path with MakePath and create nothing;
// "...Dir" helpers build a folder path with MakeDirPath. A folder that Windows does not know
// gives the empty string, never a path relative to the current folder. Stateless; any thread.
#pragma once
#include <windows.h>  // GetTempPath is a macro there: declare it the way every caller sees it

#include <string>

namespace Utils {
// In a run elevated for a caller (Utils::IsElevatedForCallerRun) the environment and
// HKCU\Environment are the caller's: LocalAppData, RoamingAppData and the temp folder then come
// from the process token's known folders (temp: "<LocalAppData>\Temp"), and a folder that lies
// below Program Files or the Windows folder is refused (the empty string).
std::wstring GetLocalAppDataPath(const std::wstring& sub);
std::wstring GetLocalAppDataDir(const std::wstring& sub, bool create);
std::wstring GetRoamingAppDataPath(const std::wstring& sub);
std::wstring GetProgramFilesPath(const std::wstring& sub);
std::wstring GetProgramFilesDir(const std::wstring& sub);  // always created
// True when the path lies below the Program Files folder (a place that only administrators
// change), as IsPathBelow decides it.
bool IsUnderProgramFiles(const std::wstring& path);
// "TEMP", or "TMP" when "TEMP" is empty or names no folder (in a run elevated for a caller, see
// above).
std::wstring GetTempPath(const std::wstring& sub);
std::wstring GetTempDir(const std::wstring& sub);  // always created
std::wstring GetUserDesktopPath(const std::wstring& sub);
std::wstring GetCommonDesktopPath(const std::wstring& sub);
std::wstring GetUserProgramsPath(const std::wstring& sub);
std::wstring GetCommonProgramsPath(const std::wstring& sub);
// False when this run is elevated for a caller and the token's LocalAppData or temp folder was
// refused; <why> then names the folder and the reason.
bool AreUserFoldersUsable(std::wstring* why);
}  // namespace Utils
