/*
 * Tests for a folder and makes one with its parents in two stages. EnsureDirectory returns at once
 * when the folder exists, otherwise deletes a blocking file on request and lets the shell create
 * the chain; IsDirectory, not the shell's return code, then decides. If there is still no folder,
 * CreateDirectoriesExtended makes the extended-length form one level at a time.
 */
#include "foundation/files/FolderUtils.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include "foundation/files/LongPathUtils.h"

namespace Utils {

namespace {

void ClearReadOnly(const std::wstring& path, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return;
  DWORD cleared = attributes & ~FILE_ATTRIBUTE_READONLY;
  // A file that was only read-only comes to 0 here; FILE_ATTRIBUTE_NORMAL is the value that means
  // no other attributes.
  SetFileAttributesW(path.c_str(), cleared ? cleared : FILE_ATTRIBUTE_NORMAL);
}

// Creates every missing folder of an extended-length path; true when it is a folder afterwards.
bool CreateDirectoriesExtended(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return IsDirectory(path);
  static const std::wstring kUnc = L"\\\\?\\UNC\\";
  size_t rootEnd = std::wstring::npos;
  if (path.compare(0, kUnc.size(), kUnc) == 0) {
    rootEnd = path.find(L'\\', kUnc.size());
  } else if (path.compare(0, LongPathPrefix().size(), LongPathPrefix()) == 0) {
    rootEnd = path.find(L'\\', LongPathPrefix().size());
  }
  if (rootEnd == std::wstring::npos) return false;
  // The walk starts behind the root, which cannot be created: "\\?\C:\a\b" makes "\\?\C:\a", then
  // "\\?\C:\a\b".
  size_t at = rootEnd;
  while (at < path.size()) {
    size_t next = path.find(L'\\', at + 1);
    if (next == std::wstring::npos) next = path.size();
    if (next > at + 1) {
      const std::wstring part = path.substr(0, next);
      // A file of that name also reports ERROR_ALREADY_EXISTS; the next level or the final
      // IsDirectory then fails.
      if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    }
    at = next;
  }
  return IsDirectory(path);
}

}  // namespace

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool EnsureDirectory(const std::wstring& path, bool deleteBlockingFile) {
  if (IsDirectory(path)) return true;
  if (deleteBlockingFile) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) ClearReadOnly(path, attributes);
      DeleteFileW(path.c_str());
    }
  }
  SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
  if (IsDirectory(path)) return true;
  // The shell gives up near MAX_PATH (and on relative paths); the "\\?\" form goes on.
  return CreateDirectoriesExtended(MakeExtendedLengthPath(path));
}

}  // namespace Utils
