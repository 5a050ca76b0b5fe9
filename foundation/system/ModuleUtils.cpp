#include "foundation/system/ModuleUtils.h"

#include <windows.h>

#include "foundation/files/PathUtils.h"

namespace Utils {

namespace {
constexpr DWORD kPathBufferChars = 2048;
}

std::wstring GetModulePath() {
  wchar_t buffer[kPathBufferChars] = {};
  const DWORD n = GetModuleFileNameW(nullptr, buffer, kPathBufferChars);
  return std::wstring(buffer, n < kPathBufferChars ? n : kPathBufferChars - 1);
}

std::wstring GetModuleName() { return GetFileName(GetModulePath(), false); }

std::wstring GetModuleDir() { return EnsureTrailingSlash(GetDirPath(GetModulePath())); }

std::wstring GetCurrentDir() {
  wchar_t buffer[kPathBufferChars] = {};
  const DWORD n = GetCurrentDirectoryW(kPathBufferChars, buffer);
  // A longer folder reports the size it needs and writes nothing: cut means empty here.
  return n < kPathBufferChars ? std::wstring(buffer, n) : std::wstring();
}

std::wstring GetEnvVariable(const std::wstring& name) {
  std::wstring value(kPathBufferChars, L'\0');
  DWORD n = GetEnvironmentVariableW(name.c_str(), value.data(), kPathBufferChars);
  // Too small: n is the size needed, terminator included. The value may change between two
  // reads, so read again until it fits.
  while (n >= value.size()) {
    value.assign(n, L'\0');
    n = GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
  }
  value.resize(n);
  return value;
}

}  // namespace Utils
