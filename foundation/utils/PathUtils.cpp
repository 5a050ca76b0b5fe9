/*
 * Joins and splits paths as text and screens names before they are joined below a folder. The
 * joining functions all build on EnsureTrailingSlash, so they never double a slash that the base
 * already ends with. MakeDirPath alone touches the disk, and only when told to create.
 * IsPlainRelativePath applies IsPlainName, and with it IsDeviceName, to one component after
 * another.
 */
#include "foundation/utils/PathUtils.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlwapi.h>

#include "foundation/utils/FolderUtils.h"

namespace Utils {

// An empty path stays empty: a slash added to it would name the root of the current drive.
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

// The base keeps its trailing slash even when <sub> is empty: "C:\A" gives "C:\A\".
std::wstring MakePath(const std::wstring& base, const std::wstring& sub) {
  std::wstring path = EnsureTrailingSlash(base);
  if (!sub.empty()) path += sub;
  return path;
}

// The result ends with a slash. An empty <sub> returns the base without creating anything; a
// folder that cannot be created gives the empty string.
std::wstring MakeDirPath(const std::wstring& base, const std::wstring& sub, bool create) {
  std::wstring dir = EnsureTrailingSlash(base);
  if (sub.empty()) return dir;
  dir = EnsureTrailingSlash(PathJoin(dir, sub));
  if (create && !EnsureDirectory(dir, false)) return {};
  return dir;
}

// Keeps the trailing slash: "C:\a\b.txt" gives "C:\a\", and a bare "b.txt" gives the empty string.
std::wstring GetDirPath(const std::wstring& path) {
  if (path.empty()) return {};
  const wchar_t* name = PathFindFileNameW(path.c_str());
  if (!name) return {};
  return path.substr(0, static_cast<size_t>(name - path.c_str()));
}

// Falls back to the whole <path> when no name is found. Trailing slashes are cut, so "C:\a\b\"
// gives "b".
std::wstring GetFileName(const std::wstring& path, bool withExtension) {
  const wchar_t* found = path.empty() ? nullptr : PathFindFileNameW(path.c_str());
  if (!found || !*found) return path;
  std::wstring name = found;
  while (!name.empty() && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
  if (name.empty()) return path;
  if (!withExtension) {
    // Without an extension the pointer is at the terminating NUL and nothing is cut; "a.tar.gz"
    // loses only ".gz".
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
  if (name.back() == L'.' || name.back() == L' ') return false;
  return !IsDeviceName(name);
}

// Windows takes a device name with any extension for the device, so only the part before the first
// dot counts: "com1.txt" is tested as "COM1".
bool IsDeviceName(const std::wstring& name) {
  std::wstring stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  if (stem.size() != 3 && stem.size() != 4) return false;
  std::wstring upper;
  // Only ASCII letters are raised, which keeps the answer independent of the locale.
  for (wchar_t c : stem) upper += (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL") return true;
  return upper.size() == 4 && (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0) &&
         upper[3] >= L'0' && upper[3] <= L'9';
}

bool IsPlainRelativePath(const std::wstring& path) {
  if (path.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t end = path.find_first_of(L"\\/", start);
    // A leading, trailing or doubled separator yields an empty component, which IsPlainName
    // refuses; "a\..\b" fails on its second component and "C:\a" on the colon.
    if (!IsPlainName(path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start))) return false;
    if (end == std::wstring::npos) return true;
    start = end + 1;
  }
}

}  // namespace Utils
