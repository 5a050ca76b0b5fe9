// Benchmark driver for scripts/bench-unzip: extracts one ZIP with Utils::UnzipToDir and prints
// the time the extraction took, without the program's start-up. With --floor it instead writes
// files of the same names and sizes (zeros, no ZIP reading) the way the extraction writes them:
// what the file system alone costs. Single-threaded apart from the writer threads.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/archive/ArchivePathRule.h"
#include "foundation/archive/ArchiveUtils.h"
#include "foundation/archive/ZipReader.h"
#include "foundation/files/DeferredFileWriter.h"
#include "foundation/text/StringUtils.h"

namespace {

int WriteFloor(ZipArchive* zip, const std::wstring& dest) {
  LARGE_INTEGER frequency, start, done;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  CreateDirectoryW(dest.c_str(), nullptr);
  ZipEntry count;
  GetZipItem(zip, -1, &count);
  {
    DeferredFileWriter writer(4);
    for (int i = 0; i < count.index; ++i) {
      ZipEntry entry;
      GetZipItem(zip, i, &entry);
      std::wstring path;
      if (!Utils::JoinArchiveEntryPath(dest, entry.name, path)) continue;
      if (entry.isFolder) {
        CreateDirectoryW(path.c_str(), nullptr);
        continue;
      }
      writer.Submit(i, path, std::vector<char>(static_cast<size_t>(entry.uncompressedSize)));
    }
  }
  QueryPerformanceCounter(&done);
  printf("floor_s=%.3f\n", double(done.QuadPart - start.QuadPart) / double(frequency.QuadPart));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool floor = argc == 4 && std::wstring(argv[1]) == L"--floor";
  if (argc != 3 && !floor) {
    fwprintf(stderr, L"usage: orvik_unzip_bench [--floor] <zip> <destination>\n");
    return 2;
  }
  if (floor) {
    UniqueZip zip(OpenZip(argv[2]));
    return zip ? WriteFloor(zip.get(), argv[3]) : 1;
  }
  LARGE_INTEGER frequency, start, opened, done;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  UniqueZip zip(OpenZip(argv[1]));
  if (!zip) {
    fwprintf(stderr, L"OpenZip failed, error=%lu\n", GetLastError());
    return 1;
  }
  QueryPerformanceCounter(&opened);
  std::wstring failure;
  const bool ok = Utils::UnzipToDir(
      zip.get(), argv[2],
      [&failure](int value, const std::wstring& message) {
        if (value < 0) failure = message;
      },
      0, 100);
  QueryPerformanceCounter(&done);
  if (!ok) {
    fprintf(stderr, "extraction failed: %s\n", Utils::WideToUtf8(failure).c_str());
    return 1;
  }
  ZipEntry count;
  GetZipItem(zip.get(), -1, &count);
  unsigned long long bytes = 0;
  for (int i = 0; i < count.index; ++i) {
    ZipEntry entry;
    GetZipItem(zip.get(), i, &entry);
    bytes += entry.uncompressedSize;
  }
  const double openSeconds = double(opened.QuadPart - start.QuadPart) / double(frequency.QuadPart);
  const double totalSeconds = double(done.QuadPart - start.QuadPart) / double(frequency.QuadPart);
  printf("entries=%d bytes=%llu open_s=%.3f total_s=%.3f\n", count.index, bytes, openSeconds,
         totalSeconds);
  return 0;
}
