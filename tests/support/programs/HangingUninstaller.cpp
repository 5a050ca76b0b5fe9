// An old uninstaller that never ends: it writes its process id to the file named by
// ORVIK_HANG_PIDS, starts a "-copied" copy of itself beside it as the real one does, and then
// both wait forever.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t pids[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"ORVIK_HANG_PIDS", pids, MAX_PATH) > 0) {
    if (FILE* out = _wfopen(pids, L"a")) {
      fprintf(out, "%lu\n", GetCurrentProcessId());
      fclose(out);
    }
  }
  const std::wstring path = self;
  if (path.find(L"-copied") == std::wstring::npos) {
    const std::wstring copy = path.substr(0, path.size() - 4) + L"-copied.exe";
    CopyFileW(self, copy.c_str(), FALSE);
    std::wstring commandLine = L"\"" + copy + L"\" --quiet";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
    }
  }
  Sleep(INFINITE);
  return 0;
}
