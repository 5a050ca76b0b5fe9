#include "foundation/files/FileUtils.h"

#include <windows.h>

#include <algorithm>
#include <new>

#include "foundation/base/CallerRunPolicy.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileReplacement.h"
#include "foundation/files/PathUtils.h"

namespace Utils {

namespace {
// ReadFile and WriteFile count in DWORD: big files go in pieces.
constexpr DWORD kMaxIoChunk = 1u << 30;
}  // namespace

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

namespace {

// The path with its folders' long names, as GetFinalPathNameByHandleW gives it.
std::wstring LongFullPath(const std::wstring& path) {
  wchar_t full[4096] = {};
  DWORD n = GetFullPathNameW(path.c_str(), ARRAYSIZE(full), full, nullptr);
  if (n == 0 || n >= ARRAYSIZE(full)) return path;
  std::wstring result(full, n);
  // The file may not exist yet: lengthen the folder part only.
  const size_t slash = result.find_last_of(L'\\');
  if (slash == std::wstring::npos) return result;
  wchar_t longer[4096] = {};
  n = GetLongPathNameW(result.substr(0, slash).c_str(), longer, ARRAYSIZE(longer));
  if (n == 0 || n >= ARRAYSIZE(longer)) return result;
  return std::wstring(longer, n) + result.substr(slash);
}

// The final path of an open file or folder in "X:\..." form; empty when it has none.
std::wstring FinalPathOf(HANDLE file) {
  wchar_t final[4096] = {};
  const DWORD n = GetFinalPathNameByHandleW(file, final, ARRAYSIZE(final), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  std::wstring finalPath = n > 0 && n < ARRAYSIZE(final) ? std::wstring(final, n) : std::wstring();
  if (finalPath.rfind(L"\\\\?\\", 0) == 0) finalPath.erase(0, 4);
  return finalPath;
}

// True when the open file is no link and its final path is <path> itself.
bool IsOpenedAsAsked(HANDLE file, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return false;
  return _wcsicmp(FinalPathOf(file).c_str(), LongFullPath(path).c_str()) == 0;
}

}  // namespace

HANDLE CreateFileNoLinks(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
  // A user's own run writes where its user's links lead, as roaming and moved profiles need.
  if (!IsElevatedForCallerRun())
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Truncation waits until the file is known to be the one asked for.
  const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  const DWORD opening = disposition == CREATE_ALWAYS ? OPEN_ALWAYS
                        : disposition == TRUNCATE_EXISTING ? OPEN_EXISTING
                                                           : disposition;
  // A call that may make the file holds its folder, checked to be the folder asked for, so that
  // nothing is made behind a link and the folder cannot be swapped for one meanwhile (renaming
  // it needs the delete sharing that this handle withholds).
  UniqueHandle folder;
  if (opening != OPEN_EXISTING) {
    const std::wstring full = LongFullPath(path);
    const std::wstring parent = full.substr(0, full.find_last_of(L'\\'));
    folder.reset(CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) return INVALID_HANDLE_VALUE;
    if (_wcsicmp(FinalPathOf(folder.get()).c_str(), parent.c_str()) != 0) {
      SetLastError(ERROR_REPARSE_ATTRIBUTE_CONFLICT);
      return INVALID_HANDLE_VALUE;
    }
  }
  UniqueHandle file(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr, opening,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return INVALID_HANDLE_VALUE;
  if (!IsOpenedAsAsked(file.get(), path)) {
    SetLastError(ERROR_REPARSE_ATTRIBUTE_CONFLICT);
    return INVALID_HANDLE_VALUE;
  }
  if (truncate && !SetEndOfFile(file.get())) return INVALID_HANDLE_VALUE;
  return file.release();
}

bool CopyToNewFileNoLinks(const std::wstring& source, const std::wstring& target) {
  UniqueHandle from(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!from) return false;
  UniqueHandle to(CreateFileNoLinks(target, GENERIC_WRITE, 0, CREATE_NEW));
  if (!to) return false;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) ||
        (got > 0 && !WriteAllToHandle(to.get(), buffer.data(), got))) {
      const DWORD error = GetLastError();
      to.reset();
      DeleteFileW(target.c_str());
      SetLastError(error);
      return false;
    }
    if (got == 0) return true;
  }
}

bool IsFolderReachedWithoutLinks(const std::wstring& folder) {
  if (!IsElevatedForCallerRun()) return true;
  std::wstring full = LongFullPath(folder);
  // A folder still to be made: the part of its path that exists decides.
  for (;;) {
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) break;
    const size_t slash = full.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash < 3) return false;
    full.erase(slash);
  }
  UniqueHandle held(CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return held && _wcsicmp(FinalPathOf(held.get()).c_str(), full.c_str()) == 0;
}

HANDLE WriteAndHoldFile(const std::wstring& path, const std::string& bytes) {
  return WriteAndHoldFile(path, bytes.data(), bytes.size());
}

HANDLE WriteAndHoldFile(const std::wstring& path, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  {
    UniqueHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!writer || !WriteAllToHandle(writer.get(), bytes, size)) return INVALID_HANDLE_VALUE;
  }
  // No program or library loads from a file open for writing: the writer goes first, and
  // reading back through the new holder closes the gap between the two.
  UniqueHandle reader(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!reader) return INVALID_HANDLE_VALUE;
  std::string piece(std::min<size_t>(size, 1u << 20) + 1, '\0');
  size_t have = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(reader.get(), piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) || got == 0) break;
    if (got > size - have || piece.compare(0, got, bytes + have, got) != 0) {
      have = size + 1;  // longer than written, or other bytes
      break;
    }
    have += got;
  }
  if (have != size) {
    SetLastError(ERROR_FILE_INVALID);
    return INVALID_HANDLE_VALUE;
  }
  LARGE_INTEGER start = {};
  SetFilePointerEx(reader.get(), start, nullptr, FILE_BEGIN);
  return reader.release();
}

bool IsSameFile(HANDLE held, const std::wstring& path) {
  UniqueHandle other(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION a = {};
  BY_HANDLE_FILE_INFORMATION b = {};
  return other && GetFileInformationByHandle(held, &a) && GetFileInformationByHandle(other.get(), &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool IsSameFileObject(const std::wstring& a, const std::wstring& b) {
  UniqueHandle first(CreateFileW(a.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return first && IsSameFile(first.get(), b);
}

int64_t WriteWholeFile(const std::wstring& path, const std::string& bytes, bool append) {
  // Appending asks for append access only, so that every write lands at the end even when
  // another process appends to the same file. Links as CreateFileNoLinks treats them: records
  // such as the update report are written by elevated runs too, in folders the user can change.
  UniqueHandle file(CreateFileNoLinks(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                                      append ? OPEN_ALWAYS : CREATE_ALWAYS));
  if (!file) return -1;
  if (!WriteAllToHandle(file.get(), bytes.data(), bytes.size())) return -2;
  return static_cast<int64_t>(bytes.size());
}

bool ReadFileBytes(const std::wstring& path, std::string* bytes) {
  return ReadFileBytesAtMost(path, UINT64_MAX, bytes);
}

bool ReadFileBytesAtMost(const std::wstring& path, uint64_t maxBytes, std::string* bytes) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return false;
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.get(), &size)) return false;
  // Decided from the size alone: a sparse file of many gigabytes costs nothing to refuse.
  const uint64_t length = static_cast<uint64_t>(size.QuadPart);
  if (length > maxBytes || length > SIZE_MAX) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  std::string read;
  try {
    read.assign(static_cast<size_t>(length), '\0');
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  size_t done = 0;
  while (done < read.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(read.size() - done, 1 << 20));
    DWORD got = 0;
    if (!ReadFile(file.get(), read.data() + done, want, &got, nullptr)) return false;
    if (got == 0) break;
    done += got;
  }
  read.resize(done);
  *bytes = std::move(read);
  return true;
}

bool MoveFileWithRetry(const std::wstring& from, const std::wstring& to) {
  constexpr int kAttempts = 20;
  constexpr DWORD kPauseMs = 250;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    if (attempt >= kAttempts) return false;
    Sleep(kPauseMs);
  }
}

bool ReplaceFileWhole(const std::wstring& path, const std::string& bytes) {
  FileReplacement replacement(path);
  return replacement.IsOpen() && WriteAllToHandle(replacement.handle(), bytes.data(), bytes.size()) &&
         replacement.PutInPlace();
}

bool WriteAllToHandle(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = size < kMaxIoChunk ? static_cast<DWORD>(size) : kMaxIoChunk;
    DWORD written = 0;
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
  if (written == -1) return false;
  DeleteFileW(probe.c_str());
  return written == 4;
}

bool GetDiskFreeBytes(const std::wstring& folder, uint64_t& freeBytes) {
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return false;
  freeBytes = available.QuadPart;
  return true;
}

bool GetDiskFreeMB(const std::wstring& folder, double& freeMb) {
  uint64_t bytes = 0;
  if (!GetDiskFreeBytes(folder, bytes)) return false;
  freeMb = static_cast<double>(bytes >> 10) / 1024.0;
  return true;
}

}  // namespace Utils
