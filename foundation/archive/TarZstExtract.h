// Packages in tar format compressed with zstd: one streaming pass from the file through the
// zstd decoder into the tar reader, nothing unpacked to a temporary file. Runs on the calling
// thread (the install worker or the main thread).
#pragma once
#include <string>

#include "foundation/archive/ArchiveJob.h"
#include "foundation/base/ProgressCallback.h"

namespace Utils {
// Unpacks <job>'s archive below <destination>. Progress runs from <from> to <to> - 1 on the
// compressed bytes read, then <to> once at the end. On failure the job's error code holds the
// short code ("tar_unsafe_entry_path", "truncated_frame", ...) and the error line is logged.
bool ExtractTarZst(ArchiveJob& job, const std::wstring& destination,
                   const ProgressCallback& callback, int from, int to);
}  // namespace Utils
