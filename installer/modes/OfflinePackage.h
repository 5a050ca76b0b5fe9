// The offline installer's layout: the installer executable, a ZIP package appended behind it and
// a 4-byte little-endian trailer holding the executable's length. Nothing marks the trailer: it
// counts only when it points past the executable's own image (its sections and signature) at the
// start of a ZIP inside the file. Sizes are 32-bit. Any thread.
#pragma once
#include <windows.h>

#include <cstdint>

#include "foundation/base/ProgressCallback.h"

namespace InstallUtils {

// Results of ReleaseZip and ReadPackZipTrailer; each failure is also reported as (-1, message).
enum PackZipTrailerCode : int {
  kTrailerOpenFailed = -1,
  kTrailerSizeFailed = -2,
  kTrailerSeekFailed = -3,
  kTrailerReadFailed = -4,
  kTrailerInvalidExeSize = -5,
  kTrailerSeekZipFailed = -6,
  // The offset lies inside the executable's own image, or the file holds no executable image.
  kTrailerInsideImage = -7,
  // No ZIP starts at the offset.
  kTrailerNoZip = -8,
};

// Largest offline installer the 32-bit trailer can describe.
constexpr uint64_t kPackZipMaxFileSize = 0xFFFFFFFFull;

// The executable's length E with the file positioned at E (the ZIP lies in [E, size - 4)), or a
// negative code.
int64_t ReadPackZipTrailer(HANDLE file, const ProgressCallback& callback);

// 0 when the own executable carries a valid trailer, else a negative code. Writes no file; an
// empty callback logs under "ReleaseZip".
int ReleaseZip(const ProgressCallback& callback);

}  // namespace InstallUtils
