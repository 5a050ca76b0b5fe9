// The uninstaller's skin and DPI set-up, with the installer's options and its own skin ZIP.
#include "foundation/windows/SkinSetup.h"
#include "uninstaller/UninstallApp.h"

bool CUninstallApp::_InitUISkin() {
  return SetUpProgramSkin(*this, L"CUninstallApp::_InitUISkin", L"CUninstallApp::_InitUISkin");
}
