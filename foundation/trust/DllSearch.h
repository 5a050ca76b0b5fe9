// DLL search hardening, called first thing in every wWinMain: keeps a planted DLL in the
// program's folder or the current folder from being loaded, delay-loaded libraries included.
// Main thread for the two set-up calls; LoadSystemLibrary and the hook from any thread.
#pragma once
#include <windows.h>

#include <delayimp.h>

namespace Utils {
void ClearDllDirectory();             // current folder out of the search path
void RestrictDllSearchToSystem32();   // Windows 8 and later: default loads from System32 only
HMODULE LoadSystemLibrary(const wchar_t* name);  // System32 only; the caller frees the module
}  // namespace Utils

// The program's delay-load notification hook (installed through __pfnDliNotifyHook2): resolves
// every delay-loaded library from System32. Returns null to leave a notification to the default.
FARPROC WINAPI DelayLoadNotifyHook(unsigned notification, PDelayLoadInfo info);
