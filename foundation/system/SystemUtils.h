// Windows version and processor architecture of the machine. The answers are looked up once
// per process and kept; any thread may ask (the programs ask first on the main thread).
#pragma once
#include <cstdint>

namespace Utils {
// Version numbers of the running Windows, as the kernel reports them (no compatibility shims).
bool GetOSVersion(uint32_t* major, uint32_t* minor, uint32_t* build);
bool IsVistaOrLater();

// Native processor architecture, also for this x64 build running emulated on ARM64.
bool Is64BitOS();   // AMD64, IA64 or ARM64
bool IsX64OS();     // AMD64 or IA64
bool IsArm64OS();   // ARM64
}  // namespace Utils
