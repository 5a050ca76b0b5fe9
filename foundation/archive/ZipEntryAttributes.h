// What a ZIP entry's central directory record says of it beyond its sizes: its name in the
// encoding it was written in, and whether the making system marked it a folder or a link.
// Stateless; any thread.
#pragma once
#include <minizip/unzip.h>

#include <string>

namespace ZipParts {

inline constexpr uLong kUtf8NameFlag = 1 << 11;

// The stored name, decoded as its flag and its bytes allow; <valid> false when a name flagged as
// UTF-8 is none (the name returned is then a guess).
std::wstring DecodeName(const char* bytes, int length, uLong flag, bool& valid);
// The folder or link attribute of the system that made the entry.
bool IsFolderByAttributes(uLong versionMadeBy, uLong external);
bool IsLinkByAttributes(uLong versionMadeBy, uLong external);

}  // namespace ZipParts
