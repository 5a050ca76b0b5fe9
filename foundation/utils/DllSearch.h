// DLL search hardening, called first thing in every wWinMain: keeps a planted DLL in the
// program's folder or the current folder from being loaded. Main thread, before anything else.
#pragma once

namespace Utils {
void ClearDllDirectory();             // current folder out of the search path
void RestrictDllSearchToSystem32();   // Windows 8 and later: default loads from System32 only
}  // namespace Utils
