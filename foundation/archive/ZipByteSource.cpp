/*
 * Lets minizip read an archive through a ZipByteSource instead of its own file access.
 * OpenZipSource passes the source as the opaque pointer, the open callback ties it to a new
 * SourceStream, and later callbacks turn minizip's sequential reads and seeks into reads at
 * explicit offsets. Memory sources copy from their buffer, while file sources go through two
 * read-ahead buffers or, for large requests, directly to ReadFileAt.
 */
#include "foundation/archive/ZipByteSource.h"

#include <algorithm>
#include <cstring>

namespace Utils {
namespace {

// One archive minizip opened on a source: the position is minizip's, the bytes the source's.
struct SourceStream {
  ZipByteSource* source = nullptr;
  uint64_t pos = 0;
  // Sticky: once a read or write sets it, SourceError reports it until the stream is closed.
  bool failed = false;
};

SourceStream* Stream(voidpf stream) { return static_cast<SourceStream*>(stream); }

voidpf ZCALLBACK SourceOpen(voidpf opaque, const void*, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  auto* stream = new SourceStream;
  stream->source = static_cast<ZipByteSource*>(opaque);
  return stream;
}

uLong ZCALLBACK SourceRead(voidpf, voidpf stream, void* into, uLong size) {
  SourceStream* s = Stream(stream);
  const size_t n = s->source->ReadAt(s->pos, into, size, s->failed);
  s->pos += n;
  return static_cast<uLong>(n);
}

uLong ZCALLBACK SourceWrite(voidpf, voidpf stream, const void*, uLong) {
  Stream(stream)->failed = true;  // archives are only read
  return 0;
}

ZPOS64_T ZCALLBACK SourceTell(voidpf, voidpf stream) { return Stream(stream)->pos; }

// As a file's position, the position may pass the end; reads there give nothing.
long ZCALLBACK SourceSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  SourceStream* s = Stream(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = s->pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = s->source->Size();
      break;
    default:
      return -1;
  }
  // Unsigned arithmetic wraps, so a negative step passed as a huge offset still moves back: 100
  // plus 2^64 - 4 gives 96.
  s->pos = base + offset;
  return 0;
}

int ZCALLBACK SourceClose(voidpf, voidpf stream) {
  delete Stream(stream);
  return 0;
}

int ZCALLBACK SourceError(voidpf, voidpf stream) { return Stream(stream)->failed ? 1 : 0; }

}  // namespace

size_t MemoryZipSource::ReadAt(uint64_t offset, void* into, size_t size, bool&) {
  // Must come before the subtraction below, which would wrap for an offset past the end. With 100
  // bytes, 20 asked for at 90 give 10.
  if (offset >= size_) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
  std::memcpy(into, data_ + offset, n);
  return n;
}

unzFile OpenZipSource(ZipByteSource& source) {
  zlib_filefunc64_def funcs = {};
  funcs.zopen64_file = SourceOpen;
  funcs.zread_file = SourceRead;
  funcs.zwrite_file = SourceWrite;
  funcs.ztell64_file = SourceTell;
  funcs.zseek64_file = SourceSeek;
  funcs.zclose_file = SourceClose;
  funcs.zerror_file = SourceError;
  funcs.opaque = &source;
  // minizip hands the name only to the open function, which needs none.
  return unzOpen2_64("", &funcs);
}

bool ReadFileAt(HANDLE file, uint64_t offset, void* into, DWORD size, DWORD& got) {
  // The OVERLAPPED carries the start offset in two halves, so the read does not depend on the
  // handle's shared file position.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  got = 0;
  if (ReadFile(file, into, size, &got, &at)) return true;
  // Reading at or past the end counts as success with <got> 0; other errors return false.
  return GetLastError() == ERROR_HANDLE_EOF;
}

ReadAheadFileSource::ReadAheadFileSource(HANDLE file, uint64_t size) : file_(file), size_(size) {
  for (Buffer& slot : slots_) slot.bytes.resize(kReadAheadBytes);
}

// Alternates between copying from a buffer and filling one until the request is met. If a buffer
// covers 1000 to 1499, 200 bytes at 1400 take 100 from it, then the next round looks up 1500.
// Reads change the buffers and use counts without a lock, so one thread at a time may call this.
size_t ReadAheadFileSource::ReadAt(uint64_t pos, void* into, size_t size, bool& failed) {
  auto* out = static_cast<unsigned char*>(into);
  size_t done = 0;
  while (done < size) {
    if (Buffer* slot = SlotHolding(pos)) {
      const size_t offset = static_cast<size_t>(pos - slot->start);
      const size_t n = std::min<size_t>(slot->length - offset, size - done);
      std::memcpy(out + done, slot->bytes.data() + offset, n);
      done += n;
      pos += n;
      slot->lastUse = ++uses_;
      continue;
    }
    if (pos >= size_) break;
    const size_t want = size - done;
    DWORD n = 0;
    if (want >= kReadAheadBytes) {  // large reads bypass the buffers
      if (!ReadFileAt(file_, pos, out + done, static_cast<DWORD>(want), n)) failed = true;
      if (n == 0) break;
      done += n;
      pos += n;
      continue;
    }
    // The less recently used buffer is replaced; its new use stamp comes when the next round
    // copies from it.
    Buffer& oldest = slots_[0].lastUse <= slots_[1].lastUse ? slots_[0] : slots_[1];
    if (!ReadFileAt(file_, pos, oldest.bytes.data(), static_cast<DWORD>(oldest.bytes.size()), n))
      failed = true;
    oldest.start = pos;
    // Set even when the read failed: length 0 keeps the overwritten buffer from matching its old
    // range.
    oldest.length = n;
    if (n == 0) break;
  }
  return done;
}

ReadAheadFileSource::Buffer* ReadAheadFileSource::SlotHolding(uint64_t pos) {
  for (Buffer& slot : slots_) {
    // An unfilled buffer has length 0 and so matches no position.
    if (pos >= slot.start && pos < slot.start + slot.length) return &slot;
  }
  return nullptr;
}

}  // namespace Utils
