// A program planted under a system program's name (wmic.exe, powershell.exe) by the command
// runner's tests: it says so on standard output and leaves a mark in its own folder.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring mark(self);
  mark = mark.substr(0, mark.find_last_of(L'\\') + 1) + L"planted-ran";
  HANDLE file = CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  std::printf("PLANTED\n");
  return 0;
}
