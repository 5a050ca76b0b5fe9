// The one rule by which every extractor (ZIP, tar, 7z) turns an archive entry name into a path:
// entries land only below the destination folder. Stateless; any thread.
#pragma once
#include <string>
#include <string_view>

namespace Utils {
// True when <entryName> names a place strictly below an extraction folder. Refused: empty names,
// names starting with "/" or "\", any ":" (drives, alternate streams), a ".." segment, a segment
// ending in "." or " " (Windows strips those, so ".. " would become ".."), Windows device names
// (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, also with an extension, any case) and
// characters Windows cannot store in a name. "/" and "\" both separate; "." and empty segments
// are skipped.
bool IsSafeArchiveEntryPath(std::wstring_view entryName);

// A name made only of "." segments and separators ("./", "."), not starting with one: the
// extraction folder itself, which carries nothing to write.
bool NamesExtractionFolder(std::wstring_view entryName);

// The entry's name segments joined by "\" into <out>: its place below the extraction folder.
// False (and <out> unchanged) when the name is not safe.
bool RelativeArchiveEntryPath(std::wstring_view entryName, std::wstring& out);

// <destFolder> (not empty) joined with the entry's segments by "\" into <out>; false (and <out>
// unchanged) when the name is not safe. A trailing separator of the entry (a folder entry) is
// dropped.
bool JoinArchiveEntryPath(const std::wstring& destFolder, std::wstring_view entryName,
                          std::wstring& out);
}  // namespace Utils
