/*
 * Streams a compressed file through zstd into a sink and accepts exactly one frame with nothing
 * after it. Each round of the loop refills the input block when needed, decodes into the output
 * block and passes that on, until zstd reports the end of the frame. Every failure returns through
 * Fail, which sets both the text and the code.
 */
#include "foundation/archive/ZstdDecompress.h"

#include <windows.h>

#include <zstd.h>
#include <zstd_errors.h>

#include <memory>
#include <vector>

#include "foundation/base/ScopedHandle.h"

namespace Utils {
namespace {

struct DStreamFree {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

bool Fail(std::string& message, std::string& code, std::string text, std::string codeText) {
  message = std::move(text);
  code = std::move(codeText);
  return false;
}

// Here the code is zstd's error number in decimal, while the checks in DecompressZstdFile give a
// word such as truncated_frame.
bool FailZstd(std::string& message, std::string& code, const char* call, size_t result) {
  return Fail(message, code, std::string(call) + ": " + ZSTD_getErrorName(result),
              std::to_string(static_cast<int>(ZSTD_getErrorCode(result))));
}

}  // namespace

bool DecompressZstdFile(const std::wstring& archivePath, const ZstdSink& sink,
                        std::string& message, std::string& code, const ZstdProgress& progress) {
  if (!sink) return Fail(message, code, "null output sink", "null_output_sink");
  UniqueHandle file(CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return Fail(message, code, "open source file failed", "open_source_failed");
  LARGE_INTEGER size = {};
  // 0 stands for an unknown or empty size; the value only feeds the progress calls.
  const uint64_t total =
      GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 ? static_cast<uint64_t>(size.QuadPart) : 0;

  std::unique_ptr<ZSTD_DStream, DStreamFree> stream(ZSTD_createDStream());
  if (!stream) return Fail(message, code, "ZSTD_createDStream returned null", "create_dstream_failed");
  size_t result = ZSTD_initDStream(stream.get());
  if (ZSTD_isError(result)) return FailZstd(message, code, "ZSTD_initDStream", result);
  // A hostile frame header must not make the decoder allocate a huge window.
  result = ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax);
  if (ZSTD_isError(result)) return FailZstd(message, code, "ZSTD_initDStream", result);

  std::vector<char> input(ZSTD_DStreamInSize());
  std::vector<char> output(ZSTD_DStreamOutSize());
  // Empty at first, so the first round reads.
  ZSTD_inBuffer in = {input.data(), 0, 0};
  uint64_t readSoFar = 0;
  // A call that filled the whole output may hold more decoded bytes without needing input:
  // reading first would take the end of the file for a truncated frame.
  bool outputFull = false;
  for (;;) {
    const bool skippedRead = in.pos == in.size && outputFull;
    if (in.pos == in.size && !outputFull) {
      DWORD got = 0;
      // A failed read counts as the end of the file. A finished frame returns further down, so an
      // end met here is too early.
      if (!ReadFile(file.get(), input.data(), static_cast<DWORD>(input.size()), &got, nullptr))
        got = 0;
      if (got == 0)
        return Fail(message, code, "truncated zstd frame (eof before frame end)", "truncated_frame");
      in = {input.data(), got, 0};
      readSoFar += got;
      if (progress) progress(readSoFar, total);
    }
    const size_t before = in.pos;
    ZSTD_outBuffer out = {output.data(), output.size(), 0};
    result = ZSTD_decompressStream(stream.get(), &out, &in);
    // A frame that asks for a window above the limit ends here.
    if (ZSTD_isError(result)) return FailZstd(message, code, "ZSTD_decompressStream", result);
    outputFull = out.pos == out.size;
    // Bytes reach the sink before the frame is known to be whole, so after a false result the
    // caller must discard what the sink took.
    if (out.pos > 0 && !sink(output.data(), out.pos))
      return Fail(message, code, "output sink rejected decompressed data", "sink_rejected");
    // outputFull is false by now, so the next round reads.
    if (in.pos == before && out.pos == 0 && skippedRead) continue;  // nothing was left to flush
    if (in.pos == before && out.pos == 0)
      return Fail(message, code, "decompress made no forward progress", "no_forward_progress");
    // The result is 0 only when the frame is fully decoded and flushed.
    if (result != 0) continue;
    // The frame is complete: exactly one frame makes a package.
    if (in.pos < in.size)
      return Fail(message, code, "trailing garbage inside last input block", "trailing_garbage_in_block");
    // The frame may end exactly with the block, so one more byte is asked for: getting none proves
    // the end of the file.
    char extra = 0;
    DWORD got = 0;
    if (!ReadFile(file.get(), &extra, 1, &got, nullptr))
      return Fail(message, code, "read source after frame end failed", "read_after_frame_failed");
    if (got != 0)
      return Fail(message, code, "trailing data after zstd frame", "trailing_data_after_frame");
    return true;
  }
}

}  // namespace Utils
