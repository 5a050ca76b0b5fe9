#include "foundation/files/LongPathUtils.h"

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
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') return L"\\\\?\\UNC\\" + full.substr(2);
  return LongPathPrefix() + full;
}

}  // namespace Utils
