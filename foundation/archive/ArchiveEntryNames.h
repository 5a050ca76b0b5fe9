// The names an extraction has given out so far, compared as Windows compares file names (letter
// case ignored): two entries that would land on one file or folder are refused instead of the
// second silently replacing or merging into the first. One per extraction; one thread.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

namespace Utils {

class ArchiveEntryNames {
 public:
  enum class Clash {
    kNone,
    kLetterCase,  // the same name in another letter case, on the path or as the entry itself
    kRepeated,    // a file of this name came before
    kFileOverFolder,  // a file where an earlier entry made a folder
    kFolderOverFile,  // a folder (the entry, or one on its path) where an earlier file is
  };

  // <relative>: the entry's place below the destination, "\" separated, as
  // RelativeArchiveEntryPath gives it. Records the entry and the folders above it unless it
  // clashes with an earlier one; then <earlier> (when not null) gets that one's spelling.
  // A folder named again in the same spelling is fine.
  Clash Add(std::wstring_view relative, bool isFolder, std::wstring* earlier = nullptr);

  // "(differs only in letter case from the earlier 'X')" and the like, for messages.
  static std::string Describe(Clash clash, const std::wstring& earlier);

 private:
  struct Seen {
    std::wstring spelling;
    bool folder = false;
  };
  std::unordered_map<std::wstring, Seen> seen_;  // by the upper-case form
};

}  // namespace Utils
