// Times CMd5 over a file, read the way Utils::GetFileMd5 reads it but in larger pieces, and
// prints the digest and the best time of several passes. Run by scripts/bench-md5.
//   md5_bench <file> [passes]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/text/Md5.h"

namespace {

constexpr DWORD kReadBytes = 8u << 20;

double Now() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// One pass: read the whole file and digest it. False when the file cannot be read.
bool DigestFile(const wchar_t* path, std::vector<char>& buffer, std::string& digest,
                unsigned long long& bytes) {
  UniqueHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return false;
  CMd5 md5;
  bytes = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), kReadBytes, &got, nullptr)) return false;
    if (got == 0) break;
    md5.Update(buffer.data(), got);
    bytes += got;
  }
  digest = md5.ToString();
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fwprintf(stderr, L"usage: md5_bench <file> [passes]\n");
    return 2;
  }
  const int passes = argc > 2 ? _wtoi(argv[2]) : 3;
  std::vector<char> buffer(kReadBytes);
  std::string digest;
  unsigned long long bytes = 0;
  double best = 1e30;
  for (int i = 0; i < (passes > 0 ? passes : 1); ++i) {
    const double start = Now();
    if (!DigestFile(argv[1], buffer, digest, bytes)) {
      fwprintf(stderr, L"cannot read %ls, error=%lu\n", argv[1], GetLastError());
      return 1;
    }
    const double seconds = Now() - start;
    if (seconds < best) best = seconds;
  }

  // The digest alone, on bytes already in memory: what Update costs without the reads.
  CMd5 md5;
  const double start = Now();
  for (int i = 0; i < 32; ++i) md5.Update(buffer.data(), buffer.size());
  const double hashOnly = Now() - start;
  md5.ToString();

  printf("digest %s\nbytes %llu\nseconds %.6f\nmemory_mib_per_s %.1f\n", digest.c_str(), bytes,
         best, 32.0 * buffer.size() / hashOnly / (1 << 20));
  return 0;
}
