// Paths past MAX_PATH for the extractors: the "\\?\" form of a path, folder creation on that
// form, and short names for the Windows errors that extraction reports. Stateless; any thread.
#pragma once
#include <optional>
#include <string>

namespace InstallUtils {
// The process-wide "\\?\" prefix.
const std::wstring& LongPathPrefix();
// "\\?\C:\..." or "\\?\UNC\server\..." of <path>; a path that already has the prefix is
// returned unchanged.
std::wstring MakeExtendedLengthPath(const std::wstring& path);
// Creates every missing folder of an extended-length path; true when it is a folder afterwards.
bool CreateDirectoriesExtended(const std::wstring& extendedPath);
// "access_denied", "path_not_found", ... for the errors extraction meets; none for the others.
std::optional<std::string> Win32ErrorShortName(unsigned long error);
}  // namespace InstallUtils
