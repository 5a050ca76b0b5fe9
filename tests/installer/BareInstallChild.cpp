// Child of package_tests: the embedded install in a program that carries no package. Temp
// folder and log location come from ORVIK_BARE_TEMP; exits with the negated result.
#include <windows.h>

#include <string>

#include "foundation/logging/Logger.h"
#include "installer/package/PackageInstall.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  wchar_t temp[MAX_PATH] = {};
  GetEnvironmentVariableW(L"ORVIK_BARE_TEMP", temp, MAX_PATH);
  SetEnvironmentVariableW(L"TEMP", temp);
  const std::wstring folder(temp);
  DisallowEncodeLog();
  OpenLogFile(folder.substr(0, folder.find_last_of(L'\\')), L"temp.log");
  std::string code;
  return -InstallUtils::InstallEmbedded(argv[1], nullptr, 0, 100, &code);
}
