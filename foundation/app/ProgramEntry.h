// The common body of every program's wWinMain: DLL search hardening, COM for the main thread,
// the one application object and its Run. Main thread only. A program whose first job needs no
// COM (the launcher starting the application) passes ComStart::kByApp and starts it itself.
#pragma once
#include <objbase.h>

#include "foundation/trust/DllSearch.h"

enum class ComStart { kAtEntry, kByApp };

template <class App, ComStart comStart = ComStart::kAtEntry>
int RunOrvikProgram(const wchar_t* cmdLine) {
  Utils::ClearDllDirectory();
  Utils::RestrictDllSearchToSystem32();
  const HRESULT com = comStart == ComStart::kAtEntry ? CoInitialize(nullptr) : E_FAIL;
  int exitCode = 0;
  {
    App app;
    exitCode = app.Run(cmdLine ? cmdLine : L"");
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return exitCode;
}
