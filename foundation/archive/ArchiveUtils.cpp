/*
 * Recognizes packages by their first bytes and unpacks ZIP archives entry by entry. UnzipFile
 * checks the path, opens the archive and hands over to UnzipToDir, which prepares the destination,
 * starts the writer threads and walks the entries in index order. Failures come from two sides,
 * the calling thread and the writers, and meet in one list; the first non-empty list ends the run.
 * Each failure path goes through one of two report helpers, which log it, fill the caller's code
 * and call the callback with a negative value.
 */
#include "foundation/archive/ArchiveUtils.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/archive/ArchiveEntryNames.h"
#include "foundation/archive/ArchiveErrorCode.h"
#include "foundation/archive/ArchivePathRule.h"
#include "foundation/archive/ZipReader.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/text/StringUtils.h"

namespace Utils {
namespace {

constexpr int kWriterThreads = 4;

bool StartsWith(const std::wstring& path, const unsigned char* magic, DWORD size) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A file that cannot be opened counts as not matching, so callers cannot tell it from a file of
  // another kind.
  if (!file) return false;
  // Holds the longest signature asked for here, 6 bytes; <size> must not exceed these 8.
  unsigned char head[8] = {};
  DWORD read = 0;
  // A file shorter than the signature reads fewer bytes and is no match.
  return ReadFile(file.get(), head, size, &read, nullptr) && read == size &&
         std::memcmp(head, magic, size) == 0;
}

bool FileExists(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  // A folder of that name counts as missing.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

void Report(const ProgressCallback& callback, int value, const std::wstring& message) {
  if (callback) callback(value, message);
}

void SetCode(std::string* errorCode, const std::string& code, DWORD osError = 0) {
  if (errorCode) *errorCode = ArchiveErrorCodeText(code, osError);
}

// A bad argument or folder: the caller hears of it, with the code for its failure report.
void ReportBadArgument(const ProgressCallback& callback, std::string* errorCode,
                       const std::wstring& message, const std::string& code, DWORD osError = 0) {
  LogError(L"extract zip failed, code: %hs, zip_err: %s",
           ArchiveErrorCodeText(code, osError).c_str(), message.c_str());
  SetCode(errorCode, code, osError);
  Report(callback, kArchiveBadArgument, message);
}

// The archive itself failed (as opposed to a bad argument or folder). The caller reports the
// install event; this layer only passes the failure on.
void ReportUnzipFailure(const ProgressCallback& callback, std::string* errorCode,
                        const std::wstring& message, const std::string& code, DWORD osError = 0,
                        const std::string& reason = std::string()) {
  // The log line gets the reason as well; the callback gets the plain message, and the caller's
  // string the short code.
  const std::string text = ArchiveErrorCodeText(code, osError);
  const std::wstring why = reason.empty() ? message : message + L", " + Utf8ToWide(reason);
  // The names come from the archive: they go in as arguments, never as the format.
  LogError(L"extract zip failed, code: %hs, zip_err: %s", text.c_str(), why.c_str());
  SetCode(errorCode, code, osError);
  Report(callback, kArchiveUnpackFailed, message);
}

// What a failed entry's result means: the code for the failure report and the reason logged.
struct EntryFailureText {
  // Both members point at string literals, so the struct can be copied and kept without owning
  // anything.
  const char* code;
  const char* reason;
};
EntryFailureText EntryFailure(int error) {
  switch (error) {
    case kZipErrorUnsafeName:
      return {"zip_unsafe_entry_path", "the name would land outside the destination"};
    case kZipErrorCreate:
      return {"zip_create_file_failed", "the file cannot be created"};
    case kZipErrorCreateFolder:
      return {"zip_create_directory_failed", "its folder cannot be created"};
    case kZipErrorWrite:
      return {"zip_write_file_failed", "writing the file failed"};
    case kZipErrorUnsupported:
      return {"zip_entry_unsupported", "encrypted, or packed by an unsupported method"};
    case kZipErrorCorrupt:
      return {"zip_entry_corrupt", "the data is damaged (inflate, size or CRC)"};
    case kZipErrorBadName:
      return {"zip_entry_name_invalid", "the name is flagged as UTF-8 but is not valid UTF-8"};
    case kZipErrorLink:
      return {"zip_symlink_unsupported", "symbolic links are not supported on Windows"};
    case kZipErrorNameCollision:
      return {"zip_entry_name_collision", "the name collides with an earlier entry"};
    case kZipErrorNoBaseDir:
      return {"zip_base_dir_missing", "the destination is gone"};
    default:
      return {"zip_entry_failed", "the entry cannot be read"};
  }
}

}  // namespace

bool Is7zFile(const std::wstring& path) {
  static const unsigned char kMagic[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  return StartsWith(path, kMagic, sizeof(kMagic));
}

bool IsZstdFile(const std::wstring& path) {
  static const unsigned char kMagic[] = {0x28, 0xB5, 0x2F, 0xFD};
  return StartsWith(path, kMagic, sizeof(kMagic));
}

bool UnzipFile(const std::wstring& zipPath, const std::wstring& destDir,
               const ProgressCallback& callback, int from, int to, std::string* errorCode) {
  if (errorCode) errorCode->clear();
  if (zipPath.empty()) {
    ReportBadArgument(callback, errorCode, L"empty path, zipPath='" + zipPath + L"'",
                      "zip_path_empty");
    return false;
  }
  if (!FileExists(zipPath)) {
    ReportBadArgument(callback, errorCode, L"zip not found, path='" + zipPath + L"'",
                      "zip_not_found");
    return false;
  }
  UniqueZip zip(OpenZip(zipPath));
  if (!zip) {
    // Read before the message is built, since any later call may change the thread's last error.
    const DWORD error = GetLastError();
    ReportUnzipFailure(callback, errorCode,
                       L"OpenZip '" + zipPath + L"' failed, error=" + std::to_wstring(error),
                       "zip_open_failed", error);
    return false;
  }
  return UnzipToDir(zip.get(), destDir, callback, from, to, errorCode);
}

bool UnzipToDir(ZipArchive* zip, const std::wstring& destDir, const ProgressCallback& callback,
                int from, int to, std::string* errorCode) {
  if (errorCode) errorCode->clear();
  if (destDir.empty()) {
    ReportBadArgument(callback, errorCode, L"empty dest path", "zip_dest_path_empty");
    return false;
  }
  if (!EnsureDirectory(destDir, false)) {
    // Taken at once for the same reason: the string work below could overwrite it.
    const DWORD error = GetLastError();
    ReportBadArgument(
        callback, errorCode,
        L"create target dir failed,path='" + destDir + L"', error=" + std::to_wstring(error),
        "zip_create_destination_failed", error);
    return false;
  }
  int r = SetUnzipBaseDir(zip, destDir);
  if (r != 0) {
    ReportUnzipFailure(callback, errorCode,
                       L"SetUnzipBaseDir '" + destDir + L"' failed, error=" + std::to_wstring(r),
                       "zip_base_dir_missing");
    return false;
  }
  ZipEntry entry;
  // Index -1 asks about the archive as a whole, and the entry's index then holds the number of
  // entries.
  r = GetZipItem(zip, -1, &entry);
  if (r != 0) {
    ReportUnzipFailure(callback, errorCode, L"GetZipItem -1 failed, error=" + std::to_wstring(r),
                       "zip_directory_unreadable");
    return false;
  }
  const int count = entry.index;
  // Files are created and written on a few threads: per file, the file system's fixed costs
  // outweigh inflating a small entry many times over.
  const bool deferred = BeginDeferredWrites(zip, kWriterThreads) == 0;
  struct Failure {
    int index = 0;
    int error = 0;
    DWORD windowsError = 0;
    std::string reason;  // when the result's own reason does not say it
    // Compares the entry index alone, which is what lets fail pick the earliest entry whatever
    // order the failures arrived in.
    bool operator<(const Failure& other) const { return index < other.index; }
  };
  std::vector<Failure> failures;
  // With <wait> the deferred writes are ended and their last failures fetched; without it, those
  // known so far are taken and the loop moves on.
  auto collect = [&](bool wait) {
    if (!deferred) return;
    std::vector<ZipWriteFailure> found;
    if (wait)
      EndDeferredWrites(zip, &found);
    else
      TakeDeferredWriteFailures(zip, &found);
    for (const ZipWriteFailure& f : found)
      failures.push_back({f.index, f.error, static_cast<DWORD>(f.windowsError), {}});
  };
  // Reports the first failed entry, as a run that wrote each file before the next would have.
  auto fail = [&]() {
    // Waits before choosing, because a write still pending may belong to an earlier entry: if
    // entry 7 is refused here while the write of entry 3 is failing, entry 3 is the one reported.
    // The list must not be empty when fail is called.
    collect(true);
    const Failure first = *std::min_element(failures.begin(), failures.end());
    ZipEntry failed;
    GetZipItem(zip, first.index, &failed);
    const EntryFailureText text = EntryFailure(first.error);
    // A reason stored with the failure, such as the name of the entry it collides with, is more
    // exact than the general text for the result.
    std::string reason = first.reason.empty() ? text.reason : first.reason;
    if (first.windowsError != 0) reason += " (os_error=" + std::to_string(first.windowsError) + ")";
    ReportUnzipFailure(
        callback, errorCode,
        L"UnzipItem '" + failed.name + L"' failed, error=" + std::to_wstring(first.error),
        text.code, first.windowsError, reason);
    return false;
  };
  // Two entries that Windows would write to one place: the second is refused, not merged.
  ArchiveEntryNames names;
  for (int i = 0; i < count; ++i) {
    ZipEntry item;
    r = GetZipItem(zip, i, &item);
    std::wstring relative;
    std::string reason;
    if (r == 0 && item.isFolder && NamesExtractionFolder(item.name)) {
      // The destination itself: it exists.
    } else if (r == 0 && item.nameValid && RelativeArchiveEntryPath(item.name, relative)) {
      std::wstring earlier;
      // The normalized form is what gets compared, so "a/b" and "a/./b" both arrive as "a\b" and
      // collide.
      const ArchiveEntryNames::Clash clash = names.Add(relative, item.isFolder, &earlier);
      if (clash != ArchiveEntryNames::Clash::kNone) {
        r = kZipErrorNameCollision;
        reason = "the name collides with an earlier entry " +
                 ArchiveEntryNames::Describe(clash, earlier);
      }
    }
    DWORD windowsError = 0;
    // Skipped when the entry could not be read or its name collided, so nothing of such an entry
    // is written.
    if (r == 0 && !(item.isFolder && NamesExtractionFolder(item.name))) {
      r = UnzipItem(zip, i, item.name);
      // The last error is taken for these three results alone, and right after the call; for the
      // others it could be a leftover of something unrelated.
      if (r == kZipErrorCreate || r == kZipErrorCreateFolder || r == kZipErrorWrite)
        windowsError = GetLastError();
    }
    // Every entry counts: one that is not written as the archive says fails the whole.
    if (r != 0) failures.push_back({i, r, windowsError, reason});
    // Picks up writer failures after each entry, so a full disk, for example, stops the run early
    // instead of after the last entry.
    collect(false);
    if (!failures.empty()) return fail();
    // From 10 to 90 with 4 entries, the reports are 10, 30, 50 and 70. The cap keeps <to> back
    // until the writers are done.
    const double progress = from + static_cast<double>(i) * (to - from) / count;
    Report(callback, std::min(static_cast<int>(progress), to - 1), std::wstring());
  }
  // The last files may still be with the writers, so success cannot be reported before they
  // finish.
  collect(true);
  if (!failures.empty()) return fail();
  Report(callback, to, std::wstring());
  return true;
}

}  // namespace Utils
