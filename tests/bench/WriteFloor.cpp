// Benchmark floor for scripts/bench-extract: writes the files of a list (one "<size> <relative
// path>" a line, folders first as "D <relative path>") below a destination with N threads, zeros
// for content, nothing else: what creating and writing these files costs under this runner.
//   orvik_write_floor <list> <destination> <threads>
// Prints "total_s=<seconds> peak_ws_mib=<MiB>".
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads the whole list into memory before the clock starts, then times two phases: the main thread
// creates the folders in list order, and a pool of threads writes the files. The threads share one
// atomic index that hands out the files, one buffer of zeros that they only read, and a failure
// flag that decides the exit code. A parent folder must stand before its children in the list,
// because CreateDirectoryW makes one level at a time.
struct Item {
  std::wstring path;
  unsigned long long size = 0;
};

// The first call measures and the second fills. The explicit length keeps a terminator out of the
// result, and an empty text gives an empty path.
std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fwprintf(stderr, L"usage: orvik_write_floor <list> <destination> <threads>\n");
    return 2;
  }
  const std::wstring dest = std::wstring(argv[2]) + L"\\";
  const int threads = std::max(1, _wtoi(argv[3]));
  std::ifstream list(argv[1]);
  std::vector<std::wstring> folders;
  std::vector<Item> files;
  std::string line;
  while (std::getline(list, line)) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    if (line.compare(0, blank, "D") == 0) {
      folders.push_back(dest + Wide(line.substr(blank + 1)));
    } else {
      // strtoull stops at the blank, so "1536 app/my file.dll" gives size 1536 and the path app\my
      // file.dll; later blanks belong to the path.
      files.push_back(Item{dest + Wide(line.substr(blank + 1)), std::strtoull(line.c_str(), nullptr, 10)});
    }
  }
  static char zeros[1 << 20];
  LARGE_INTEGER frequency, start, done;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  CreateDirectoryW(argv[2], nullptr);
  for (const std::wstring& folder : folders) CreateDirectoryW(folder.c_str(), nullptr);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // Each next++ claims one index for one thread, and an index past the end stops that thread.
      // With 3 files and 2 threads the counter ends at 5.
      for (size_t i = next++; i < files.size(); i = next++) {
        HANDLE file = CreateFileW(files[i].path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
          failed = true;
          continue;
        }
        // A file of 2.5 MiB goes out as 1, 1 and 0.5 MiB; one of size 0 is created and gets no
        // write.
        for (unsigned long long left = files[i].size; left > 0;) {
          const DWORD part = static_cast<DWORD>(std::min<unsigned long long>(left, sizeof(zeros)));
          DWORD written = 0;
          if (!WriteFile(file, zeros, part, &written, nullptr) || written != part) {
            failed = true;
            break;
          }
          left -= part;
        }
        CloseHandle(file);
      }
    });
  }
  // Joining before the second clock reading makes the time cover the slowest thread.
  for (auto& thread : pool) thread.join();
  QueryPerformanceCounter(&done);
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof(memory);
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
  printf("files=%zu total_s=%.3f peak_ws_mib=%.1f\n", files.size(),
         double(done.QuadPart - start.QuadPart) / double(frequency.QuadPart),
         memory.PeakWorkingSetSize / 1048576.0);
  return failed ? 1 : 0;
}
