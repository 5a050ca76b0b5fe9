// Reader of standard ZIP archives (stored and deflated entries, Zip64, data descriptors) on top of
// minizip, with wide paths. The caller owns an archive from OpenZip to CloseZip (or a UniqueZip);
// one thread at a time may use an archive.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ZipArchive;

// One entry as the central directory lists it. GetZipItem with index -1 fills only <index>, with
// the number of entries.
struct ZipEntry {
  int index = 0;
  std::wstring name;  // as stored: "/" (or "\") separated, a folder entry ends with one
  uint64_t uncompressedSize = 0;
  uint64_t compressedSize = 0;
  // A trailing "/" or "\", or the folder attribute of the system that made the entry (the
  // MS-DOS attribute, or the Unix mode): some tools mark folders by the attribute alone.
  bool isFolder = false;
  bool isLink = false;       // a Unix symbolic link: its data is the target, not a file
  bool nameValid = true;     // false: flagged as UTF-8 but not valid UTF-8 (<name> is a guess)
};

// Results of the operations below other than 0 (success). After kZipErrorCreate,
// kZipErrorCreateFolder and kZipErrorWrite, GetLastError() still holds the Windows error.
enum ZipError : int {
  kZipErrorArgument = 1,     // null archive, empty folder, index out of range
  kZipErrorNoBaseDir = 2,    // the base folder is not set or is no folder
  kZipErrorUnsafeName = 3,   // the name would land outside the base folder (ArchivePathRule)
  kZipErrorCreate = 4,       // a folder or the file could not be created
  kZipErrorWrite = 5,        // writing the file failed
  kZipErrorUnsupported = 6,  // encrypted entry, or a method other than stored and deflated
  kZipErrorCorrupt = 7,      // the entry's data cannot be read or inflated, or fails its CRC
  kZipErrorBadName = 8,      // the stored name is not valid in the encoding its flag declares
  kZipErrorLink = 9,         // a symbolic link, which is no file to write
  kZipErrorCreateFolder = 10,  // the entry's folder, or the folder it is, could not be made
  kZipErrorNameCollision = 11,  // (Utils::UnzipToDir) lands where an earlier entry did
};

// Opens the archive and reads its whole central directory once; null on failure with
// GetLastError() telling why (ERROR_BAD_FORMAT when the file is no readable ZIP).
ZipArchive* OpenZip(const std::wstring& path);
int GetZipItem(ZipArchive* zip, int index, ZipEntry* entry);
// The folder UnzipItem writes below; it must exist.
int SetUnzipBaseDir(ZipArchive* zip, const std::wstring& folder);
// Extracts entry <index> to the base folder joined with <name> (normally the entry's own name),
// creating the folders on the way; a failed file is removed again.
int UnzipItem(ZipArchive* zip, int index, const std::wstring& name);
int CloseZip(ZipArchive* zip);

// Bulk extraction. From BeginDeferredWrites on, UnzipItem still reads each entry and refuses what
// it can tell at once (names, methods, unreadable data, a local header that disagrees with the
// directory), but hands inflating, checking and writing the file to <threads> background
// threads (entries above 1 MiB are read from the archive there too, in bounded pieces, so the
// memory in use does not grow with the entries). A failure on those threads (kZipErrorCorrupt,
// kZipErrorCreate or kZipErrorWrite, the file removed) comes back later through
// TakeDeferredWriteFailures or EndDeferredWrites. The files end up as if written one by one in
// entry order.
struct ZipWriteFailure {
  int index = 0;
  int error = 0;
  unsigned long windowsError = 0;
};
int BeginDeferredWrites(ZipArchive* zip, int threads);
// The failures of deferred files found so far, added to <failures>; never waits.
int TakeDeferredWriteFailures(ZipArchive* zip, std::vector<ZipWriteFailure>* failures);
// Waits for every deferred file, ends the deferred mode and adds the remaining failures.
int EndDeferredWrites(ZipArchive* zip, std::vector<ZipWriteFailure>* failures);

struct ZipCloser {
  void operator()(ZipArchive* zip) const { CloseZip(zip); }
};
using UniqueZip = std::unique_ptr<ZipArchive, ZipCloser>;
