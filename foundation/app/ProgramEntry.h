// The common body of every program's wWinMain: DLL search hardening, COM for the main thread,
// the one application object and its Run. Main thread only.
#pragma once
#include <objbase.h>

#include "foundation/utils/DllSearch.h"

template <class App>
int RunOrvikProgram(const wchar_t* cmdLine) {
  Utils::ClearDllDirectory();
  Utils::RestrictDllSearchToSystem32();
  const HRESULT com = CoInitialize(nullptr);
  int exitCode = 0;
  {
    App app;
    exitCode = app.Run(cmdLine ? cmdLine : L"");
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return exitCode;
}
