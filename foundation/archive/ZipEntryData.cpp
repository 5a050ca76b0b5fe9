#include "foundation/archive/ZipEntryData.h"

#include <zlib.h>

#include <algorithm>

#include "foundation/archive/ZipByteSource.h"
#include "foundation/archive/ZipReader.h"

namespace ZipParts {

// Stored or raw-deflated entry bytes into the entry's content, checked against its size and CRC.
int Unpack(int method, uint64_t size, uLong crc, std::vector<char>& bytes) {
  if (method == Z_DEFLATED) {
    std::vector<char> out(static_cast<size_t>(size));
    char none = 0;
    z_stream z = {};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return kZipErrorCorrupt;
    z.next_in = reinterpret_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.empty() ? &none : out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    const uLong produced = z.total_out;
    inflateEnd(&z);
    if (r != Z_STREAM_END || produced != size) return kZipErrorCorrupt;
    bytes.swap(out);
  } else if (method != 0 || bytes.size() != size) {
    return kZipErrorCorrupt;
  }
  const uLong actual =
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  return actual == crc ? 0 : kZipErrorCorrupt;
}

// A large entry's bytes from the archive at <offset>, inflated when deflated, handed to
// <write> piece by piece and checked against the entry's sizes and CRC. Runs on a writer
// thread; reads through <file> at explicit offsets only.
int StreamEntry(HANDLE file, uint64_t offset, uint64_t compressed, uint64_t size, int method,
                uLong crc, const DeferredFileWriter::Write& write) {
  std::vector<char> in(kStreamPieceBytes);
  std::vector<char> out(method == Z_DEFLATED ? kStreamPieceBytes : 0);
  uLong actual = crc32(0L, Z_NULL, 0);
  uint64_t total = 0;
  uint64_t left = compressed;
  auto readPiece = [&](DWORD& got) {
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, in.size()));
    if (!Utils::ReadFileAt(file, offset, in.data(), want, got) || got != want) return false;
    offset += got;
    left -= got;
    return true;
  };
  auto deliver = [&](const char* bytes, size_t count) -> int {
    total += count;
    if (total > size) return kZipErrorCorrupt;  // more than the entry claims: stop at once
    actual = crc32(actual, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(count));
    return write(bytes, count) ? 0 : kZipErrorWrite;
  };
  if (method != Z_DEFLATED) {
    if (compressed != size) return kZipErrorCorrupt;
    while (left > 0) {
      DWORD got = 0;
      if (!readPiece(got)) return kZipErrorCorrupt;
      if (const int r = deliver(in.data(), got); r != 0) return r;
    }
  } else {
    z_stream z = {};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return kZipErrorCorrupt;
    struct End {
      z_stream& z;
      ~End() { inflateEnd(&z); }
    } end{z};
    for (;;) {
      if (z.avail_in == 0 && left > 0) {
        DWORD got = 0;
        if (!readPiece(got)) return kZipErrorCorrupt;
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = got;
      }
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return kZipErrorCorrupt;
      const size_t produced = out.size() - z.avail_out;
      if (produced > 0) {
        if (const int d = deliver(out.data(), produced); d != 0) return d;
      }
      if (r == Z_STREAM_END) break;
      // No progress and nothing more to give: the data ends before the stream does.
      if (r == Z_BUF_ERROR && z.avail_in == 0 && left == 0) return kZipErrorCorrupt;
    }
  }
  return total == size && actual == crc ? 0 : kZipErrorCorrupt;
}

}  // namespace ZipParts
