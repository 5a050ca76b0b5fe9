// Well-known folders (application data, Program Files, temp, desktops, Start menu programs)
// with a sub path appended. "...Path" helpers build a path with MakePath and create nothing;
// "...Dir" helpers build a folder path with MakeDirPath. A folder that Windows does not know
// gives the empty string, never a path relative to the current folder. Stateless; any thread.
#pragma once
#include <windows.h>  // GetTempPath is a macro there: declare it the way every caller sees it

#include <string>

namespace Utils {
std::wstring GetLocalAppDataPath(const std::wstring& sub);
std::wstring GetLocalAppDataDir(const std::wstring& sub, bool create);
std::wstring GetRoamingAppDataPath(const std::wstring& sub);
std::wstring GetProgramFilesPath(const std::wstring& sub);
std::wstring GetProgramFilesDir(const std::wstring& sub);  // always created
// True when the path lies below the Program Files folder (a place that only administrators
// change), as IsPathBelow decides it.
bool IsUnderProgramFiles(const std::wstring& path);
// "TEMP", or "TMP" when "TEMP" is empty or names no folder.
std::wstring GetTempPath(const std::wstring& sub);
std::wstring GetTempDir(const std::wstring& sub);  // always created
std::wstring GetUserDesktopPath(const std::wstring& sub);
std::wstring GetCommonDesktopPath(const std::wstring& sub);
std::wstring GetUserProgramsPath(const std::wstring& sub);
std::wstring GetCommonProgramsPath(const std::wstring& sub);
}  // namespace Utils
