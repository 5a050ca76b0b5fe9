// Package signatures and ZIP extraction with progress. Stateless; any thread (the installer runs
// the extraction on its task worker; it starts a few writer threads of its own for the call and
// calls <callback> on the calling thread only). The caller keeps owning the ZIP handle.
#pragma once
#include <string>

#include "foundation/utils/ProgressCallback.h"

struct ZipArchive;

namespace Utils {
bool Is7zFile(const std::wstring& path);    // begins with 37 7A BC AF 27 1C
bool IsZstdFile(const std::wstring& path);  // begins with the zstd frame magic 28 B5 2F FD

// Extracts every entry of the ZIP at <zipPath> below <destDir>. Progress runs from <from> to
// <to>; failures go to <callback> as -1 (bad argument or folder) or -9996 (the archive itself).
bool UnzipFile(const std::wstring& zipPath, const std::wstring& destDir,
               const ProgressCallback& callback, int from, int to);
// The same for an open archive; an entry that fails with content stops the extraction, one
// without content (a folder, an empty file) is skipped.
bool UnzipToDir(ZipArchive* zip, const std::wstring& destDir, const ProgressCallback& callback,
                int from, int to);
}  // namespace Utils
