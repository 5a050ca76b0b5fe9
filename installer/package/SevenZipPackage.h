// A package in 7z format unpacked with the installer's copy of 7-Zip's archive library (resource
// ORVIK_RES_7Z_LIBRARY): written as "7z_dll.dll" into a folder made for this run (admin-only in an
// administrator's run) and held unchanged while it is loaded by its full path; the loaded module
// is checked to be the held file. Runs on the calling thread.
#pragma once
#include <string>

#include "foundation/archive/ArchiveJob.h"
#include "foundation/base/ProgressCallback.h"

namespace InstallUtils {

// Writes the library below <libraryFolder> (recorded in <job>, whose owner deletes it), or in an
// administrator's run into a Utils::AdminOnlyFolder removed before the return, and
// unpacks the job's archive into <destination> with Utils::Extract7zArchive; a failure's short
// code ("7z_release_library_failed", "7z_crc_failed", ...) goes to the job's error code.
bool Extract7z(Utils::ArchiveJob& job, const std::wstring& libraryFolder,
               const std::wstring& destination, const ProgressCallback& callback, int from, int to);
}  // namespace InstallUtils
