#include "foundation/utils/PathUtils.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlwapi.h>

#include "foundation/utils/FolderUtils.h"

namespace Utils {

std::wstring EnsureTrailingSlash(const std::wstring& path) {
  if (path.empty() || path.back() == L'\\' || path.back() == L'/') return path;
  return path + L'\\';
}

std::wstring PathJoin(const std::wstring& a, const std::wstring& b) {
  return EnsureTrailingSlash(a) + b;
}

std::wstring PathJoin3(const std::wstring& a, const std::wstring& b, const std::wstring& c) {
  return PathJoin(PathJoin(a, b), c);
}

std::wstring MakePath(const std::wstring& base, const std::wstring& sub) {
  std::wstring path = EnsureTrailingSlash(base);
  if (!sub.empty()) path += sub;
  return path;
}

std::wstring MakeDirPath(const std::wstring& base, const std::wstring& sub, bool create) {
  std::wstring dir = EnsureTrailingSlash(base);
  if (sub.empty()) return dir;
  dir = EnsureTrailingSlash(PathJoin(dir, sub));
  if (create && !EnsureDirectory(dir, false)) return {};
  return dir;
}

std::wstring GetDirPath(const std::wstring& path) {
  if (path.empty()) return {};
  const wchar_t* name = PathFindFileNameW(path.c_str());
  if (!name) return {};
  return path.substr(0, static_cast<size_t>(name - path.c_str()));
}

std::wstring GetFileName(const std::wstring& path, bool withExtension) {
  const wchar_t* found = path.empty() ? nullptr : PathFindFileNameW(path.c_str());
  if (!found || !*found) return path;
  std::wstring name = found;
  while (!name.empty() && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
  if (name.empty()) return path;
  if (!withExtension) {
    const wchar_t* extension = PathFindExtensionW(name.c_str());
    if (extension) name.resize(static_cast<size_t>(extension - name.c_str()));
  }
  return name;
}

bool IsPlainName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' ||
        c == L'<' || c == L'>' || c == L'|')
      return false;
  }
  // Windows drops trailing dots and blanks, so "..." or "x. " would name another entry.
  return name.back() != L'.' && name.back() != L' ';
}

}  // namespace Utils
