// Whole-file reads and writes, file lengths, and free space and write access of a folder.
// Paths are UTF-16 and opened with the wide API; lengths are 64-bit. Stateless; any thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {
// -1 when the file cannot be opened for reading, -2 when a read fails, else the file's size.
// <out> receives the bytes up to the first NUL; an empty file returns 0 and leaves it as it was.
int64_t ReadWholeFile(const std::wstring& path, std::string& out);
// The whole file, NUL bytes included (programs and shortcuts are no text); false when it cannot
// be opened or read.
bool ReadFileBytes(const std::wstring& path, std::string* bytes);
// The same for a file of at most <maxBytes>: a larger one is refused from its size before
// anything is read or held (false, ERROR_FILE_TOO_LARGE).
bool ReadFileBytesAtMost(const std::wstring& path, uint64_t maxBytes, std::string* bytes);
// Replaces the file with <bytes> in one step: they go to a temporary file beside it
// (FileReplacement.h), flushed to the disk, which then takes the old file's place, so a reader
// sees the old content or the new and never a part. On failure the old file is left as it was
// and the Windows error is the thread's last error.
bool ReplaceFileWhole(const std::wstring& path, const std::string& bytes);
// MoveFileExW (write-through) of a file or folder that another process may hold open for a
// moment: tried for about 5 s; false with the last error.
bool MoveFileWithRetry(const std::wstring& from, const std::wstring& to);
// Replaces the file's content, or appends to it. -1 when it cannot be opened, -2 when a write
// fails, else the number of bytes written (0 for empty data, which still truncates).
int64_t WriteWholeFile(const std::wstring& path, const std::string& bytes, bool append);
// CreateFileW for the files a run writes into the user's folders. In a run elevated for a caller
// (Utils::IsElevatedForCallerRun) it never writes through a link: the file itself must be no
// link, and its final path must be the path asked for, so that no junction in a parent folder
// redirected it; invalid handle with ERROR_REPARSE_ATTRIBUTE_CONFLICT on a redirection, and
// nothing is made behind a redirected folder. A user's own run opens through its user's links.
HANDLE CreateFileNoLinks(const std::wstring& path, DWORD access, DWORD share, DWORD disposition);
// Copies <source> to <target>, which must not exist yet, through CreateFileNoLinks: in a run
// elevated for a caller nothing lands behind a link in the target's folders. False with the
// error set on failure; a partly written target is removed.
bool CopyToNewFileNoLinks(const std::wstring& source, const std::wstring& target);
// In a run elevated for a caller: the folder, or the part of its path that exists, is reached
// through no link (its final path is the path asked for). Always true in a user's own run.
bool IsFolderReachedWithoutLinks(const std::wstring& folder);
// Writes <bytes> to a new file at <path> (which must not exist) and returns a read handle that
// shares only reading, through which the bytes were read back and found equal: held until the
// file is used, nobody else can change it. Invalid handle on failure, with the error set.
HANDLE WriteAndHoldFile(const std::wstring& path, const std::string& bytes);
// The same for <size> bytes at <data> (a mapped resource), compared back piece by piece.
HANDLE WriteAndHoldFile(const std::wstring& path, const void* data, size_t size);
// The identity of the file behind an open handle and the file a path names now are one file.
bool IsSameFile(HANDLE held, const std::wstring& path);
// Two paths name one file or folder (by volume and file id, whatever their spelling: another
// drive letter, a share, a short name); false when either cannot be opened.
bool IsSameFileObject(const std::wstring& a, const std::wstring& b);
// Writes all <size> bytes to an open file handle in chunks WriteFile accepts; false on the
// first failed or empty write.
bool WriteAllToHandle(HANDLE file, const char* data, size_t size);
// Size of an open stream, found by seeking to its end; the position is restored. -1 on failure.
int64_t GetFileLength(FILE* file);
// The path names an existing file (not a folder).
bool FileExists(const std::wstring& path);
// Writes "test" into "<folder>\writable_test.txt" and deletes it again; links as CreateFileNoLinks
// treats them.
bool IsDirWritable(const std::wstring& folder);
// Free bytes available to this caller on the folder's volume.
bool GetDiskFreeBytes(const std::wstring& folder, uint64_t& freeBytes);
bool GetDiskFreeMB(const std::wstring& folder, double& freeMb);
}  // namespace Utils
