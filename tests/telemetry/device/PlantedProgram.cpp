// A program planted under a system program's name (wmic.exe, powershell.exe) by the command
// runner's tests: it says so on standard output and leaves a mark in its own folder. With
// "hang" it then never ends; with "hang-tree <file>" it first starts a copy of itself that
// hangs too and writes both process ids into <file>, as a query that hangs in a child would.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring mark(self);
  mark = mark.substr(0, mark.find_last_of(L'\\') + 1) + L"planted-ran";
  HANDLE file = CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  std::printf("PLANTED\n");
  std::fflush(stdout);
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"hang-tree" && argc > 2) {
    std::wstring line = L"\"" + std::wstring(self) + L"\" hang";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) return 2;
    const std::string ids = std::to_string(GetCurrentProcessId()) + " " + std::to_string(child.dwProcessId);
    HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 3;
    DWORD wrote = 0;
    WriteFile(out, ids.data(), static_cast<DWORD>(ids.size()), &wrote, nullptr);
    CloseHandle(out);
  }
  if (mode == L"hang" || mode == L"hang-tree") Sleep(INFINITE);
  return 0;
}
