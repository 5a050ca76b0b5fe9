#include "uninstaller/UninstallApp.h"

#include <windows.h>

#include <string>

#include "foundation/utils/RegistryUtils.h"

int CUninstallApp::Run(const std::wstring& cmdLine) {
  _ParseCmdLine(cmdLine);
  if (HasOption(L"wait_debug")) {
    const std::wstring text = L"uninstaller wait debug, pid=" + std::to_wstring(GetCurrentProcessId());
    MessageBoxW(nullptr, text.c_str(), L"OrvikUninstaller", MB_OK);
  }
  Utils::AddAppCompatFlagsEntry();
  if (!_InitConfigInfo()) return -2;
  if (!_InitLanguage()) return -3;
  return 0;
}
