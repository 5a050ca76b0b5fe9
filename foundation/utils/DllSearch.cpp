/*
 * Narrows where Windows looks for DLLs, through kernel32 functions found at run time, so a system
 * that lacks one gets a message instead of a failed program start. Failures are only printed; the
 * caller is not told and the program goes on.
 */
#include "foundation/utils/DllSearch.h"

#include <windows.h>

#include <cstdio>

namespace Utils {

void ClearDllDirectory() {
  using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR);
  auto fn = reinterpret_cast<SetDllDirectoryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDllDirectoryW")));
  if (!fn) {
    std::puts("SetDllDirectoryW not found");
    return;
  }
  if (!fn(L"")) std::puts("SetDllDirectoryW failed");
}

void RestrictDllSearchToSystem32() {
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 2;
  version.wServicePackMajor = 0;
  DWORDLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  // The major version decides before the minor one: 6.1 returns here, while 6.2 and 10.0 go on.
  if (!VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask))
    return;
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto fn = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (!fn) {
    std::puts("SetDefaultDllDirectories not found");
    return;
  }
  // Holds for the whole process from here on, for loads that pass no search flags of their own.
  if (!fn(LOAD_LIBRARY_SEARCH_SYSTEM32)) std::puts("SetDefaultDllDirectories failed");
}

}  // namespace Utils
