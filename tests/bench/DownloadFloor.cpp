// Benchmark floor for scripts/bench-download: a plain WinHTTP read loop (1 MiB reads) into a
// file over HTTPS, nothing else: what a download costs under this runner's WinHTTP.
//   orvik_download_floor <host[:port]> <path> <target file>
// Prints "bytes=<n> total_s=<seconds> peak_ws_mib=<MiB>".
#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  std::wstring host = argv[1];
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  // WinHttpConnect takes the name and port apart: "localhost:8443" becomes "localhost" and 8443,
  // and without a colon the port stays 443.
  if (const size_t colon = host.find(L':'); colon != std::wstring::npos) {
    port = static_cast<INTERNET_PORT>(_wtoi(host.c_str() + colon + 1));
    host.resize(colon);
  }
  // The slash is added here, so the path argument is given without a leading one.
  const std::wstring path = std::wstring(L"/") + argv[2];
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  // Flags of 0 make the session synchronous: each call below returns only when its work is done,
  // so the loop can use the byte count at once. Going without a proxy keeps proxy lookup out of
  // the timing.
  HINTERNET session = WinHttpOpen(L"floor", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  // A null handle passes down the chain, so the one test of request below covers all three opens.
  HINTERNET connection = session ? WinHttpConnect(session, host.c_str(), port, 0) : nullptr;
  HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr,
                                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                      WINHTTP_FLAG_SECURE)
                                 : nullptr;
  if (!request || !WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, nullptr)) {
    fprintf(stderr, "request failed, error=%lu\n", GetLastError());
    return 1;
  }
  // Opened only after a response arrived, so a failed request leaves an existing target as it was;
  // otherwise CREATE_ALWAYS empties it.
  HANDLE file = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  // 1 << 20 is 1048576 bytes, allocated once and reused for each read; it counts towards the
  // reported peak working set.
  std::vector<char> buffer(1 << 20);
  unsigned long long total = 0;
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) return 1;
    // A successful read of zero bytes marks the end of the answer.
    if (got == 0) break;
    DWORD written = 0;
    // A short write counts as a failure, so total equals what was written to the file.
    if (!WriteFile(file, buffer.data(), got, &written, nullptr) || written != got) return 1;
    total += got;
  }
  // Closing happens before the clock stops and is therefore timed; the WinHTTP handles go in
  // reverse order of opening.
  CloseHandle(file);
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  QueryPerformanceCounter(&end);
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof(memory);
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
  // Tick difference divided by ticks per second gives seconds; 52428800 bytes of peak working set
  // print as 50.0.
  printf("bytes=%llu total_s=%.3f peak_ws_mib=%.1f\n", total,
         static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart,
         memory.PeakWorkingSetSize / 1048576.0);
  return 0;
}
