/*
 * Reads a ZIP archive's directory into memory once and then extracts entries by index below a base
 * folder. OpenZip fills the item list; SetUnzipBaseDir must succeed before UnzipItem, which checks
 * the entry, makes its folder and passes it to ExtractFile. That method writes the file on the
 * calling thread or, between BeginDeferredWrites and EndDeferredWrites, hands the work to the
 * writer threads, whose failures are fetched later. minizip keeps one current entry per archive,
 * so calls on the same archive must not overlap.
 */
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
#include "foundation/archive/ZipEntryAttributes.h"
#include "foundation/archive/ZipEntryData.h"
#include "foundation/base/LastErrorKeeper.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/DeferredFileWriter.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"

namespace {

constexpr size_t kWriteBufferSize = 1 << 20;  // inflated bytes per WriteFile
// Entries up to this size go to the writer threads whole; larger ones are read, inflated and
// written there in pieces, so memory stays bounded whatever the entry sizes.
constexpr uint64_t kDeferredFileLimit = 1 << 20;
// Bytes waiting for the writer threads.
constexpr size_t kMaxQueuedBytes = 8u << 20;
constexpr uLong kEncryptedFlag = 1 << 0;

// Makes the keys of deferredFiles: Windows file names normally ignore case, so "Data" and "data"
// must meet in the set.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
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
  std::unique_ptr<Utils::ReadAheadFileSource> source;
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
    // The writer goes first, as its threads may still read through the archive handle; then
    // minizip, which reads through <source>, before the members themselves go.
    writer.reset();
    if (file) unzClose(file);
  }

  // Makes <path> and its missing parents below the base folder, trying the deepest one first
  // because its parent usually exists. With the base C:\out, C:\out\a\b fails with
  // ERROR_PATH_NOT_FOUND, the recursive call makes C:\out\a, and C:\out\a\b is tried again.
  bool EnsureFolder(const std::wstring& path) {
    if (folders.count(path)) return true;
    // After the wait the name is either a finished file, so the creation below is refused, or free
    // again because the file failed and was removed.
    if (writer && deferredFiles.count(Lower(path))) writer->Drain();
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_PATH_NOT_FOUND) {
        const size_t cut = path.find_last_of(L'\\');
        // The recursion stops at the base: for C:\out\a the cut is 6, the length of C:\out, so a
        // base folder that has vanished is not made again.
        if (cut == std::wstring::npos || cut <= baseDir.size() ||
            !EnsureFolder(path.substr(0, cut)))
          return false;
        if (!CreateDirectoryW(path.c_str(), nullptr) && !Utils::IsDirectory(path)) return false;
      } else if (error != ERROR_ALREADY_EXISTS || !Utils::IsDirectory(path)) {
        // Something that is no folder holds the name, which "already exists" alone would not tell
        // the caller.
        if (error == ERROR_ALREADY_EXISTS) SetLastError(ERROR_DIRECTORY);
        return false;
      }
    }
    folders.insert(path);
    return true;
  }

  bool ReadDirectory() {
    // The name length is a 16-bit field in the format, so 65535 bytes and a terminator fit.
    std::vector<char> name(65536);
    int err = unzGoToFirstFile(file);
    while (err == UNZ_OK) {
      // Indexes, and the count that GetZipItem reports, are int, so the list must not outgrow one.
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
          ZipParts::DecodeName(name.data(),
                     static_cast<int>(std::min<uLong>(info.size_filename, name.size())), info.flag,
                     item.entry.nameValid);
      item.entry.uncompressedSize = info.uncompressed_size;
      item.entry.compressedSize = info.compressed_size;
      item.entry.isFolder = (!item.entry.name.empty() && (item.entry.name.back() == L'/' ||
                                                          item.entry.name.back() == L'\\')) ||
                            ZipParts::IsFolderByAttributes(info.version, info.external_fa);
      item.entry.isLink = !item.entry.isFolder && ZipParts::IsLinkByAttributes(info.version, info.external_fa);
      items.push_back(std::move(item));
      err = unzGoToNextFile(file);
    }
    // Any other code means the walk broke off, and a partly read directory fails as a whole.
    return err == UNZ_END_OF_LIST_OF_FILE;
  }

  // Sends a file entry one of three ways: whole through DeferCompressed, in pieces through
  // DeferStreamed, or written here. The refusals and the opening of the entry come before
  // CreateFileW, which would empty an existing target. From the deferred ways, 0 means only that
  // the work was handed over.
  int ExtractFile(const Item& item, const std::wstring& target) {
    if (item.flag & kEncryptedFlag) return kZipErrorUnsupported;
    if (item.method != 0 && item.method != Z_DEFLATED) return kZipErrorUnsupported;
    if (unzGoToFilePos64(file, &item.pos) != UNZ_OK) return kZipErrorCorrupt;
    // Both sizes count: 2 KiB of data that inflate to 500 MiB must go the streamed way, though the
    // stored bytes alone would fit.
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
      // minizip compares the CRC only when all the declared bytes were read; the total catches
      // data that ends early, say after 600 of 1000 bytes.
      if (result == 0 && (closed != UNZ_OK || total != item.entry.uncompressedSize))
        result = kZipErrorCorrupt;
      if (result != 0) {
        // The file was opened without sharing, so it must be closed before it can be deleted.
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
    // The index travels as the tag that MoveWriteFailures reports, and the lambda holds copies
    // because it runs later on another thread.
    writer->Submit(
        item.entry.index, target, std::move(bytes), DeferredFileWriter::Piece::kWhole,
        [method, size, crc](std::vector<char>& data) { return ZipParts::Unpack(method, size, crc, data); });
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
    // Compares by subtraction, as offset + compressed could wrap around. In an archive of 1000
    // bytes, 300 bytes of data may start at 700 at the latest; the size test before it keeps the
    // subtraction from going below zero.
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
          return ZipParts::StreamEntry(handle, offset, compressed, size, method, crc, write);
        },
        2 * ZipParts::kStreamPieceBytes);
    return 0;
  }

  // Turns the writer's failures into ZipError codes. Those of the prepare stage already carry one;
  // the others are told apart by their stage. Needs a writer, which both callers check.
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
  // Others may read the archive meanwhile but not write or delete it, so the positions from
  // ReadDirectory stay true.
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
      std::make_unique<Utils::ReadAheadFileSource>(zip->archive.get(), static_cast<uint64_t>(size.QuadPart));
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
  // The known folders belong to the old base. The new one is put in at once, so EnsureFolder takes
  // it as given.
  zip->folders.clear();
  zip->folders.insert(base);
  return 0;
}

// Joins and checks <name> before anything is written, then goes by kind: a folder entry is only
// created, a link is refused, a file gets its folder first. In the deferred mode a 0 may still be
// followed by a failure for the same index.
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
  // Waiting first makes the failure list complete, and the list must be taken before the writer
  // goes.
  zip->writer->Drain();
  zip->MoveWriteFailures(failures);
  zip->writer.reset();
  zip->deferredFiles.clear();
  return 0;
}

int CloseZip(ZipArchive* zip) {
  if (!zip) return kZipErrorArgument;
  // Failures not yet fetched are lost here, so EndDeferredWrites has to come first to learn of
  // them.
  delete zip;
  return 0;
}
