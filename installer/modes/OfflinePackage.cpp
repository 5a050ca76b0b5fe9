#include "installer/modes/OfflinePackage.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "foundation/archive/LogCallback.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/text/FormatUtils.h"

namespace InstallUtils {

namespace {

int64_t Fail(const ProgressCallback& callback, int code, const std::wstring& message) {
  callback(-1, message);
  return code;
}

int LastError() { return static_cast<int>(GetLastError()); }

bool ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD length) {
  LARGE_INTEGER at = {};
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD read = 0;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, buffer, length, &read, nullptr) &&
         read == length;
}

// Where the executable's own image ends in the file: past its headers, every section's raw data,
// its COFF string table (the long section names a stripped program keeps, such as its debug
// link's) and its signature (the certificate table, which a signed file carries behind them).
// 0 when the file starts with no PE image.
uint64_t ExecutableImageEnd(HANDLE file) {
  IMAGE_DOS_HEADER dos = {};
  if (!ReadAt(file, 0, &dos, sizeof(dos)) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) return 0;
  IMAGE_NT_HEADERS64 nt = {};  // the 32-bit form is read through its own fields below
  if (!ReadAt(file, static_cast<uint64_t>(dos.e_lfanew), &nt, offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + 2) ||
      nt.Signature != IMAGE_NT_SIGNATURE)
    return 0;
  const uint64_t optionalAt = static_cast<uint64_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader);
  uint64_t end = 0;
  IMAGE_DATA_DIRECTORY security = {};
  // The 64-bit and the 32-bit optional header name the same fields at different places.
  auto readOptional = [&](auto optional) {
    if (nt.FileHeader.SizeOfOptionalHeader < sizeof(optional) || !ReadAt(file, optionalAt, &optional, sizeof(optional)))
      return false;
    end = optional.SizeOfHeaders;
    if (optional.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_SECURITY)
      security = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
    return true;
  };
  const bool read = nt.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC   ? readOptional(IMAGE_OPTIONAL_HEADER64{})
                    : nt.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC ? readOptional(IMAGE_OPTIONAL_HEADER32{})
                                                                               : false;
  if (!read) return 0;
  const uint64_t sectionsAt = optionalAt + nt.FileHeader.SizeOfOptionalHeader;
  for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER section = {};
    if (!ReadAt(file, sectionsAt + uint64_t{i} * sizeof(section), &section, sizeof(section))) return 0;
    if (section.SizeOfRawData) end = std::max<uint64_t>(end, uint64_t{section.PointerToRawData} + section.SizeOfRawData);
  }
  // No symbols are left in a stripped program, but the string table behind them may be.
  if (nt.FileHeader.PointerToSymbolTable) {
    const uint64_t strings = uint64_t{nt.FileHeader.PointerToSymbolTable} + uint64_t{nt.FileHeader.NumberOfSymbols} * 18;
    uint32_t length = 0;
    if (ReadAt(file, strings, &length, sizeof(length)) && length >= sizeof(length))
      end = std::max<uint64_t>(end, strings + length);
  }
  // The certificate table's address is a file offset, not a virtual address.
  if (security.Size) end = std::max<uint64_t>(end, uint64_t{security.VirtualAddress} + security.Size);
  return end;
}

}  // namespace

int64_t ReadPackZipTrailer(HANDLE file, const ProgressCallback& callback) {
  LARGE_INTEGER fullSize = {};
  if (!GetFileSizeEx(file, &fullSize))
    return Fail(callback, kTrailerSizeFailed, Utils::Format(L"GetFileSize failed, error=%d", LastError()));
  // The layout is 32-bit: a larger file is read by its low 32 bits, as the trailer was written.
  const uint32_t size = static_cast<uint32_t>(fullSize.QuadPart & 0xFFFFFFFF);
  if (size < 10) return Fail(callback, kTrailerSizeFailed, Utils::Format(L"GetFileSize failed, error=%d", 0));

  LARGE_INTEGER at = {};
  at.QuadPart = size - 4;
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN))
    return Fail(callback, kTrailerSeekFailed,
                Utils::Format(L"SetFilePointer %d failed, error=%d", static_cast<int>(size - 4), LastError()));
  unsigned char bytes[4] = {};
  DWORD read = 0;
  if (!ReadFile(file, bytes, sizeof(bytes), &read, nullptr) || read < sizeof(bytes))
    return Fail(callback, kTrailerReadFailed, Utils::Format(L"ReadFile failed, error=%d", LastError()));

  const uint32_t exeSize = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  // Any file ends in 4 bytes: only an offset behind the executable's own image, where a ZIP
  // starts, is an offline installer's (a plain signed installer ends in its signature's padding,
  // a plain stripped one in its section names).
  const uint64_t imageEnd = ExecutableImageEnd(file);
  if (imageEnd > size - 4)
    return Fail(callback, kTrailerInsideImage,
                Utils::Format(L"exeSize %d lies inside the installer image of %d bytes", static_cast<int>(exeSize),
                              static_cast<int>(imageEnd)));
  if (exeSize >= size)
    return Fail(callback, kTrailerInvalidExeSize,
                Utils::Format(L"invalid exeSize %d >= %d", static_cast<int>(exeSize), static_cast<int>(size)));
  if (imageEnd == 0 || exeSize < imageEnd)
    return Fail(callback, kTrailerInsideImage,
                Utils::Format(L"exeSize %d lies inside the installer image of %d bytes", static_cast<int>(exeSize),
                              static_cast<int>(imageEnd)));
  static const unsigned char kZipStart[4] = {'P', 'K', 3, 4};
  unsigned char start[4] = {};
  if (uint64_t{exeSize} + sizeof(start) > size - 4 || !ReadAt(file, exeSize, start, sizeof(start)) ||
      memcmp(start, kZipStart, sizeof(start)) != 0)
    return Fail(callback, kTrailerNoZip, Utils::Format(L"no ZIP at offset %d", static_cast<int>(exeSize)));
  at.QuadPart = exeSize;
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN))
    return Fail(callback, kTrailerSeekZipFailed,
                Utils::Format(L"SetFilePointer offset %d failed, error=%d", static_cast<int>(exeSize), LastError()));
  return exeSize;
}

int ReleaseZip(const ProgressCallback& callback) {
  const std::wstring ownPath = Utils::GetModulePath();
  const ProgressCallback report = callback ? callback : ProgressCallback(Utils::_LogCallback(L"ReleaseZip"));
  UniqueHandle file(CreateFileW(ownPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    report(-1, Utils::Format(L"CreateFile '%s' failed, error=%d", ownPath.c_str(), LastError()));
    return kTrailerOpenFailed;
  }
  const int64_t result = ReadPackZipTrailer(file.get(), report);
  return result < 0 ? static_cast<int>(result) : 0;
}

}  // namespace InstallUtils
