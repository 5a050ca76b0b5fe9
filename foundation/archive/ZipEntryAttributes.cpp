#include "foundation/archive/ZipEntryAttributes.h"

#include <windows.h>

namespace ZipParts {

namespace {
// The systems that made an entry ("version made by", high byte), as far as its attributes go.
enum HostKind { kHostDos, kHostUnix, kHostOther };
HostKind HostOf(uLong versionMadeBy) {
  switch ((versionMadeBy >> 8) & 0xFF) {
    case 0:   // MS-DOS and OS/2 FAT
    case 6:   // OS/2 HPFS
    case 10:  // Windows NTFS by the format's table,
    case 11:  // and by Info-ZIP's
    case 14:  // VFAT
      return kHostDos;
    case 3:   // Unix
    case 19:  // OS X
      return kHostUnix;
    default:
      return kHostOther;
  }
}

constexpr uLong kDosFolderAttribute = 0x10;
constexpr uLong kUnixTypeMask = 0170000;
constexpr uLong kUnixFolder = 0040000;
constexpr uLong kUnixLink = 0120000;

}  // namespace

// Names without the UTF-8 flag: Info-ZIP's zip on Linux writes UTF-8 without setting the flag,
// so strict UTF-8 is tried first; what is not valid UTF-8 is the classic DOS code page 437.
// A flagged name that is no valid UTF-8 is decoded as well as it goes and marked invalid: with
// its bad bytes replaced, two names could become one.
std::wstring DecodeName(const char* bytes, int length, uLong flag, bool& valid) {
  valid = true;
  if (length <= 0) return {};
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, length, nullptr, 0);
  UINT codePage = CP_UTF8;
  DWORD strict = MB_ERR_INVALID_CHARS;
  if (n <= 0 && (flag & kUtf8NameFlag)) {
    valid = false;
    strict = 0;
    n = MultiByteToWideChar(CP_UTF8, 0, bytes, length, nullptr, 0);
  } else if (n <= 0) {
    codePage = 437;
    strict = 0;
    n = MultiByteToWideChar(codePage, 0, bytes, length, nullptr, 0);
  }
  if (n <= 0) {
    valid = false;
    return {};
  }
  std::wstring name(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, strict, bytes, length, name.data(), n);
  return name;
}


// The folder attribute of the making system. A Unix entry without a mode (high word 0) keeps
// only the MS-DOS byte, which Info-ZIP and Python fill in on every system.
bool IsFolderByAttributes(uLong versionMadeBy, uLong external) {
  const uLong mode = external >> 16;
  switch (HostOf(versionMadeBy)) {
    case kHostDos:
      return (external & kDosFolderAttribute) != 0;
    case kHostUnix:
      if (mode != 0) return (mode & kUnixTypeMask) == kUnixFolder;
      return (external & kDosFolderAttribute) != 0;
    default:
      return false;
  }
}

bool IsLinkByAttributes(uLong versionMadeBy, uLong external) {
  return HostOf(versionMadeBy) == kHostUnix && ((external >> 16) & kUnixTypeMask) == kUnixLink;
}

}  // namespace ZipParts
