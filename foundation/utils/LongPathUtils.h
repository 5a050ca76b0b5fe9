// Paths past MAX_PATH for the extractors: the "\\?\" form of a path and folder creation on that
// form. Stateless; any thread.
#pragma once
#include <string>

namespace Utils {
// The process-wide "\\?\" prefix.
const std::wstring& LongPathPrefix();
// "\\?\C:\..." or "\\?\UNC\server\..." of <path>; a path that already has the prefix is
// returned unchanged.
std::wstring MakeExtendedLengthPath(const std::wstring& path);
// Creates every missing folder of an extended-length path; true when it is a folder afterwards.
bool CreateDirectoriesExtended(const std::wstring& extendedPath);
}  // namespace Utils
