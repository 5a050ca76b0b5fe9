// Owner for WinHTTP's session, connection and request handles, on top of ScopedHandle.
// Move-only; one caller at a time.
#pragma once
#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include "foundation/base/ScopedHandle.h"

struct WinHttpHandleTraits {
  using Handle = HINTERNET;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { WinHttpCloseHandle(h); }
};
using UniqueInternet = ScopedHandle<WinHttpHandleTraits>;
