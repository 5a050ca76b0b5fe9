/*
 * Reads and writes whole files through Win32 handles and answers questions about files, folders
 * and free disk space. WriteWholeFile writes through WriteAllToHandle, and IsDirWritable tests a
 * folder by really writing a small file there. No state is kept between calls; failures come back
 * as negative numbers or false.
 */
#include "foundation/utils/FileUtils.h"

#include <windows.h>

#include <new>

#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/PathUtils.h"

namespace Utils {

namespace {
// ReadFile and WriteFile count in DWORD: big files go in pieces.
constexpr DWORD kMaxIoChunk = 1u << 30;
}  // namespace

// Returns the number of bytes read, 0 for an empty file, -1 when it cannot be opened and -2 when a
// later step fails; out changes only when the result is positive. The text is cut at the first NUL
// but the count is not: for the five bytes a, b, NUL, c, d the result is 5 and out holds "ab".
int64_t ReadWholeFile(const std::wstring& path, std::string& out) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return -1;
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.get(), &size)) return -2;
  if (size.QuadPart == 0) return 0;

  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    return -2;  // the file does not fit in memory: as good as unreadable
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t left = bytes.size() - done;
    const DWORD want = left < kMaxIoChunk ? static_cast<DWORD>(left) : kMaxIoChunk;
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + done, want, &got, nullptr)) return -2;
    if (got == 0) break;  // the file shrank while we read it
    done += got;
  }
  if (done == 0) return 0;
  bytes.resize(done);
  const size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  out = std::move(bytes);
  return static_cast<int64_t>(done);
}

int64_t WriteWholeFile(const std::wstring& path, const std::string& bytes, bool append) {
  // Appending asks for append access only, so that every write lands at the end even when
  // another process appends to the same file.
  UniqueHandle file(CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                FILE_SHARE_READ, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return -1;
  if (!WriteAllToHandle(file.get(), bytes.data(), bytes.size())) return -2;
  return static_cast<int64_t>(bytes.size());
}

bool WriteAllToHandle(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    // If each write completes, 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const DWORD chunk = size < kMaxIoChunk ? static_cast<DWORD>(size) : kMaxIoChunk;
    DWORD written = 0;
    // A write that succeeds with zero bytes would repeat forever, so it counts as a failure.
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

int64_t GetFileLength(FILE* file) {
  if (!file) return -1;
  const int64_t position = _ftelli64(file);
  if (position < 0) return -1;
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  const int64_t length = _ftelli64(file);
  // The caller's read or write position is put back before the length is returned.
  if (_fseeki64(file, position, SEEK_SET) != 0) return -1;
  return length;
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsDirWritable(const std::wstring& folder) {
  const std::wstring probe = PathJoin(folder, L"writable_test.txt");
  const int64_t written = WriteWholeFile(probe, "test", false);
  // -1 means the probe was never opened; after -2 it exists and must still be deleted.
  if (written == -1) return false;
  DeleteFileW(probe.c_str());
  return written == 4;
}

bool GetDiskFreeBytes(const std::wstring& folder, uint64_t& freeBytes) {
  // The space available to the calling user, which a disk quota can make smaller than the volume's
  // free total.
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return false;
  freeBytes = available.QuadPart;
  return true;
}

bool GetDiskFreeMB(const std::wstring& folder, double& freeMb) {
  uint64_t bytes = 0;
  if (!GetDiskFreeBytes(folder, bytes)) return false;
  // Whole KiB first, then MiB with a fraction: 1572864 bytes are 1536 KiB, which gives 1.5.
  freeMb = static_cast<double>(bytes >> 10) / 1024.0;
  return true;
}

}  // namespace Utils
