#include "foundation/trust/DllSearch.h"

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
  if (!VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask))
    return;
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto fn = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (!fn) {
    std::puts("SetDefaultDllDirectories not found");
    return;
  }
  if (!fn(LOAD_LIBRARY_SEARCH_SYSTEM32)) std::puts("SetDefaultDllDirectories failed");
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace Utils

FARPROC WINAPI DelayLoadNotifyHook(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
  wchar_t name[MAX_PATH] = {};
  if (MultiByteToWideChar(CP_ACP, 0, info->szDll, -1, name, MAX_PATH) == 0) return nullptr;
  return reinterpret_cast<FARPROC>(Utils::LoadSystemLibrary(name));
}

// The delay-load helper of the MinGW runtime asks this pointer before each library load; it
// is defined here so that every program linking the start-up code gets the hook.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = DelayLoadNotifyHook;
}

// Load configuration of the program: its only non-zero member is the dependent-load flag that
// limits the load-time imports to System32. The linker does not fill the load-config directory
// entry, so the build points the image's directory at this record after linking
// (cmake/set-load-config.py).
extern "C" {
extern const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used;
__attribute__((used)) const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = {
    sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),  // Size
    0, 0, 0, 0, 0, 0,                        // TimeDateStamp .. CriticalSectionDefaultTimeout
    0, 0, 0, 0, 0, 0,                        // DeCommit.. .. ProcessAffinityMask
    0,                                       // ProcessHeapFlags
    0,                                       // CSDVersion
    LOAD_LIBRARY_SEARCH_SYSTEM32,            // DependentLoadFlags (named Reserved1 in older headers)
    0, 0, 0, 0,                              // EditList, SecurityCookie, SEHandlerTable/Count
};
}
