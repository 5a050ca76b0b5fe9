/*
 * Reads the command line, then sets up configuration, log and language in that order; a failed
 * configuration returns -2, a failed language -3.
 */
#include "installer/InstallApp.h"

#include "foundation/Logger.h"
#include "foundation/utils/KnownFolderUtils.h"
#include "foundation/utils/PathUtils.h"

int CInstallApp::Run(const std::wstring& cmdLine) {
  _ParseCmdLine(cmdLine);
  rawCmdLine_ = cmdLine;
  _ClearDllDirectory();
  _AddAppCompatFlagsEntry();
  if (!_InitConfigInfo()) return -2;
  // A "log_dir" option wins; the default folder needs configInfo_ already filled.
  const std::wstring logDir =
      HasOption(L"log_dir")
          ? GetOption(L"log_dir")
          : Utils::PathJoin(Utils::GetLocalAppDataDir(configInfo_.dataDirName, true), L"sdk_storage\\log");
  SetLogTag(L"install");
  if (HasOption(L"disallow_encode_log")) DisallowEncodeLog();
  InitLog(logDir, L"installer");
  LogInfo(L"CmdLine:%s", rawCmdLine_.c_str());
  if (!_InitLanguage()) return -3;
  return 0;
}
