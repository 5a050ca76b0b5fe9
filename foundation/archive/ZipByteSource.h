// The one adapter between minizip and an archive's bytes: minizip's file functions keep the
// position, a source hands out bytes at explicit offsets (a file read ahead, a buffer in memory).
// A source outlives the archive opened on it; minizip calls it on the thread using that archive.
#pragma once
#include <windows.h>

#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>
#include <vector>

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

// minizip reads the central directory and every local header field by field, a few bytes per
// call; straight to the file that is one system call each. This source serves those reads from
// read-ahead buffers. There are two, because extracting an entry reads its central directory
// record (at the archive's end) and then its local header and data (further up): with one
// buffer each entry would throw the other region away. Every read names its offset, so the
// writer threads read large entries through the same handle at the same time.
class ReadAheadFileSource final : public ZipByteSource {
 public:
  static constexpr size_t kReadAheadBytes = 1 << 20;  // each buffer

  // <file> is opened for reading only, so its <size> stays; the caller owns the handle.
  ReadAheadFileSource(HANDLE file, uint64_t size);
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t pos, void* into, size_t size, bool& failed) override;

 private:
  struct Buffer {
    uint64_t start = 0;
    size_t length = 0;
    uint64_t lastUse = 0;
    std::vector<unsigned char> bytes;
  };
  Buffer* SlotHolding(uint64_t pos);

  HANDLE file_;
  uint64_t size_;
  uint64_t uses_ = 0;
  Buffer slots_[2];
};

// Up to <size> bytes of <file> at <offset>; fewer only at the end of the file or on an error.
// Any thread: the read names its offset.
bool ReadFileAt(HANDLE file, uint64_t offset, void* into, DWORD size, DWORD& got);

// Opens the archive <source> holds, for reading; null when minizip cannot read it as a ZIP.
// The caller closes it with unzClose.
unzFile OpenZipSource(ZipByteSource& source);

}  // namespace Utils
