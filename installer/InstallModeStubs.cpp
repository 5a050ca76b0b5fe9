// CInstallApp's modes and start-up checks whose own code is not in this installer yet. Each
// says so in the log and ends with kExitModeNotBuilt (or lets the run go on, for the checks);
// the quiet install runs the pipeline tasks that exist, so that settings and download can be
// driven from the command line. Each function leaves this file when its code lands.
#include "foundation/Logger.h"
#include "foundation/ProjUtils.h"
#include "installer/DownloadPackage.h"
#include "installer/FetchVersionSettings.h"
#include "installer/InstallApp.h"
#include "installer/InstallTasks.h"

namespace {
int NotBuilt(const wchar_t* mode) {
  LogError(L"CInstallApp::%s, mode not built", mode);
  return kExitModeNotBuilt;
}
}  // namespace

bool CInstallApp::_InitUISkin() { return true; }
bool CInstallApp::_CheckRunAsDesktopUser() { return false; }
bool CInstallApp::_CheckRunAsAdmin() { return false; }
bool CInstallApp::_CheckInstallMode(bool) {
  if (installMode_ == 0) installMode_ = ProjUtils::kInstallModeUser;
  return false;
}

int CInstallApp::_RunPackZip() { return NotBuilt(L"_RunPackZip"); }
int CInstallApp::_RunUnpack() { return NotBuilt(L"_RunUnpack"); }
int CInstallApp::_RunUnzip() { return NotBuilt(L"_RunUnzip"); }
int CInstallApp::_RunMsiInstall() { return NotBuilt(L"_RunMsiInstall"); }
int CInstallApp::_RunUninstallMsi() { return NotBuilt(L"_RunUninstallMsi"); }

int CInstallApp::_RunInstallQuiet() {
  if (_CheckInstallMode(true)) return 0;
  CInstallConfig options;
  if (HasOption(L"target_dir"))
    options.installDir = GetOption(L"target_dir");
  else if (HasOption(L"instdir"))
    options.installDir = GetOption(L"instdir");
  LogInfo(L"CApplication::_RunInstallQuiet, install to '%s'", options.installDir.c_str());
  CInstallTasks tasks(options, nullptr, false);
  tasks.AddTask(FetchVersionSettings, nullptr, 0, 0);
  tasks.AddTask(DownloadPackage, nullptr, 0, 0);
  const InstallResult result = tasks.RunAllTasksSync();
  if (result.code != 0) {
    LogError(L"quiet install failed, error code:%d", result.code);
    return result.code;
  }
  return NotBuilt(L"_RunInstallQuiet after the package check");
}
