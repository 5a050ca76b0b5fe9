#include "launcher/LauncherApp.h"

#include <windows.h>

#include "foundation/Logger.h"
#include "foundation/utils/KnownFolderUtils.h"
#include "foundation/utils/RegistryUtils.h"

int CLauncherApp::Run(const std::wstring& cmdLine) {
  _ParseCmdLine(cmdLine);
  rawCmdLine_ = cmdLine;
  _InitSelfPath();
  Utils::AddAppCompatFlagsEntry();
  SetLogTag(L"launcher");
  if (HasOption(L"disallow_encode_log")) DisallowEncodeLog();
  if (!_InitConfigInfo()) return -2;
  InitLogInStorage(Utils::GetLocalAppDataDir(configInfo_.dataDirName, true), L"launcher");
  if (!_InitLanguage()) return -3;
  return 0;
}

void CLauncherApp::_InitSelfPath() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  selfPath_.assign(path, n);
  const size_t slash = selfPath_.find_last_of(L"\\/");
  selfDir_ = slash == std::wstring::npos ? std::wstring() : selfPath_.substr(0, slash);
  selfFileName_ = slash == std::wstring::npos ? selfPath_ : selfPath_.substr(slash + 1);
}
