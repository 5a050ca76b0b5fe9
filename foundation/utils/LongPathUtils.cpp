#include "foundation/utils/LongPathUtils.h"

#include <windows.h>

#include <vector>

namespace Utils {
namespace {

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

const std::wstring& LongPathPrefix() {
  // A function-local static: made once, safely against concurrent first use.
  static const std::wstring prefix = L"\\\\?\\";
  return prefix;
}

std::wstring MakeExtendedLengthPath(const std::wstring& path) {
  if (path.compare(0, LongPathPrefix().size(), LongPathPrefix()) == 0) return path;
  std::wstring full = path;
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed > 0) {
    std::vector<wchar_t> buffer(needed + 1, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                     buffer.data(), nullptr);
    if (n > 0 && n < buffer.size()) full.assign(buffer.data(), n);
  }
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') return L"\\\\?\\UNC\\" + full.substr(2);
  return LongPathPrefix() + full;
}

bool CreateDirectoriesExtended(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return IsFolder(path);
  static const std::wstring kUnc = L"\\\\?\\UNC\\";
  size_t rootEnd = std::wstring::npos;
  if (path.compare(0, kUnc.size(), kUnc) == 0) {
    rootEnd = path.find(L'\\', kUnc.size());
  } else if (path.compare(0, LongPathPrefix().size(), LongPathPrefix()) == 0) {
    rootEnd = path.find(L'\\', LongPathPrefix().size());
  }
  if (rootEnd == std::wstring::npos) return false;
  size_t at = rootEnd;
  while (at < path.size()) {
    size_t next = path.find(L'\\', at + 1);
    if (next == std::wstring::npos) next = path.size();
    if (next > at + 1) {
      const std::wstring part = path.substr(0, next);
      if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    }
    at = next;
  }
  return IsFolder(path);
}

}  // namespace Utils
