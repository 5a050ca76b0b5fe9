/*
 * Splits an archive entry name at both kinds of slash, judges each piece, and builds a Windows
 * path from the pieces that are names. WalkSegments is the shared loop: the check passes it an
 * empty action, while the two path builders pass one that appends to a local string. A single
 * refused piece ends the walk, and the caller's output is assigned after a complete walk.
 */
#include "foundation/archive/ArchivePathRule.h"

#include <cwctype>

namespace Utils {
namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

// Windows opens the device, not a file, for these base names whatever the extension is
// ("nul.txt", "Com1.log"); trailing blanks before the extension do not help either.
bool IsDeviceName(std::wstring_view segment) {
  // Without a dot, find gives npos and the whole segment is the base. "nul .txt" is cut to "nul "
  // and then to "nul", which matches.
  std::wstring_view base = segment.substr(0, segment.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  for (const wchar_t* name : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (EqualsNoCase(base, name)) return true;
  }
  // Exactly four characters are needed: "com1.log" matches through its base "com1", while "COM0"
  // and "COM10" are ordinary names.
  if (base.size() == 4 &&
      (EqualsNoCase(base.substr(0, 3), L"COM") || EqualsNoCase(base.substr(0, 3), L"LPT"))) {
    const wchar_t d = base[3];
    // The superscript digits count as well on Windows.
    return (d >= L'1' && d <= L'9') || d == L'\u00B9' || d == L'\u00B2' || d == L'\u00B3';
  }
  return false;
}

bool HasForbiddenChar(std::wstring_view segment) {
  for (wchar_t c : segment) {
    if (c < 0x20 || c == L':' || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' ||
        c == L'*')
      return true;
  }
  return false;
}

enum class Segment { kSkip, kName, kBad };

Segment Classify(std::wstring_view segment) {
  // The "." and ".." tests come before the trailing-dot test, which would otherwise refuse "./a"
  // for its harmless first segment.
  if (segment.empty() || segment == L".") return Segment::kSkip;
  if (segment == L"..") return Segment::kBad;
  if (segment.back() == L'.' || segment.back() == L' ') return Segment::kBad;
  if (HasForbiddenChar(segment) || IsDeviceName(segment)) return Segment::kBad;
  return Segment::kName;
}

// Calls <onName> for each name segment; false at the first refused segment or when the name
// holds no name segment at all (it would be the destination itself).
template <class OnName>
bool WalkSegments(std::wstring_view entryName, OnName onName) {
  if (entryName.empty() || IsSeparator(entryName.front())) return false;
  bool any = false;
  size_t start = 0;
  // The bound is inclusive, so a name ending in a separator gets one last empty segment: "a/" is
  // read at 0 and at 2, then start becomes 3 and the loop ends.
  while (start <= entryName.size()) {
    size_t end = start;
    while (end < entryName.size() && !IsSeparator(entryName[end])) ++end;
    const std::wstring_view segment = entryName.substr(start, end - start);
    switch (Classify(segment)) {
      case Segment::kBad:
        return false;
      case Segment::kName:
        onName(segment);
        any = true;
        break;
      case Segment::kSkip:
        break;
    }
    start = end + 1;
  }
  return any;
}

}  // namespace

bool IsSafeArchiveEntryPath(std::wstring_view entryName) {
  return WalkSegments(entryName, [](std::wstring_view) {});
}

bool NamesExtractionFolder(std::wstring_view entryName) {
  // Does its own walk because WalkSegments returns false both for a refused name and for one
  // without name segments, and here the two must differ.
  if (entryName.empty() || IsSeparator(entryName.front())) return false;
  for (size_t start = 0; start <= entryName.size();) {
    size_t end = start;
    while (end < entryName.size() && !IsSeparator(entryName[end])) ++end;
    const std::wstring_view segment = entryName.substr(start, end - start);
    if (!segment.empty() && segment != L".") return false;
    start = end + 1;
  }
  return true;
}

bool RelativeArchiveEntryPath(std::wstring_view entryName, std::wstring& out) {
  std::wstring path;
  path.reserve(entryName.size());
  if (!WalkSegments(entryName, [&path](std::wstring_view segment) {
        if (!path.empty()) path += L'\\';
        path += segment;
      }))
    return false;
  // Assigned last, so a name refused halfway leaves nothing of itself in the caller's string.
  out = std::move(path);
  return true;
}

bool JoinArchiveEntryPath(const std::wstring& destFolder, std::wstring_view entryName,
                          std::wstring& out) {
  if (destFolder.empty()) return false;  // "\name" would land in the drive's root
  // Trailing separators go because each segment brings its own: "C:\" becomes "C:", and entry
  // "a/b" then gives "C:\a\b".
  std::wstring path = destFolder;
  while (!path.empty() && IsSeparator(path.back())) path.pop_back();
  path.reserve(path.size() + entryName.size() + 1);
  if (!WalkSegments(entryName, [&path](std::wstring_view segment) {
        path += L'\\';
        path += segment;
      }))
    return false;
  out = std::move(path);
  return true;
}

}  // namespace Utils
