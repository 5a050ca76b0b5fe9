/*
 * Turns a path into the "\\?\" form that lifts the MAX_PATH limit. Windows does not normalize such
 * paths, so relative parts, ".." and forward slashes are resolved before the prefix is added.
 */
#include "foundation/utils/LongPathUtils.h"

#include <windows.h>

#include <vector>

namespace Utils {

const std::wstring& LongPathPrefix() {
  // A function-local static: made once, safely against concurrent first use.
  static const std::wstring prefix = L"\\\\?\\";
  return prefix;
}

std::wstring MakeExtendedLengthPath(const std::wstring& path) {
  if (path.compare(0, LongPathPrefix().size(), LongPathPrefix()) == 0) return path;
  std::wstring full = path;
  // The first call returns the size with the NUL, the second the length without it. If either
  // fails, the path is prefixed as given.
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed > 0) {
    std::vector<wchar_t> buffer(needed + 1, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                     buffer.data(), nullptr);
    if (n > 0 && n < buffer.size()) full.assign(buffer.data(), n);
  }
  // "\\server\share\a" becomes "\\?\UNC\server\share\a": the two leading slashes give way to the
  // UNC prefix.
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') return L"\\\\?\\UNC\\" + full.substr(2);
  return LongPathPrefix() + full;
}

}  // namespace Utils
