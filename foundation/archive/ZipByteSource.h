// The one adapter between minizip and an archive's bytes: minizip's file functions keep the
// position, a source hands out bytes at explicit offsets (a file read ahead, a buffer in memory).
// A source outlives the archive opened on it; minizip calls it on the thread using that archive.
#pragma once
#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>

namespace Utils {

class ZipByteSource {
 public:
  virtual uint64_t Size() const = 0;
  // Up to <size> bytes at <offset> into <into>; fewer only at the end of the bytes or after a
  // read error, which also sets <failed>.
  virtual size_t ReadAt(uint64_t offset, void* into, size_t size, bool& failed) = 0;

 protected:
  ~ZipByteSource() = default;
};

// The bytes of a buffer that the caller keeps alive and unchanged.
class MemoryZipSource final : public ZipByteSource {
 public:
  MemoryZipSource(const void* data, size_t size)
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, void* into, size_t size, bool& failed) override;

 private:
  const unsigned char* data_;
  uint64_t size_;
};

// Opens the archive <source> holds, for reading; null when minizip cannot read it as a ZIP.
// The caller closes it with unzClose.
unzFile OpenZipSource(ZipByteSource& source);

}  // namespace Utils
