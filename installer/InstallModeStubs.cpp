// CInstallApp's start-up checks whose own code is not in this installer yet: each lets the run
// go on. Each function leaves this file when its code lands.
#include "installer/InstallApp.h"

bool CInstallApp::_InitUISkin() { return true; }
