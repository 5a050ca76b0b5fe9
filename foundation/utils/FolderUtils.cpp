#include "foundation/utils/FolderUtils.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <vector>

#include "foundation/logging/Logger.h"
#include "foundation/utils/KnownFolderUtils.h"
#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/StringUtils.h"

namespace Utils {

namespace {

constexpr DWORD kFinalPathChars = 2048;

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

void ClearReadOnly(const std::wstring& path, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return;
  DWORD cleared = attributes & ~FILE_ATTRIBUTE_READONLY;
  SetFileAttributesW(path.c_str(), cleared ? cleared : FILE_ATTRIBUTE_NORMAL);
}

void DeleteOneFile(const std::wstring& path, DWORD attributes, bool restartDelete) {
  // Setting attributes on a link would change its target: a link goes as it is.
  if (!IsReparsePoint(attributes)) ClearReadOnly(path, attributes);
  if (!DeleteFileW(path.c_str())) {
    const int error = static_cast<int>(GetLastError());
    LogError(L"Delete file '%s' failed, error=%d", path.c_str(), error);
    // A delete at boot runs with the system's rights on whatever the path names then: only a
    // place that only administrators change may be handed over.
    if (restartDelete && !IsUnderProgramFiles(path)) {
      LogError(L"Set restart delete file '%s' skipped, not below Program Files", path.c_str());
    } else if (restartDelete && !MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
      const int restartError = static_cast<int>(GetLastError());
      LogError(L"Set restart delete file '%s' failed, error=%d", path.c_str(), restartError);
    }
  }
}

// For a junction or directory link RemoveDirectoryW removes the link and leaves the target.
void RemoveOneFolder(const std::wstring& path, DWORD attributes) {
  if (!IsReparsePoint(attributes)) ClearReadOnly(path, attributes);
  if (!RemoveDirectoryW(path.c_str())) {
    const int error = static_cast<int>(GetLastError());
    LogError(L"Delete directory '%s' failed, error=%d", path.c_str(), error);
  }
}

// One folder being emptied: its path, its attributes and the open enumeration.
struct PendingFolder {
  std::wstring path;
  DWORD attributes;
  UniqueFindHandle find;
};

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
      if (!IsReparsePoint(attributes)) ClearReadOnly(path, attributes);
      DeleteFileW(path.c_str());
    }
  }
  SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
  return IsDirectory(path);
}

bool DeleteDirRecursive(const std::wstring& folder) { return DeleteDirRecursive(folder, false); }

bool DeleteDirRecursive(const std::wstring& folder, bool restartDelete) {
  // An empty name would enumerate "*", the current folder: a helper that could not find its
  // folder must not empty the folder the program was started in.
  if (folder.empty()) {
    LogError(L"Delete directory '%s' failed, error=%d", L"", ERROR_INVALID_NAME);
    return true;
  }
  // "link\" may name the link's target rather than the link: ask about the name itself.
  std::wstring self = folder;
  while (self.size() > 1 && (self.back() == L'\\' || self.back() == L'/') &&
         self[self.size() - 2] != L':')
    self.pop_back();
  DWORD attributes = GetFileAttributesW(self.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) attributes = FILE_ATTRIBUTE_DIRECTORY;
  if (IsReparsePoint(attributes)) {
    RemoveOneFolder(self, attributes);
    return true;
  }

  // Depth-first with an explicit stack: a deep tree must not exhaust the thread's stack.
  std::vector<PendingFolder> stack;
  stack.push_back({folder, attributes, UniqueFindHandle()});
  bool opened = false;
  while (!stack.empty()) {
    PendingFolder& current = stack.back();
    WIN32_FIND_DATAW entry = {};
    if (!opened) {
      current.find.reset(FindFirstFileW(PathJoin(current.path, L"*").c_str(), &entry));
      opened = true;
      if (!current.find) {
        RemoveOneFolder(current.path, current.attributes);
        stack.pop_back();
        continue;
      }
    } else if (!FindNextFileW(current.find.get(), &entry)) {
      current.find.reset();
      RemoveOneFolder(current.path, current.attributes);
      stack.pop_back();
      continue;
    }

    const std::wstring name = entry.cFileName;
    if (name.empty() || name == L"." || name == L"..") continue;
    std::wstring path = PathJoin(current.path, name);
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      DeleteOneFile(path, entry.dwFileAttributes, restartDelete);
    } else if (IsReparsePoint(entry.dwFileAttributes)) {
      RemoveOneFolder(path, entry.dwFileAttributes);
    } else {
      stack.push_back({std::move(path), entry.dwFileAttributes, UniqueFindHandle()});
      opened = false;
    }
  }
  return true;
}

std::wstring GetSymlinkRealPath(const std::wstring& path) {
  // Attribute access and full sharing: the folder may be open in a running program, and the
  // final name needs no more than that.
  UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    const int error = static_cast<int>(GetLastError());
    LogError(L"CreateFile %s failed, error=%d", path.c_str(), error);
    return {};
  }
  wchar_t buffer[kFinalPathChars] = {};
  const DWORD n = GetFinalPathNameByHandleW(handle.get(), buffer, kFinalPathChars, 0);
  handle.reset();

  std::wstring real;
  if (n >= 1 && n < kFinalPathChars) real.assign(buffer, n);
  // "\\?\UNC\server\share" is the share "\\server\share"; "\\?\C:\x" is "C:\x".
  if (StartsWith(real, L"\\\\?\\UNC\\"))
    real = L"\\\\" + real.substr(8);
  else if (StartsWith(real, L"\\\\?\\"))
    real.erase(0, 4);
  if (!real.empty()) real = EnsureTrailingSlash(real);
  LogInfo(L"GetSymlinkRealPath %s -> %s", path.c_str(), real.c_str());

  if (CompareStringOrdinal(real.c_str(), static_cast<int>(real.size()), path.c_str(),
                           static_cast<int>(path.size()), TRUE) == CSTR_EQUAL)
    return {};
  return real;
}

}  // namespace Utils
