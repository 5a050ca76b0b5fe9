#include "foundation/system/SystemUtils.h"

#include <windows.h>

#include "foundation/trust/DllSearch.h"

namespace Utils {
namespace {

// Looked up by name: the calls are missing on the oldest systems the programs still start on.
template <class Fn>
Fn KernelProc(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

HMODULE Ntdll() {
  static const HMODULE module = LoadSystemLibrary(L"ntdll.dll");
  return module;
}

constexpr WORD kArchitectureUnknown = 0xFFFF;

// The native architecture as a PROCESSOR_ARCHITECTURE_* value. An x64 process on ARM64 runs
// emulated and GetNativeSystemInfo tells it AMD64; only IsWow64Process2 names the real machine,
// so it is asked first and the native system info is the fallback for systems without it.
WORD QueryNativeArchitecture() {
  using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  if (auto isWow64Process2 = KernelProc<IsWow64Process2Fn>("IsWow64Process2")) {
    USHORT processMachine = 0;
    USHORT nativeMachine = 0;
    if (isWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine)) {
      switch (nativeMachine) {
        case IMAGE_FILE_MACHINE_AMD64: return PROCESSOR_ARCHITECTURE_AMD64;
        case IMAGE_FILE_MACHINE_ARM64: return PROCESSOR_ARCHITECTURE_ARM64;
        case IMAGE_FILE_MACHINE_IA64: return PROCESSOR_ARCHITECTURE_IA64;
        case IMAGE_FILE_MACHINE_I386: return PROCESSOR_ARCHITECTURE_INTEL;
        default: break;  // an answer we do not know: let the system info decide
      }
    }
  }
  using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
  auto getNativeSystemInfo = KernelProc<GetNativeSystemInfoFn>("GetNativeSystemInfo");
  if (!getNativeSystemInfo) return kArchitectureUnknown;
  SYSTEM_INFO info = {};
  getNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

WORD NativeArchitecture() {
  static const WORD architecture = QueryNativeArchitecture();
  return architecture;
}

bool VersionExAnswers() {
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != FALSE;
}

}  // namespace

bool GetOSVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
  if (!major || !minor || !build) return false;
  if (HMODULE ntdll = Ntdll()) {
    using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
    auto numbers = reinterpret_cast<RtlGetNtVersionNumbersFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
    if (numbers) {
      DWORD ma = 0, mi = 0, bu = 0;
      numbers(&ma, &mi, &bu);
      *major = ma;
      *minor = mi;
      *build = bu & 0xFFFF;  // the high bits mark free/checked builds
      return true;
    }
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto getVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (getVersion && getVersion(&info) == 0) {
      *major = info.dwMajorVersion;
      *minor = info.dwMinorVersion;
      *build = info.dwBuildNumber;
      return true;
    }
  }
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return false;
  *major = info.dwMajorVersion;
  *minor = info.dwMinorVersion;
  *build = info.dwBuildNumber;
  return true;
}

bool IsVistaOrLater() {
  uint32_t major = 0, minor = 0, build = 0;
  return GetOSVersion(&major, &minor, &build) && major > 5;
}

bool Is64BitOS() {
  static const bool answer = [] {
    const WORD arch = NativeArchitecture();
    const bool wide = arch == PROCESSOR_ARCHITECTURE_IA64 || arch == PROCESSOR_ARCHITECTURE_AMD64 ||
                      arch == PROCESSOR_ARCHITECTURE_ARM64;
    return wide && VersionExAnswers();
  }();
  return answer;
}

bool IsX64OS() {
  const WORD arch = NativeArchitecture();
  return arch == PROCESSOR_ARCHITECTURE_AMD64 || arch == PROCESSOR_ARCHITECTURE_IA64;
}

bool IsArm64OS() { return NativeArchitecture() == PROCESSOR_ARCHITECTURE_ARM64; }

}  // namespace Utils
