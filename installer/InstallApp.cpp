#include "installer/InstallApp.h"

int CInstallApp::Run(const std::wstring& cmdLine) {
  _ParseCmdLine(cmdLine);
  rawCmdLine_ = cmdLine;
  _ClearDllDirectory();
  _AddAppCompatFlagsEntry();
  if (!_InitConfigInfo()) return -2;
  if (!_InitLanguage()) return -3;
  return 0;
}
