// Benchmark driver for scripts/bench-extract: installs one package file (ZIP, 7z or tar.zst, by
// its first bytes) with InstallUtils::InstallPackage and prints the time the extraction took
// and the process's peak memory. Carries the 7z library (ORVIK_RES_7Z_LIBRARY), as the installer.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "installer/package/PackageInstall.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fwprintf(stderr, L"usage: orvik_extract_bench <package> <destination>\n");
    return 2;
  }
  LARGE_INTEGER frequency, start, done;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  std::string code;
  const int result = InstallUtils::InstallPackage(argv[1], argv[2], nullptr, 0, 100, &code);
  QueryPerformanceCounter(&done);
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof(memory);
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
  printf("result=%d code=%s total_s=%.3f peak_ws_mib=%.1f peak_private_mib=%.1f\n", result, code.c_str(),
         double(done.QuadPart - start.QuadPart) / double(frequency.QuadPart),
         memory.PeakWorkingSetSize / 1048576.0, memory.PeakPagefileUsage / 1048576.0);
  return result == 0 ? 0 : 1;
}
