#include "uninstaller/UninstallApp.h"

#include <windows.h>

#include <string>

#include "foundation/Logger.h"
#include "foundation/utils/KnownFolderUtils.h"
#include "foundation/utils/RegistryUtils.h"

int CUninstallApp::Run(const std::wstring& cmdLine) {
  _ParseCmdLine(cmdLine);
  if (HasOption(L"wait_debug")) {
    const std::wstring text = L"uninstaller wait debug, pid=" + std::to_wstring(GetCurrentProcessId());
    MessageBoxW(nullptr, text.c_str(), L"OrvikUninstaller", MB_OK);
  }
  SetLogTag(L"uninstall");
  if (HasOption(L"disallow_encode_log")) DisallowEncodeLog();
  Utils::AddAppCompatFlagsEntry();
  if (!_InitConfigInfo()) return -2;
  InitLogInStorage(Utils::GetTempDir(configInfo_.dataDirName), L"uninstaller");
  if (!_InitLanguage()) return -3;
  return 0;
}
