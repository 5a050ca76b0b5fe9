#include "foundation/utils/ArchiveUtils.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/FolderUtils.h"
#include "foundation/utils/ZipReader.h"

namespace Utils {
namespace {

constexpr int kBadArgument = -1;
constexpr int kWriterThreads = 4;

bool StartsWith(const std::wstring& path, const unsigned char* magic, DWORD size) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  unsigned char head[8] = {};
  DWORD read = 0;
  return ReadFile(file.get(), head, size, &read, nullptr) && read == size &&
         std::memcmp(head, magic, size) == 0;
}

bool FileExists(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates <path> with all missing parents; true when it is a folder afterwards.
bool CreateFolderTree(const std::wstring& path) {
  if (Utils::IsDirectory(path)) return true;
  const size_t cut = path.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0 && path[cut - 1] != L':' && path[cut - 1] != L'\\' &&
      path[cut - 1] != L'/') {
    CreateFolderTree(path.substr(0, cut));
  }
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  if (Utils::IsDirectory(path)) return true;
  SetLastError(error);
  return false;
}

void Report(const ProgressCallback& callback, int value, const std::wstring& message) {
  if (callback) callback(value, message);
}

// The archive itself failed (as opposed to a bad argument or folder). The caller reports the
// install event; this layer only passes the failure on.
constexpr int kArchiveFailed = -9996;

void ReportUnzipFailure(const ProgressCallback& callback, const std::wstring& message) {
  Report(callback, kArchiveFailed, message);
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
               const ProgressCallback& callback, int from, int to) {
  if (zipPath.empty()) {
    Report(callback, kBadArgument, L"empty path, zipPath='" + zipPath + L"'");
    return false;
  }
  if (!FileExists(zipPath)) {
    Report(callback, kBadArgument, L"zip not found, path='" + zipPath + L"'");
    return false;
  }
  UniqueZip zip(OpenZip(zipPath));
  if (!zip) {
    const DWORD error = GetLastError();
    ReportUnzipFailure(callback,
           L"OpenZip '" + zipPath + L"' failed, error=" + std::to_wstring(error));
    return false;
  }
  return UnzipToDir(zip.get(), destDir, callback, from, to);
}

bool UnzipToDir(ZipArchive* zip, const std::wstring& destDir, const ProgressCallback& callback,
                int from, int to) {
  if (destDir.empty()) {
    Report(callback, kBadArgument, L"empty dest path");
    return false;
  }
  if (!CreateFolderTree(destDir)) {
    const DWORD error = GetLastError();
    Report(callback, kBadArgument,
           L"create target dir failed,path='" + destDir + L"', error=" + std::to_wstring(error));
    return false;
  }
  int r = SetUnzipBaseDir(zip, destDir);
  if (r != 0) {
    ReportUnzipFailure(callback,
           L"SetUnzipBaseDir '" + destDir + L"' failed, error=" + std::to_wstring(r));
    return false;
  }
  ZipEntry entry;
  r = GetZipItem(zip, -1, &entry);
  if (r != 0) {
    ReportUnzipFailure(callback, L"GetZipItem -1 failed, error=" + std::to_wstring(r));
    return false;
  }
  const int count = entry.index;
  // Files are created and written on a few threads: per file, the file system's fixed costs
  // outweigh inflating a small entry many times over.
  const bool deferred = BeginDeferredWrites(zip, kWriterThreads) == 0;
  // Failures of deferred files that had content, as (entry index, error).
  std::vector<std::pair<int, int>> failures;
  auto collect = [&](bool wait) {
    if (!deferred) return;
    std::vector<ZipWriteFailure> found;
    if (wait)
      EndDeferredWrites(zip, &found);
    else
      TakeDeferredWriteFailures(zip, &found);
    for (const ZipWriteFailure& f : found) {
      ZipEntry failed;
      if (GetZipItem(zip, f.index, &failed) == 0 && failed.uncompressedSize > 0)
        failures.emplace_back(f.index, f.error);
    }
  };
  // Reports the first failed entry, as a run that wrote each file before the next would have.
  auto fail = [&]() {
    collect(true);
    const std::pair<int, int> first = *std::min_element(failures.begin(), failures.end());
    ZipEntry failed;
    GetZipItem(zip, first.first, &failed);
    ReportUnzipFailure(callback,
           L"UnzipItem '" + failed.name + L"' failed, error=" + std::to_wstring(first.second));
    return false;
  };
  for (int i = 0; i < count; ++i) {
    ZipEntry item;
    r = GetZipItem(zip, i, &item);
    if (r == 0) r = UnzipItem(zip, i, item.name);
    // Folders and empty files carry nothing to lose; only an entry with content fails the whole.
    if (r != 0 && item.uncompressedSize > 0) failures.emplace_back(i, r);
    collect(false);
    if (!failures.empty()) return fail();
    const double progress = from + static_cast<double>(i) * (to - from) / count;
    Report(callback, std::min(static_cast<int>(progress), to - 1), std::wstring());
  }
  collect(true);
  if (!failures.empty()) return fail();
  Report(callback, to, std::wstring());
  return true;
}

}  // namespace Utils
