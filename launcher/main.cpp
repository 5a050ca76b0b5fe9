/*
 * Passes the command line to the shared program runner, instantiated for CLauncherApp.
 */
#include <windows.h>

#include "foundation/app/ProgramEntry.h"
#include "launcher/LauncherApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR cmdLine, int) {
  return RunOrvikProgram<CLauncherApp, ComStart::kByApp>(cmdLine);
}
