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
// The folder an extended-length path names, in the form a user writes: "\\?\X:\..." as "X:\...",
// "\\?\UNC\server\share\..." as "\\server\share\..."; any other path unchanged.
std::wstring ReadExtendedLengthPath(const std::wstring& path);
}  // namespace Utils
