// A second program that logs: started several times by the logger tests to append to one file.
//   logger_child.exe <folder> <file name> <writer id> <line count> <gate event name>
// Waits for the gate event so that all writers start together, then writes its lines.
#include <windows.h>

#include <string>

#include "foundation/logging/Logger.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) return 2;
  const int writer = _wtoi(argv[3]);
  const int count = _wtoi(argv[4]);
  HANDLE gate = OpenEventW(SYNCHRONIZE, FALSE, argv[5]);
  if (!gate) return 3;
  const DWORD waited = WaitForSingleObject(gate, INFINITE);
  CloseHandle(gate);
  if (waited != WAIT_OBJECT_0) return 4;

  SetLogTag(L"launcher");
  OpenLogFile(argv[1], argv[2]);
  if (!g_logFile) return 5;
  const std::wstring body(1400, L'\u4e2d');
  for (int i = 0; i < count; ++i) {
    LogInfo(L"Test::Writer, line %d of writer %d at C:\\Users\\u\\w%d %s", i, writer, writer, body.c_str());
  }
  return g_logEncodeFailed ? 6 : 0;
}
