#include "telemetry/store/StoreFileLock.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "foundation/text/StringUtils.h"

namespace telemetry {

std::wstring StoreFileLock::name_for(const std::string& path, std::string_view purpose) {
  std::wstring key = Utils::Utf8ToWide(path);
  // Paths differ only in case on Windows, and "/" and "\" name the same folder.
  for (wchar_t& c : key) c = c == L'/' ? L'\\' : static_cast<wchar_t>(towupper(c));
  uint64_t hash = 1469598103934665603ULL;  // FNV-1a: a short name for any path length
  for (const wchar_t c : key) {
    hash ^= static_cast<uint16_t>(c);
    hash *= 1099511628211ULL;
  }
  wchar_t text[17] = {};
  swprintf(text, 17, L"%016llX", static_cast<unsigned long long>(hash));
  // The session's own namespace: the processes that share a store run in the user's session.
  return L"Local\\OrvikTelemetryStore-" + std::wstring(text) + L"-" + Utils::Utf8ToWide(std::string(purpose));
}

Result<StoreFileLock> StoreFileLock::acquire(const std::string& path, std::string_view purpose,
                                             std::chrono::milliseconds limit) {
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name_for(path, purpose).c_str()));
  if (!mutex) return ClientError::io(GetLastError());
  const DWORD waited = WaitForSingleObject(mutex.get(), static_cast<DWORD>(limit.count()));
  // An owner that ended without releasing left the file whole: each write replaces it at once.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return StoreFileLock(std::move(mutex));
  return ClientError::io(waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError());
}

StoreFileLock::~StoreFileLock() {
  if (mutex_) ReleaseMutex(mutex_.get());
}

}  // namespace telemetry
