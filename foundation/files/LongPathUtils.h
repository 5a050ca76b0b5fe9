// Paths past MAX_PATH: the "\\?\" form of a path, which CreateFileW and CreateDirectoryW take at
// any length. Stateless; any thread.
#pragma once
#include <string>

namespace Utils {
// The process-wide "\\?\" prefix.
const std::wstring& LongPathPrefix();
// "\\?\C:\..." or "\\?\UNC\server\..." of <path>; a path that already has the prefix is
// returned unchanged.
std::wstring MakeExtendedLengthPath(const std::wstring& path);
}  // namespace Utils
