// Stand-in for the installed application (and, built a second time, for the link router): it
// records how it was started and exits, or stays up until it is ended when asked to, so that
// installs, launches and process stopping can be tested with a real program.
//   Each start appends its whole command line as one UTF-8 line to the file that the
//   environment variable ORVIK_STANDIN_LOG names, else to "standin-calls.txt" beside itself.
//   It stays up when its arguments hold "--standin-stay", when ORVIK_STANDIN_STAY is set, or
//   when a file "standin-stay" lies beside it; ORVIK_STANDIN_READY names an event it then sets.
//   ORVIK_STANDIN_EXIT_CODE sets its exit code (default 0).
#include <windows.h>

#include <cwchar>
#include <cstdlib>
#include <string>

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t buffer[4096] = {};
  const DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
  return (n > 0 && n < 4096) ? std::wstring(buffer, n) : std::wstring();
}

std::wstring OwnFolder() {
  wchar_t self[4096] = {};
  GetModuleFileNameW(nullptr, self, 4096);
  std::wstring path(self);
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

void AppendLine(const std::wstring& file, const std::wstring& line) {
  const std::wstring text = line + L"\n";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                      nullptr, nullptr);
  // Several stand-ins may start at once: appends are whole lines, retried while one writes.
  for (int attempt = 0; attempt < 200; ++attempt) {
    HANDLE out = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      CloseHandle(out);
      return;
    }
    Sleep(10);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring commandLine = GetCommandLineW();
  std::wstring log = Env(L"ORVIK_STANDIN_LOG");
  if (log.empty()) log = OwnFolder() + L"standin-calls.txt";
  AppendLine(log, commandLine);

  const bool stay = commandLine.find(L"--standin-stay") != std::wstring::npos ||
                    !Env(L"ORVIK_STANDIN_STAY").empty() ||
                    GetFileAttributesW((OwnFolder() + L"standin-stay").c_str()) != INVALID_FILE_ATTRIBUTES;
  if (stay) {
    const std::wstring ready = Env(L"ORVIK_STANDIN_READY");
    if (!ready.empty()) {
      HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
      if (event) {
        SetEvent(event);
        CloseHandle(event);
      }
    }
    Sleep(INFINITE);
  }
  const std::wstring code = Env(L"ORVIK_STANDIN_EXIT_CODE");
  return code.empty() ? 0 : _wtoi(code.c_str());
}
