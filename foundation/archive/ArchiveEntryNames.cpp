#include "foundation/archive/ArchiveEntryNames.h"

#include <windows.h>

#include <vector>

#include "foundation/text/StringUtils.h"

namespace Utils {
namespace {

// Upper case by the invariant table, as ordinal comparisons that ignore case use it; one
// character stays one character, so positions carry over.
std::wstring Upper(std::wstring_view text) {
  std::wstring upper(text);
  if (upper.empty()) return upper;
  const int n = static_cast<int>(upper.size());
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), n, upper.data(), n,
                    nullptr, nullptr, 0) != n)
    upper.assign(text);
  return upper;
}

}  // namespace

ArchiveEntryNames::Clash ArchiveEntryNames::Add(std::wstring_view relative, bool isFolder,
                                                std::wstring* earlier) {
  const std::wstring upper = Upper(relative);
  // The folders above the entry, then the entry itself.
  std::vector<size_t> ends;
  for (size_t i = 0; i < relative.size(); ++i)
    if (relative[i] == L'\\') ends.push_back(i);
  ends.push_back(relative.size());

  for (size_t k = 0; k < ends.size(); ++k) {
    const bool last = k + 1 == ends.size();
    const bool folder = !last || isFolder;
    const auto found = seen_.find(upper.substr(0, ends[k]));
    if (found == seen_.end()) continue;
    const Seen& before = found->second;
    Clash clash = Clash::kNone;
    if (before.spelling != relative.substr(0, ends[k]))
      clash = Clash::kLetterCase;
    else if (before.folder != folder)
      clash = folder ? Clash::kFolderOverFile : Clash::kFileOverFolder;
    else if (!folder)
      clash = Clash::kRepeated;
    if (clash != Clash::kNone) {
      if (earlier) *earlier = before.spelling;
      return clash;
    }
  }
  for (size_t k = 0; k < ends.size(); ++k) {
    const bool folder = k + 1 < ends.size() || isFolder;
    seen_.try_emplace(upper.substr(0, ends[k]),
                      Seen{std::wstring(relative.substr(0, ends[k])), folder});
  }
  return Clash::kNone;
}

std::string ArchiveEntryNames::Describe(Clash clash, const std::wstring& earlier) {
  std::wstring shown = earlier;  // named as archives name entries
  for (wchar_t& c : shown)
    if (c == L'\\') c = L'/';
  // Appended in place: GCC 12 misreads "'" + <temporary> at -O3 as an overlapping copy.
  std::string name = "'";
  name += WideToUtf8(shown);
  name += "'";
  switch (clash) {
    case Clash::kLetterCase:
      return "(differs only in letter case from the earlier " + name + ")";
    case Clash::kRepeated:
      return "(repeats the earlier file " + name + ")";
    case Clash::kFileOverFolder:
      return "(a file where the earlier " + name + " is a folder)";
    case Clash::kFolderOverFile:
      return "(needs a folder where the earlier file " + name + " is)";
    case Clash::kNone:
      break;
  }
  return {};
}

}  // namespace Utils
