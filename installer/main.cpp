#include <windows.h>

#include "foundation/app/ProgramEntry.h"
#include "installer/modes/InstallApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR cmdLine, int) {
  const int exitCode = RunOrvikProgram<CInstallApp>(cmdLine);
  // The telemetry client's threads may still be at work (a registration retry, a device query):
  // the process ends here, with them, as the install window ends it, instead of in the library
  // shutdown, which could wait on a lock that one of them held when it was stopped. The log
  // lines and the client's stores are on disk by now.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
  return exitCode;
}
