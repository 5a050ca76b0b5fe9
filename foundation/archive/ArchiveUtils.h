// Package signatures and ZIP extraction with progress. Stateless; any thread (the installer runs
// the extraction on its task worker; it starts a few writer threads of its own for the call and
// calls <callback> on the calling thread only). The caller keeps owning the ZIP handle.
#pragma once
#include <string>

#include "foundation/base/ProgressCallback.h"

struct ZipArchive;

namespace Utils {
// What the ZIP extraction reports to its callback when it fails. The numbers are the install
// failure codes of the same failures, which the installer checks where it passes them on.
enum ArchiveFailure : int {
  kArchiveBadArgument = -1,      // no archive path, no destination, or a folder that cannot be made
  kArchiveUnpackFailed = -9996,  // the archive itself: unreadable, or an entry not written
};

bool Is7zFile(const std::wstring& path);    // begins with 37 7A BC AF 27 1C
bool IsZstdFile(const std::wstring& path);  // begins with the zstd frame magic 28 B5 2F FD

// Extracts every entry of the ZIP at <zipPath> below <destDir>. Progress runs from <from> to
// <to>; failures go to <callback> as an ArchiveFailure, to the log with the entry and the reason, and to <errorCode> (when not null)
// as a short code ("zip_entry_corrupt", "zip_create_file_failed_access_denied"), which is
// cleared first.
bool UnzipFile(const std::wstring& zipPath, const std::wstring& destDir,
               const ProgressCallback& callback, int from, int to,
               std::string* errorCode = nullptr);
// The same for an open archive. It succeeds only when every entry was written as the archive
// says: a failed entry of any size stops it, and so does an entry that would land where an
// earlier one did (the same file twice, or names that differ only in letter case).
bool UnzipToDir(ZipArchive* zip, const std::wstring& destDir, const ProgressCallback& callback,
                int from, int to, std::string* errorCode = nullptr);
}  // namespace Utils
