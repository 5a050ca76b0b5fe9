// Stand-in for an installed uninstaller, as an upgrade meets it: started as "uninstall.exe
// --quiet" from the install folder, it appends its command line to "uninstall-calls.txt" in
// the folder above the install, copies itself to "%TEMP%\uninstall-<pid>-copied.exe", starts
// the copy with "--remove <install folder>" and ends after it; the copy removes the version file, the
// launcher, the uninstaller and the "app" version folder, as the real uninstall routine does.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (argc == 3 && std::wstring(argv[1]) == L"--remove") {
    const fs::path install(argv[2]);
    std::error_code ignored;
    for (const wchar_t* name : {L"KestroDesk.ini", L"KestroDesk.exe", L"uninstall.exe"})
      fs::remove(install / name, ignored);
    fs::remove_all(install / L"app", ignored);
    MoveFileExW(self, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return 0;
  }
  const fs::path install = fs::path(self).parent_path();
  {
    std::wofstream calls(install.parent_path() / L"uninstall-calls.txt", std::ios::app);
    calls << GetCommandLineW() << L"\n";
  }
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const fs::path copy = fs::path(temp) / (L"uninstall-" + std::to_wstring(GetCurrentProcessId()) + L"-copied.exe");
  if (!CopyFileW(self, copy.c_str(), FALSE)) return 2;
  std::wstring commandLine = L"\"" + copy.wstring() + L"\" --remove \"" + install.wstring() + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return 3;
  // Unlike the real one it stays until the copy is done, so that the removal is over, whether
  // or not the installer spots the copy, before the installer goes on.
  WaitForSingleObject(started.hProcess, INFINITE);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
}
