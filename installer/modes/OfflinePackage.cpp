#include "installer/modes/OfflinePackage.h"

#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/FormatUtils.h"
#include "foundation/utils/ModuleUtils.h"
#include "foundation/archive/LogCallback.h"

namespace InstallUtils {

namespace {

int64_t Fail(const ProgressCallback& callback, int code, const std::wstring& message) {
  callback(-1, message);
  return code;
}

int LastError() { return static_cast<int>(GetLastError()); }

}  // namespace

int64_t ReadPackZipTrailer(HANDLE file, const ProgressCallback& callback) {
  LARGE_INTEGER fullSize = {};
  if (!GetFileSizeEx(file, &fullSize))
    return Fail(callback, kTrailerSizeFailed, Utils::Format(L"GetFileSize failed, error=%d", LastError()));
  // The layout is 32-bit: a larger file is read by its low 32 bits, as the trailer was written.
  const uint32_t size = static_cast<uint32_t>(fullSize.QuadPart & 0xFFFFFFFF);
  if (size < 10) return Fail(callback, kTrailerSizeFailed, Utils::Format(L"GetFileSize failed, error=%d", 0));

  LARGE_INTEGER at = {};
  at.QuadPart = size - 4;
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN))
    return Fail(callback, kTrailerSeekFailed,
                Utils::Format(L"SetFilePointer %d failed, error=%d", static_cast<int>(size - 4), LastError()));
  unsigned char bytes[4] = {};
  DWORD read = 0;
  if (!ReadFile(file, bytes, sizeof(bytes), &read, nullptr) || read < sizeof(bytes))
    return Fail(callback, kTrailerReadFailed, Utils::Format(L"ReadFile failed, error=%d", LastError()));

  const uint32_t exeSize = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  if (exeSize >= size)
    return Fail(callback, kTrailerInvalidExeSize,
                Utils::Format(L"invalid exeSize %d >= %d", static_cast<int>(exeSize), static_cast<int>(size)));
  at.QuadPart = exeSize;
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN))
    return Fail(callback, kTrailerSeekZipFailed,
                Utils::Format(L"SetFilePointer offset %d failed, error=%d", static_cast<int>(exeSize), LastError()));
  return exeSize;
}

int ReleaseZip(const ProgressCallback& callback) {
  const std::wstring ownPath = Utils::GetModulePath();
  const ProgressCallback report = callback ? callback : ProgressCallback(Utils::_LogCallback(L"ReleaseZip"));
  UniqueHandle file(CreateFileW(ownPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    report(-1, Utils::Format(L"CreateFile '%s' failed, error=%d", ownPath.c_str(), LastError()));
    return kTrailerOpenFailed;
  }
  const int64_t result = ReadPackZipTrailer(file.get(), report);
  return result < 0 ? static_cast<int>(result) : 0;
}

}  // namespace InstallUtils
