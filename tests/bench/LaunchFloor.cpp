// Benchmark floor for scripts/bench-launch: a launcher that does nothing but start
// "app\KestroDesk.exe" next to itself with its own arguments, as any Windows program would.
// What a start through a launcher costs under this runner before any work of ours.
//
// Built a second time with ORVIK_FLOOR_WITH_START_CALLS: before the start it also makes the
// system calls the product's launcher must make first (its compatibility-flag read, its log
// folder, its log key), which bring the shell, the user interface and the crypto libraries in.
// The gap between the two floors is the platform's cost of those libraries under this runner.
#include <windows.h>

#ifdef ORVIK_FLOOR_WITH_START_CALLS
#include <shlobj.h>
#include <shlwapi.h>
#include <wincrypt.h>
#endif

#include <string>

namespace {

#ifdef ORVIK_FLOOR_WITH_START_CALLS
void MakeTheLaunchersStartCalls(const std::wstring& folder) {
  wchar_t value[64] = {};
  DWORD type = 0;
  DWORD bytes = sizeof(value);
  SHGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers",
              L"orvik-launch-floor", &type, value, &bytes);
  SHCreateDirectoryExW(nullptr, (folder + L"floor-log").c_str(), nullptr);
  static const char kPem[] = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
  DWORD size = 0;
  CryptStringToBinaryA(kPem, 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
}
#endif

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR cmdLine, int) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  std::wstring folder(self, length);
  folder.resize(folder.find_last_of(L'\\') + 1);
#ifdef ORVIK_FLOOR_WITH_START_CALLS
  MakeTheLaunchersStartCalls(folder);
#endif
  folder += L"app\\";
  std::wstring line = L"\"" + folder + L"KestroDesk.exe\" " + (cmdLine ? cmdLine : L"");
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &process))
    return 1;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
