// Linked into a test variant of the installer: at the stop point named by ORVIK_STOP_AT it
// writes "stopped" to the file ORVIK_STOP_SIGNAL names and waits until "<that file>.go" exists,
// so that the test ends the installer there (TerminateProcess) or lets it go on. Every point
// the installer passes is appended to "<that file>.points", for a test whose point never came.
#include <windows.h>

#include <cstring>
#include <string>

#include "installer/pipeline/StopPoints.h"

namespace {

std::wstring Variable(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, ARRAYSIZE(value));
  return n > 0 && n < ARRAYSIZE(value) ? std::wstring(value, n) : std::wstring();
}

const std::wstring g_stopAt = Variable(L"ORVIK_STOP_AT");
const std::wstring g_signal = Variable(L"ORVIK_STOP_SIGNAL");

bool Write(const std::wstring& path, const std::string& text, DWORD disposition) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                     written == text.size();
  CloseHandle(file);
  return whole;
}

void Hold(const char* name) {
  Write(g_signal + L".points", std::string(name) + "\n", OPEN_ALWAYS);
  if (g_stopAt != std::wstring(name, name + strlen(name))) return;
  // Written aside and renamed, so that the signal the test sees is whole.
  const std::wstring aside = g_signal + L".tmp";
  if (Write(aside, "stopped", CREATE_ALWAYS)) MoveFileExW(aside.c_str(), g_signal.c_str(), MOVEFILE_REPLACE_EXISTING);
  const std::wstring go = g_signal + L".go";
  while (GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
}

[[maybe_unused]] const bool g_hooked =
    !g_stopAt.empty() && !g_signal.empty() && (InstallUtils::SetStopPointHook(&Hold), true);

}  // namespace
