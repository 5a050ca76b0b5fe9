// Packages in 7z format, unpacked through 7-Zip's archive library, loaded by its full path from
// a file the caller has written and keeps unchanged until the call returns. Runs on the calling
// thread; the library calls back on it.
#pragma once
#include <string>

#include "foundation/base/ProgressCallback.h"

namespace Utils {
// Unpacks <archivePath> into <destination> with the library at <libraryPath>. Progress: one
// report per item within [from, to], the item's path as the text; with an empty callback the
// reports go to the log. It succeeds only when every item was written or made as the archive
// says; a failure is logged with the item and the reason, and <errorCode> (when not null) gets
// its short code ("7z_crc_failed", "7z_entry_name_collision"), or is cleared.
bool Extract7zArchive(const std::wstring& libraryPath, const std::wstring& archivePath,
                      const std::wstring& destination, const ProgressCallback& callback, int from,
                      int to, std::string* errorCode = nullptr);
}  // namespace Utils
