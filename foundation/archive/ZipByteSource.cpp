#include "foundation/archive/ZipByteSource.h"

#include <algorithm>
#include <cstring>

namespace Utils {
namespace {

// One archive minizip opened on a source: the position is minizip's, the bytes the source's.
struct SourceStream {
  ZipByteSource* source = nullptr;
  uint64_t pos = 0;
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

}  // namespace Utils
