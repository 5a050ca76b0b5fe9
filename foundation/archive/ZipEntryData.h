// A ZIP entry's data into its content: inflated when deflated, checked against the sizes and the
// CRC the directory gives. Stateless; any thread (the writer threads call them).
#pragma once
#include <windows.h>

#include <minizip/unzip.h>

#include <cstdint>
#include <vector>

#include "foundation/files/DeferredFileWriter.h"

namespace ZipParts {

inline constexpr DWORD kStreamPieceBytes = 256u << 10;  // each buffer of a large entry's thread

// A whole entry's stored or raw-deflated bytes, replaced by its content; 0 or kZipErrorCorrupt.
int Unpack(int method, uint64_t size, uLong crc, std::vector<char>& bytes);
// A large entry read from <file> at <offset> in pieces and handed to <write>; 0, kZipErrorCorrupt
// or kZipErrorWrite. Reads through <file> at explicit offsets only.
int StreamEntry(HANDLE file, uint64_t offset, uint64_t compressed, uint64_t size, int method,
                uLong crc, const DeferredFileWriter::Write& write);

}  // namespace ZipParts
