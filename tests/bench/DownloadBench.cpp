// Benchmark driver (not a test): one CUrlDownloader download, timed.
//   orvik_download_bench <host[:port]> <path> <target file>
// Prints "bytes=<n> total_s=<seconds> code=<UrlOptResult code> peak_ws_mib=<MiB>".
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "installer/network/UrlDownloader.h"

int wmain(int argc, wchar_t** argv) {
  // Exit codes: 2 for wrong usage, 1 for a failed download, 0 for success.
  if (argc != 4) return 2;
  // Removes an earlier run's file, so that its size isn't counted if this download writes nothing.
  DeleteFileW(argv[3]);
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  // Declared outside the block so that it outlives the downloader, whose destructor runs before
  // the clock stops and is part of the measured time.
  CUrlBase::UrlOptResult result;
  {
    CUrlDownloader downloader(argv[1], argv[2], argv[3]);
    downloader.SetRetryCount(1);
    result = downloader.DownloadFile(nullptr);
  }
  QueryPerformanceCounter(&end);
  // Zeroed first, so a missing file reports bytes=0.
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  GetFileAttributesExW(argv[3], GetFileExInfoStandard, &data);
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
  const unsigned long long bytes = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof(memory);
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
  std::printf("bytes=%llu total_s=%.3f code=%d peak_ws_mib=%.1f\n", bytes,
              static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart, static_cast<int>(result.code),
              memory.PeakWorkingSetSize / 1048576.0);
  return result.code == 0 ? 0 : 1;
}
