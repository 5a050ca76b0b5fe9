#include "installer/InstallApp.h"

int CInstallApp::Run(const std::wstring& cmdLine) {
  _ParseCmdLine(cmdLine);
  rawCmdLine_ = cmdLine;
  _ClearDllDirectory();
  _AddAppCompatFlagsEntry();
  if (!_InitConfigInfo()) return -2;
  return 0;
}
