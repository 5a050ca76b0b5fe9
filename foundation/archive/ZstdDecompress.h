// One zstd frame of a file, decompressed in one streaming pass into a sink. Stateless; the
// sink and the progress function are called on the calling thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Utils {

using ZstdSink = std::function<bool(const char* bytes, size_t count)>;
using ZstdProgress = std::function<void(uint64_t readSoFar, uint64_t total)>;

// Largest window a package frame may ask for (the decoder holds one window in memory).
constexpr int kZstdWindowLogMax = 25;  // 32 MiB

// True when the file held exactly one complete frame and the sink took all of it. Otherwise
// <message> and <code> say why ("truncated zstd frame (eof before frame end)",
// "truncated_frame", ...).
bool DecompressZstdFile(const std::wstring& archivePath, const ZstdSink& sink,
                        std::string& message, std::string& code, const ZstdProgress& progress);

}  // namespace Utils
