// Path composition on UTF-16 paths: joining, the folder part and the file name. Folder paths
// end in a backslash; the trailing-separator rules below are what callers rely on.
// Stateless; any thread.
#pragma once
#include <string>

namespace Utils {
// Appends "\" unless the path already ends in "\" or "/"; the empty string stays empty.
std::wstring EnsureTrailingSlash(const std::wstring& path);
// EnsureTrailingSlash(a) followed by b unchanged (b may be empty or begin with a separator).
std::wstring PathJoin(const std::wstring& a, const std::wstring& b);
std::wstring PathJoin3(const std::wstring& a, const std::wstring& b, const std::wstring& c);
// EnsureTrailingSlash(base) then sub when not empty; the result ends in what sub ends in.
std::wstring MakePath(const std::wstring& base, const std::wstring& sub);
// Folder path with a trailing "\". With sub not empty and create set, the folder is made with
// all parents; the empty string when it still is no folder afterwards.
std::wstring MakeDirPath(const std::wstring& base, const std::wstring& sub, bool create);
// The part before the file name, separator kept; empty when the path has no folder part.
std::wstring GetDirPath(const std::wstring& path);
// The last component without trailing separators, optionally without its last extension.
std::wstring GetFileName(const std::wstring& path, bool withExtension);
// What keeps a name, or a folder path, from naming the entry it reads as on Windows.
enum class NameFault {
  kNone,
  kEmpty,
  kInvalidCharacter,    // a control character, \ / : * ? " < > |, or a colon past a drive letter
  kDeviceName,          // IsDeviceName
  kTrailingDotOrBlank,  // Windows drops them ("x." names "x"); "." and ".." too
  kNotAFolderPath,      // a device or volume path ("\\.\...", "\\?\..." other than a drive or share)
};
const wchar_t* NameFaultText(NameFault fault);
// The fault of a single entry name (kNone: the name is plain).
NameFault FindNameFault(const std::wstring& name);
// A single entry name that stays inside the folder it is joined to: not empty, not "." or
// "..", no separator, no drive or stream colon, no wildcard or control character, no device
// name. Names read from files and the registry are checked with it before they become paths.
bool IsPlainName(const std::wstring& name);
// A name that Windows opens as a device whatever folder it is joined to: "CON", "PRN", "AUX",
// "NUL", "COM0".."COM9", "LPT0".."LPT9" (also with a superscript 1, 2 or 3) in any letter case,
// alone or followed by an extension or blanks ("NUL.1", "com1 .txt").
bool IsDeviceName(const std::wstring& name);
// The first fault of a folder path that a program would make and use by that name: "X:\..."
// or "\\server\share\..." (separators "\" or "/", empty components allowed), each component
// a plain name (FindNameFault). A folder the user or a script names goes through it before
// anything is made in it; read an extended-length path first (ReadExtendedLengthPath).
NameFault FindFolderPathFault(const std::wstring& folder);
// A path relative to the folder it is joined to that stays inside it: one or more plain names
// (IsPlainName) separated by "\" or "/"; no empty, "." or ".." component, no drive or root.
bool IsPlainRelativePath(const std::wstring& path);
// True when <path> names a place strictly below <folder>, decided on the final forms of both
// (GetFinalPath): whole components compared ignoring letter case as Windows compares names.
// <path> must be a full path ("C:\..." or "\\server\...") with no "." or ".." component; one
// that depends on the current folder or leads out, or whose place cannot be resolved, is below nothing.
bool IsPathBelow(const std::wstring& path, const std::wstring& folder);
// <path> as the file system resolves it: made full (GetFullPath, no trailing separator), its
// deepest existing part replaced by that folder's final path (links, junctions, SUBST and mapped
// drives followed), the parts that do not exist yet appended as written. Empty when an existing
// part cannot be opened for another reason than its absence.
std::wstring GetFinalPath(const std::wstring& path);
// <path> made full against the current folder as Windows opens it (GetFullPathNameW), at any
// length; empty when it cannot be made.
std::wstring GetFullPath(const std::wstring& path);
}  // namespace Utils
