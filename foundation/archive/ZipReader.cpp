#include "foundation/archive/ZipReader.h"

#include <windows.h>

#include <minizip/unzip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>
#include <unordered_set>
#include <vector>

#include "foundation/archive/ArchivePathRule.h"
#include "foundation/archive/ZipByteSource.h"
#include "foundation/base/LastErrorKeeper.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/DeferredFileWriter.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"

namespace {

constexpr size_t kReadBufferSize = 1 << 20;       // archive bytes read ahead
constexpr size_t kWriteBufferSize = 1 << 20;      // inflated bytes per WriteFile
// Entries up to this size go to the writer threads whole; larger ones are read, inflated and
// written there in pieces, so memory stays bounded whatever the entry sizes.
constexpr uint64_t kDeferredFileLimit = 1 << 20;
constexpr DWORD kStreamPieceBytes = 256u << 10;  // each buffer of a large entry's thread
// Bytes waiting for the writer threads.
constexpr size_t kMaxQueuedBytes = 8u << 20;
constexpr uLong kUtf8NameFlag = 1 << 11;
constexpr uLong kEncryptedFlag = 1 << 0;

// minizip reads the central directory and every local header field by field, a few bytes per
// call; straight to the file that is one system call each. This source serves those reads from
// read-ahead buffers. There are two, because extracting an entry reads its central directory
// record (at the archive's end) and then its local header and data (further up): with one
// buffer each entry would throw the other region away. Every read names its offset, so the
// writer threads read large entries through the same handle at the same time.
struct ReadAhead {
  uint64_t start = 0;
  size_t length = 0;
  uint64_t lastUse = 0;
  std::vector<unsigned char> bytes;
};

// Up to <size> bytes at <offset>; fewer only at the end of the file or on an error.
bool ReadAt(HANDLE file, uint64_t offset, void* into, DWORD size, DWORD& got) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  got = 0;
  if (ReadFile(file, into, size, &got, &at)) return true;
  return GetLastError() == ERROR_HANDLE_EOF;
}

class ReadAheadFile final : public Utils::ZipByteSource {
 public:
  // <file> is opened for reading only, so its <size> stays; the caller owns the handle.
  ReadAheadFile(HANDLE file, uint64_t size) : file_(file), size_(size) {
    for (ReadAhead& slot : slots_) slot.bytes.resize(kReadBufferSize);
  }
  uint64_t Size() const override { return size_; }

  size_t ReadAt(uint64_t pos, void* into, size_t size, bool& failed) override {
    auto* out = static_cast<unsigned char*>(into);
    size_t done = 0;
    while (done < size) {
      if (ReadAhead* slot = SlotHolding(pos)) {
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
      if (want >= kReadBufferSize) {  // large reads bypass the buffers
        if (!::ReadAt(file_, pos, out + done, static_cast<DWORD>(want), n)) failed = true;
        if (n == 0) break;
        done += n;
        pos += n;
        continue;
      }
      ReadAhead& oldest = slots_[0].lastUse <= slots_[1].lastUse ? slots_[0] : slots_[1];
      if (!::ReadAt(file_, pos, oldest.bytes.data(), static_cast<DWORD>(oldest.bytes.size()), n))
        failed = true;
      oldest.start = pos;
      oldest.length = n;
      if (n == 0) break;
    }
    return done;
  }

 private:
  ReadAhead* SlotHolding(uint64_t pos) {
    for (ReadAhead& slot : slots_) {
      if (pos >= slot.start && pos < slot.start + slot.length) return &slot;
    }
    return nullptr;
  }

  HANDLE file_;
  uint64_t size_;
  uint64_t uses_ = 0;
  ReadAhead slots_[2];
};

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

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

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
    if (!ReadAt(file, offset, in.data(), want, got) || got != want) return false;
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

}  // namespace

struct ZipArchive {
  struct Item {
    ZipEntry entry;
    unz64_file_pos pos = {};
    uLong flag = 0;
    uLong method = 0;
    uLong crc = 0;
  };

  UniqueHandle archive;  // read by the writer threads too, so it goes last
  std::unique_ptr<ReadAheadFile> source;
  unzFile file = nullptr;
  std::vector<Item> items;
  std::wstring baseDir;
  // Folders known to exist below the base folder: most entries share their folder with the
  // previous one, and asking Windows again for each costs more than the small files themselves.
  std::unordered_set<std::wstring> folders;
  std::vector<char> buffer;
  std::unique_ptr<DeferredFileWriter> writer;
  // Every file handed to the writer, in lower case: a folder of such a name may only be created
  // once that file is there, or the folder would take its place and the file fail instead.
  std::unordered_set<std::wstring> deferredFiles;

  ~ZipArchive() {
    writer.reset();
    if (file) unzClose(file);
  }

  bool EnsureFolder(const std::wstring& path) {
    if (folders.count(path)) return true;
    if (writer && deferredFiles.count(Lower(path))) writer->Drain();
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_PATH_NOT_FOUND) {
        const size_t cut = path.find_last_of(L'\\');
        if (cut == std::wstring::npos || cut <= baseDir.size() ||
            !EnsureFolder(path.substr(0, cut)))
          return false;
        if (!CreateDirectoryW(path.c_str(), nullptr) && !Utils::IsDirectory(path)) return false;
      } else if (error != ERROR_ALREADY_EXISTS || !Utils::IsDirectory(path)) {
        if (error == ERROR_ALREADY_EXISTS) SetLastError(ERROR_DIRECTORY);
        return false;
      }
    }
    folders.insert(path);
    return true;
  }

  bool ReadDirectory() {
    std::vector<char> name(65536);
    int err = unzGoToFirstFile(file);
    while (err == UNZ_OK) {
      if (items.size() >= static_cast<size_t>(INT_MAX)) return false;
      unz_file_info64 info = {};
      if (unzGetCurrentFileInfo64(file, &info, name.data(), static_cast<uLong>(name.size()),
                                  nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
      Item item;
      if (unzGetFilePos64(file, &item.pos) != UNZ_OK) return false;
      item.flag = info.flag;
      item.method = info.compression_method;
      item.crc = info.crc;
      item.entry.index = static_cast<int>(items.size());
      item.entry.name =
          DecodeName(name.data(),
                     static_cast<int>(std::min<uLong>(info.size_filename, name.size())), info.flag,
                     item.entry.nameValid);
      item.entry.uncompressedSize = info.uncompressed_size;
      item.entry.compressedSize = info.compressed_size;
      item.entry.isFolder = (!item.entry.name.empty() && (item.entry.name.back() == L'/' ||
                                                          item.entry.name.back() == L'\\')) ||
                            IsFolderByAttributes(info.version, info.external_fa);
      item.entry.isLink = !item.entry.isFolder && IsLinkByAttributes(info.version, info.external_fa);
      items.push_back(std::move(item));
      err = unzGoToNextFile(file);
    }
    return err == UNZ_END_OF_LIST_OF_FILE;
  }

  int ExtractFile(const Item& item, const std::wstring& target) {
    if (item.flag & kEncryptedFlag) return kZipErrorUnsupported;
    if (item.method != 0 && item.method != Z_DEFLATED) return kZipErrorUnsupported;
    if (unzGoToFilePos64(file, &item.pos) != UNZ_OK) return kZipErrorCorrupt;
    if (writer &&
        std::max(item.entry.uncompressedSize, item.entry.compressedSize) <= kDeferredFileLimit)
      return DeferCompressed(item, target);
    if (writer) return DeferStreamed(item, target);
    if (unzOpenCurrentFile(file) != UNZ_OK) return kZipErrorCorrupt;

    UniqueHandle out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
      LastErrorKeeper keep;
      unzCloseCurrentFile(file);
      return kZipErrorCreate;
    }
    if (buffer.empty()) buffer.resize(kWriteBufferSize);
    int result = 0;
    uint64_t total = 0;
    for (;;) {
      const int n = unzReadCurrentFile(file, buffer.data(), static_cast<unsigned>(buffer.size()));
      if (n < 0) {
        result = kZipErrorCorrupt;
        break;
      }
      if (n == 0) break;
      if (!Utils::WriteAllToHandle(out.get(), buffer.data(), static_cast<size_t>(n))) {
        result = kZipErrorWrite;
        break;
      }
      total += static_cast<uint64_t>(n);
    }
    {
      LastErrorKeeper keep;
      // Reports a CRC mismatch once the whole entry was read.
      const int closed = unzCloseCurrentFile(file);
      if (result == 0 && (closed != UNZ_OK || total != item.entry.uncompressedSize))
        result = kZipErrorCorrupt;
      if (result != 0) {
        out.reset();
        DeleteFileW(target.c_str());
      }
    }
    return result;
  }

  // The entry's stored bytes, as they are, handed to the writer threads, which inflate and
  // check them: inflating is most of the work, and entries inflate independently.
  int DeferCompressed(const Item& item, const std::wstring& target) {
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(file, &method, &level, 1) != UNZ_OK) return kZipErrorCorrupt;
    std::vector<char> bytes(static_cast<size_t>(item.entry.compressedSize));
    size_t total = 0;
    int result = 0;
    while (total < bytes.size()) {
      const int n = unzReadCurrentFile(file, bytes.data() + total,
                                       static_cast<unsigned>(bytes.size() - total));
      if (n <= 0) {
        result = kZipErrorCorrupt;
        break;
      }
      total += static_cast<size_t>(n);
    }
    unzCloseCurrentFile(file);  // read raw: the CRC is checked after inflating
    if (result != 0) return result;
    const uint64_t size = item.entry.uncompressedSize;
    const uLong crc = item.crc;
    deferredFiles.insert(Lower(target));
    writer->Submit(
        item.entry.index, target, std::move(bytes), DeferredFileWriter::Piece::kWhole,
        [method, size, crc](std::vector<char>& data) { return Unpack(method, size, crc, data); });
    return 0;
  }

  // A large entry read, inflated, checked and written on a writer thread in bounded pieces:
  // minizip checks its local header against the central directory here, and the thread reads
  // just the range of data that follows it.
  int DeferStreamed(const Item& item, const std::wstring& target) {
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(file, &method, &level, 1) != UNZ_OK) return kZipErrorCorrupt;
    const uint64_t offset = unzGetCurrentFileZStreamPos64(file);
    unzCloseCurrentFile(file);
    const uint64_t compressed = item.entry.compressedSize;
    const uint64_t size = item.entry.uncompressedSize;
    LARGE_INTEGER archiveSize = {};
    if (offset == 0 || !GetFileSizeEx(archive.get(), &archiveSize) ||
        compressed > static_cast<uint64_t>(archiveSize.QuadPart) ||
        offset > static_cast<uint64_t>(archiveSize.QuadPart) - compressed)
      return kZipErrorCorrupt;
    const uLong crc = item.crc;
    HANDLE handle = archive.get();  // open until the writer is gone
    deferredFiles.insert(Lower(target));
    writer->SubmitProduced(
        item.entry.index, target,
        [handle, offset, compressed, size, method, crc](const DeferredFileWriter::Write& write) {
          return StreamEntry(handle, offset, compressed, size, method, crc, write);
        },
        2 * kStreamPieceBytes);
    return 0;
  }

  void MoveWriteFailures(std::vector<ZipWriteFailure>* failures) {
    using Stage = DeferredFileWriter::Stage;
    for (const DeferredFileWriter::Failure& f : writer->TakeFailures()) {
      const int error = f.stage == Stage::kPrepare  ? f.prepareError
                        : f.stage == Stage::kCreate ? kZipErrorCreate
                                                    : kZipErrorWrite;
      failures->push_back({f.tag, error, f.windowsError});
    }
  }
};

ZipArchive* OpenZip(const std::wstring& path) {
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto zip = std::make_unique<ZipArchive>();
  zip->archive.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!zip->archive) return nullptr;
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(zip->archive.get(), &size)) {
    LastErrorKeeper keep;
    zip.reset();
    return nullptr;
  }
  zip->source =
      std::make_unique<ReadAheadFile>(zip->archive.get(), static_cast<uint64_t>(size.QuadPart));
  zip->file = Utils::OpenZipSource(*zip->source);
  if (!zip->file) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  if (!zip->ReadDirectory()) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  return zip.release();
}

int GetZipItem(ZipArchive* zip, int index, ZipEntry* entry) {
  if (!zip || !entry || index < -1 || index >= static_cast<int>(zip->items.size()))
    return kZipErrorArgument;
  if (index == -1) {
    *entry = ZipEntry{};
    entry->index = static_cast<int>(zip->items.size());
    return 0;
  }
  *entry = zip->items[static_cast<size_t>(index)].entry;
  return 0;
}

int SetUnzipBaseDir(ZipArchive* zip, const std::wstring& folder) {
  if (!zip || folder.empty()) return kZipErrorArgument;
  std::wstring base = folder;
  while (base.size() > 1 && (base.back() == L'\\' || base.back() == L'/') &&
         base[base.size() - 2] != L':')
    base.pop_back();
  if (!Utils::IsDirectory(base)) return kZipErrorNoBaseDir;
  zip->baseDir = base;
  zip->folders.clear();
  zip->folders.insert(base);
  return 0;
}

int UnzipItem(ZipArchive* zip, int index, const std::wstring& name) {
  if (!zip || index < 0 || index >= static_cast<int>(zip->items.size())) return kZipErrorArgument;
  if (zip->baseDir.empty()) return kZipErrorNoBaseDir;
  std::wstring target;
  if (!Utils::JoinArchiveEntryPath(zip->baseDir, name, target)) return kZipErrorUnsafeName;
  const ZipArchive::Item& item = zip->items[static_cast<size_t>(index)];
  if (!item.entry.nameValid) return kZipErrorBadName;
  if (item.entry.isFolder) return zip->EnsureFolder(target) ? 0 : kZipErrorCreateFolder;
  if (item.entry.isLink) return kZipErrorLink;
  if (!zip->EnsureFolder(target.substr(0, target.find_last_of(L'\\'))))
    return kZipErrorCreateFolder;
  return zip->ExtractFile(item, target);
}

int BeginDeferredWrites(ZipArchive* zip, int threads) {
  if (!zip || threads < 1 || zip->writer) return kZipErrorArgument;
  zip->writer = std::make_unique<DeferredFileWriter>(threads, kMaxQueuedBytes);
  return 0;
}

int TakeDeferredWriteFailures(ZipArchive* zip, std::vector<ZipWriteFailure>* failures) {
  if (!zip || !failures || !zip->writer) return kZipErrorArgument;
  zip->MoveWriteFailures(failures);
  return 0;
}

int EndDeferredWrites(ZipArchive* zip, std::vector<ZipWriteFailure>* failures) {
  if (!zip || !failures || !zip->writer) return kZipErrorArgument;
  zip->writer->Drain();
  zip->MoveWriteFailures(failures);
  zip->writer.reset();
  zip->deferredFiles.clear();
  return 0;
}

int CloseZip(ZipArchive* zip) {
  if (!zip) return kZipErrorArgument;
  delete zip;
  return 0;
}
