// Runs a program with the rest of its own command line and prints the program's exit code as the
// signed 32-bit number Windows keeps (Wine hands a Unix shell only its low 8 bits), for the
// scripts. Exits 0 when it could run the program, 1 when not.
//   orvik_exit_code <program> [arguments...]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {
// The raw command line after the first token, as the started program should see its own.
std::wstring RestOfCommandLine() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
    if (*line == L'"') quoted = !quoted;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}
}  // namespace

int wmain() {
  std::wstring command = RestOfCommandLine();
  if (command.empty()) {
    fprintf(stderr, "usage: orvik_exit_code <program> [arguments...]\n");
    return 1;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    fprintf(stderr, "orvik_exit_code: cannot start the program, error=%lu\n", GetLastError());
    return 1;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  printf("%ld\n", static_cast<long>(static_cast<LONG>(code)));
  return 0;
}
