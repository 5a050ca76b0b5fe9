/*
 * Joins, splits, checks and resolves UTF-16 paths. The joining and name checks work on the text
 * alone, except that MakeDirPath can create its folder through EnsureDirectory. FindNameFault
 * judges one component, and the folder and relative-path checks cut a path at its separators and
 * hand it the pieces. IsPathBelow asks the file system instead: it compares two results of
 * GetFinalPath, which starts from GetFullPath and climbs towards the root until something opens.
 */
#include "foundation/files/PathUtils.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlwapi.h>

#include <cwctype>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/text/StringUtils.h"

namespace Utils {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "X:\..." or "\\server\...": the same place whatever the current folder is.
bool IsFullPath(const std::wstring& path) {
  // "C:x" and "\x" fail both tests, since they depend on the current folder or drive.
  if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && IsSeparator(path[2])) return true;
  return path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// A "." or ".." component: a path that must be resolved to say where it leads.
bool HasDotComponent(const std::wstring& path) {
  size_t start = 0;
  // With "<=" the empty piece behind a trailing separator is still visited, and substr accepts a
  // start equal to the size.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::wstring part = path.substr(start, end - start);
    if (part == L"." || part == L"..") return true;
    start = end + 1;
  }
  return false;
}

// The path as Windows opens it, without trailing separators; empty when it cannot be made.
std::wstring CanonicalPath(const std::wstring& path) {
  // A drive root loses its backslash too: "C:\" comes back as "C:", which GetFinalPath has to
  // complete again before opening it.
  std::wstring full = GetFullPath(path);
  while (!full.empty() && full.back() == L'\\') full.pop_back();
  return full;
}

// The final path of an opened file or folder in its "X:\..." or "\\server\..." form.
std::wstring FinalPathOf(HANDLE handle) {
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  // The size query counts the terminating NUL, while a successful second call does not. A length
  // that reaches <needed> therefore means the path grew between the calls, and the buffer holds no
  // usable result.
  const DWORD needed = GetFinalPathNameByHandleW(handle, nullptr, 0, flags);
  if (needed == 0) return L"";
  std::wstring path(needed, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), needed, flags);
  if (length == 0 || length >= needed) return L"";
  path.resize(length);
  // Position 7 is the backslash before the server name, so "\\?\UNC\srv\data" yields "\srv\data"
  // and one more backslash in front restores the share form.
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\" + path.substr(7);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

}  // namespace

std::wstring EnsureTrailingSlash(const std::wstring& path) {
  if (path.empty() || path.back() == L'\\' || path.back() == L'/') return path;
  return path + L'\\';
}

// An empty <a> gets no separator, so the result is <b> alone and not a path from the drive's root.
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
  // The found name points into <path> itself, so the distance between the pointers is the length
  // of the folder part: "C:\a\b.txt" gives "C:\a\".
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
    // Without an extension the pointer stands at the terminating NUL, so the resize keeps the
    // whole name.
    if (extension) name.resize(static_cast<size_t>(extension - name.c_str()));
  }
  return name;
}

const wchar_t* NameFaultText(NameFault fault) {
  switch (fault) {
    case NameFault::kNone: return L"none";
    case NameFault::kEmpty: return L"an empty name";
    case NameFault::kInvalidCharacter: return L"a character Windows does not allow in a name";
    case NameFault::kDeviceName: return L"a device name";
    case NameFault::kTrailingDotOrBlank: return L"a name that ends in a dot or a blank";
    case NameFault::kNotAFolderPath: return L"a device or volume path";
  }
  return L"unknown";
}

// The first fault found is the one reported, in the order of the tests: "NUL." is a trailing dot,
// "NUL.txt" a device name.
NameFault FindNameFault(const std::wstring& name) {
  if (name.empty()) return NameFault::kEmpty;
  for (wchar_t c : name) {
    if (c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
        c == L'>' || c == L'|')
      return NameFault::kInvalidCharacter;
  }
  // Windows drops trailing dots and blanks, so "..." or "x. " would name another entry.
  if (name.back() == L'.' || name.back() == L' ') return NameFault::kTrailingDotOrBlank;
  return IsDeviceName(name) ? NameFault::kDeviceName : NameFault::kNone;
}

bool IsPlainName(const std::wstring& name) { return FindNameFault(name) == NameFault::kNone; }

bool IsDeviceName(const std::wstring& name) {
  // The stem ends at the first dot, not the last, and loses its blanks: "com1 .a.txt" is cut to
  // "com1 " and then "com1". With no dot, find returns npos and the whole name is the stem.
  std::wstring stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  if (stem.size() != 3 && stem.size() != 4) return false;
  std::wstring upper;
  // Only ASCII letters are raised, so the result does not depend on the locale.
  for (wchar_t c : stem) upper += (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL") return true;
  // A stem of three characters gets NUL as its digit and so cannot pass as a COM or LPT port.
  const wchar_t digit = upper.size() == 4 ? upper[3] : L'\0';
  const bool deviceDigit = (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
                           digit == L'\u00B3';
  return deviceDigit && (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0);
}

NameFault FindFolderPathFault(const std::wstring& folder) {
  if (folder.empty()) return NameFault::kEmpty;
  size_t start = 0;
  if (folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1])) {
    // "\\?\..." and "\\.\..." that are still such once read name devices and volumes, not folders.
    if (folder.size() >= 3 && (folder[2] == L'?' || folder[2] == L'.') && (folder.size() == 3 || IsSeparator(folder[3])))
      return NameFault::kNotAFolderPath;
    // A share: its server and share names are names like any other, and neither may be left out.
    start = 2;
    for (int part = 0; part < 2; ++part) {
      size_t end = start;
      while (end < folder.size() && !IsSeparator(folder[end])) ++end;
      const NameFault fault = FindNameFault(folder.substr(start, end - start));
      if (fault != NameFault::kNone) return fault;
      start = end + 1;
    }
  } else if (folder.size() >= 2 && folder[1] == L':') {
    // iswalpha can accept letters beyond ASCII, depending on the locale, but drives are named A to
    // Z only.
    if (!std::iswalpha(folder[0]) || folder[0] > 0x7F) return NameFault::kInvalidCharacter;
    start = 2;
  }
  while (start < folder.size()) {
    size_t end = start;
    while (end < folder.size() && !IsSeparator(folder[end])) ++end;
    // Empty components are passed over: the one between "C:" and its backslash, and those of
    // doubled or trailing separators.
    if (end > start) {
      const NameFault fault = FindNameFault(folder.substr(start, end - start));
      if (fault != NameFault::kNone) return fault;
    }
    start = end + 1;
  }
  return NameFault::kNone;
}

bool IsPlainRelativePath(const std::wstring& path) {
  if (path.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t end = path.find_first_of(L"\\/", start);
    // Empty pieces are faults here, unlike in FindFolderPathFault: "a\" ends in an empty piece and
    // "\a" begins with one, so both are refused.
    if (!IsPlainName(path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start))) return false;
    if (end == std::wstring::npos) return true;
    start = end + 1;
  }
}

std::wstring GetFullPath(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return L"";
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // As in FinalPathOf, the first call counts the NUL and the second does not; a length of <needed>
  // or more means the current folder changed to a longer one in between.
  if (length == 0 || length >= needed) return L"";
  full.resize(length);
  return full;
}

// Climbs from the full path to its deepest existing part and keeps the names it passes in <rest>.
// If "C:\a" is a junction to "D:\b" and has no "new", then "C:\a\new\x" fails twice, <rest> grows
// to "new\x", "C:\a" opens as "D:\b", and the result is "D:\b\new\x".
std::wstring GetFinalPath(const std::wstring& path) {
  const std::wstring canonical = CanonicalPath(path);
  if (canonical.empty()) return L"";
  std::wstring existing = canonical;
  std::wstring rest;
  while (true) {
    // "X:" alone names the drive's current folder: its root is meant.
    const std::wstring opened = existing.size() == 2 && existing[1] == L':' ? existing + L'\\' : existing;
    // Backup semantics are what lets CreateFileW open a folder. Asking for attributes only, with
    // all sharing allowed, keeps the open from colliding with other users of the entry. Links are
    // followed because FILE_FLAG_OPEN_REPARSE_POINT is not given.
    const UniqueHandle handle(CreateFileW(opened.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle) {
      // The trailing backslash of a root goes, so that <rest> can be joined with exactly one.
      std::wstring final = FinalPathOf(handle.get());
      while (!final.empty() && final.back() == L'\\') final.pop_back();
      if (final.empty()) return L"";
      return rest.empty() ? final : final + L'\\' + rest;
    }
    const DWORD error = GetLastError();
    // Only absence permits climbing. After an error such as access denied the entry may be a link,
    // so appending its name as written could report a wrong place.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return L"";
    // The climb ends at "X:", which has no backslash, and at "\\srv", whose last backslash is at
    // 1, within the leading pair.
    const size_t cut = existing.find_last_of(L'\\');
    // Nothing of it exists, not even its root: it stays as written.
    if (cut == std::wstring::npos || cut == 0 || (existing.size() > 1 && existing[0] == L'\\' && cut < 2))
      return canonical;
    // The name just cut off goes in front of those collected before, which keeps their order.
    rest = rest.empty() ? existing.substr(cut + 1) : existing.substr(cut + 1) + L'\\' + rest;
    existing.resize(cut);
  }
}

bool IsPathBelow(const std::wstring& path, const std::wstring& folder) {
  // Only <path> is refused for dot components; <folder> may contain them, as GetFinalPath resolves
  // them.
  if (!IsFullPath(path) || !IsFullPath(folder) || HasDotComponent(path)) return false;
  // Compared where the file system puts them: a link, junction or SUBST drive below a folder
  // may lead anywhere, and a link elsewhere may lead below it.
  const std::wstring canonical = GetFinalPath(path);
  const std::wstring base = GetFinalPath(folder);
  // An unknown place counts as not below. A drive root arrives as "C:", so the prefix compared is
  // "C:\"; the folder itself is too short to pass.
  if (canonical.empty() || base.empty()) return false;
  // The separator after the folder makes the comparison one of whole components.
  return canonical.size() > base.size() + 1 && StartsWithNoCase(canonical, base + L'\\');
}

}  // namespace Utils
