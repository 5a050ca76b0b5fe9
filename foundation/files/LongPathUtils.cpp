/*
 * Converts paths to the "\\?\" form and back by exchanging their leading characters. Going there
 * needs GetFullPath first, because Windows no longer resolves relative parts or "/" behind the
 * prefix.
 */
#include "foundation/files/LongPathUtils.h"

#include <wchar.h>

#include "foundation/files/PathUtils.h"

namespace Utils {

const std::wstring& LongPathPrefix() {
  // A function-local static: made once, safely against concurrent first use.
  static const std::wstring prefix = L"\\\\?\\";
  return prefix;
}

std::wstring MakeExtendedLengthPath(const std::wstring& path) {
  if (path.compare(0, LongPathPrefix().size(), LongPathPrefix()) == 0) return path;
  std::wstring full = GetFullPath(path);
  if (full.empty()) full = path;
  // The two leading backslashes give way to the prefix: "\\srv\data" becomes "\\?\UNC\srv\data".
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') return L"\\\\?\\UNC\\" + full.substr(2);
  return LongPathPrefix() + full;
}

std::wstring ReadExtendedLengthPath(const std::wstring& path) {
  const std::wstring& prefix = LongPathPrefix();
  if (path.compare(0, prefix.size(), prefix) != 0) return path;
  const std::wstring rest = path.substr(prefix.size());
  // A bare "X:" or a volume name fails this test and keeps its prefix, without which it would mean
  // something else.
  if (rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\' &&
      ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z')))
    return rest;
  if (rest.size() > 4 && _wcsnicmp(rest.c_str(), L"UNC\\", 4) == 0) return L"\\\\" + rest.substr(4);
  return path;
}

}  // namespace Utils
