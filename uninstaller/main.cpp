#include <windows.h>

#include "foundation/app/ProgramEntry.h"
#include "uninstaller/UninstallApp.h"

// The uninstaller always exits with 0: callers run it for its effect, not its result.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR cmdLine, int) {
  RunOrvikProgram<CUninstallApp>(cmdLine);
  return 0;
}
