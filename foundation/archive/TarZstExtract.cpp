/*
 * Unpacks a zstd-compressed tar by having the decoder push its output straight into a
 * TarExtractor. The decoder's byte counts are mapped onto the caller's progress range along the
 * way. Success needs both a clean decode and a finished tar; otherwise both messages are logged
 * and one code is left in the job.
 */
#include "foundation/archive/TarZstExtract.h"

#include <algorithm>

#include "foundation/archive/TarExtractor.h"
#include "foundation/archive/ZstdDecompress.h"
#include "foundation/logging/Logger.h"
#include "foundation/text/StringUtils.h"

namespace Utils {

bool ExtractTarZst(ArchiveJob& job, const std::wstring& destination,
                   const ProgressCallback& callback, int from, int to) {
  TarExtractor tar(destination);
  job.errorCode.clear();
  // One below the range, so a first value of <from> is not dropped as a repeat.
  int lastReported = from - 1;
  auto progress = [&](uint64_t read, uint64_t total) {
    if (!callback || total == 0 || from >= to) return;
    const uint64_t span = static_cast<uint64_t>(to - from);
    int value = from + static_cast<int>(span * std::min(read, total) / total);
    // With 10 to 60, half the bytes give 35 and all of them 60, held to 59: <to> is reported only
    // after success.
    value = std::clamp(value, from, to - 1);
    if (value == lastReported) return;
    lastReported = value;
    callback(value, std::wstring());
  };
  auto sink = [&tar](const char* bytes, size_t count) { return tar.Feed(bytes, count); };

  std::string zstdMessage;
  const bool ok = DecompressZstdFile(job.archivePath, sink, zstdMessage, job.errorCode, progress);
  std::string tarMessage;
  // Called after a failed decode too, as it waits for the file writers and yields the tar side's
  // message.
  const bool finished = tar.Finish(tarMessage);
  if (ok && finished) {
    if (callback) callback(to, std::wstring());
    return true;
  }
  const std::string tarCode = tar.ErrorCodeText();
  // A specific decoder code stays; an empty one or "sink_rejected" gives way to the tar code,
  // which tells why the bytes were refused.
  if ((job.errorCode.empty() || job.errorCode == "sink_rejected") && !tarCode.empty())
    job.errorCode = tarCode;
  const std::wstring code = Utils::Utf8ToWide(job.errorCode);
  const std::wstring tarText = tarMessage.empty() ? L"none" : Utils::Utf8ToWide(tarMessage);
  const std::wstring zstdText = zstdMessage.empty() ? L"none" : Utils::Utf8ToWide(zstdMessage);
  // The texts come from the archive: they go in as arguments, never as the format.
  LogError(L"extract tar.zst failed, archive='%s', code: %s, tar_err: %s, zstd_err: %s",
           job.archivePath.c_str(), code.c_str(), tarText.c_str(), zstdText.c_str());
  return false;
}

}  // namespace Utils
