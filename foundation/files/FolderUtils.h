// Folder tests and creation with parents. Stateless; any thread. Nothing here logs: the
// logger makes its own folder with EnsureDirectory.
#pragma once
#include <string>

namespace Utils {
bool IsDirectory(const std::wstring& path);
// True when the path is (or has been made, with all parents) a folder; otherwise GetLastError()
// tells why. Paths past MAX_PATH are made through their "\\?\" form. The one way to make a
// folder with its parents. With deleteBlockingFile a file of that name is deleted first.
bool EnsureDirectory(const std::wstring& path, bool deleteBlockingFile);
}  // namespace Utils
