// The installer's skin and DPI set-up: once per process, before any window exists and in every
// mode (the modes without a window still show message boxes).
#include "foundation/windows/SkinSetup.h"
#include "installer/modes/InstallApp.h"

bool CInstallApp::_InitUISkin() {
  return SetUpProgramSkin(*this, L"CInstallApp::_InitUISkin", L"CInstallWindow::_InitUISkin");
}
