#include <windows.h>

#include "foundation/app/ProgramEntry.h"
#include "installer/modes/InstallApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR cmdLine, int) {
  return RunOrvikProgram<CInstallApp>(cmdLine);
}
