// CInstallApp's modes and start-up checks whose own code is not in this installer yet. Each
// says so in the log and ends with kExitModeNotBuilt.
// Each function leaves this file when its code lands.
#include "foundation/Logger.h"
#include "installer/InstallApp.h"

namespace {
int NotBuilt(const wchar_t* mode) {
  LogError(L"CInstallApp::%s, mode not built", mode);
  return kExitModeNotBuilt;
}
}  // namespace

int CInstallApp::_RunMsiInstall() { return NotBuilt(L"_RunMsiInstall"); }
int CInstallApp::_RunUninstallMsi() { return NotBuilt(L"_RunUninstallMsi"); }

