#include <windows.h>

#include "foundation/ProgramEntry.h"
#include "installer/InstallApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR cmdLine, int) {
  return RunOrvikProgram<CInstallApp>(cmdLine);
}
