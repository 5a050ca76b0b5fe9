// Packages in 7z format, unpacked through 7-Zip's archive library: the installer's copy of it
// (ORVIK_RES_7Z_LIBRARY) is written as "7z_dll.dll" into a folder made for this run and loaded by
// its full path. Runs on the calling thread; the library calls back on it.
#pragma once
#include <string>

#include "foundation/utils/ProgressCallback.h"
#include "installer/archive/ArchiveJob.h"

namespace InstallUtils {

// Writes the library below <libraryFolder> (recorded in <job>, whose owner deletes it) and
// unpacks the job's archive into <destination>. Progress: one report per item within
// [from, to], the item's path as the text. It succeeds only when every item was written or
// made as the archive says; a failure is logged with the item and the reason, and its short
// code ("7z_crc_failed", "7z_entry_name_collision") goes to the job's error code.
bool Extract7z(ArchiveJob& job, const std::wstring& libraryFolder, const std::wstring& destination,
               const ProgressCallback& callback, int from, int to);
// The same with a library already on disk. With an empty callback the reports go to the log.
// <errorCode> (when not null) gets the failure's code, or is cleared.
bool Extract7zArchive(const std::wstring& libraryPath, const std::wstring& archivePath,
                      const std::wstring& destination, const ProgressCallback& callback, int from,
                      int to, std::string* errorCode = nullptr);
}  // namespace InstallUtils
