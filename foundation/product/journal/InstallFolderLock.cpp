#include "foundation/product/journal/InstallFolderLock.h"

#include <sddl.h>

#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"

namespace ProjUtils {
namespace {

constexpr DWORD kRetryMs = 100;
// SYSTEM and Administrators only: a user's program can neither hold nor read it.
constexpr wchar_t kAdminOnlyLockSddl[] = L"O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

HANDLE OpenLock(const std::wstring& path, SECURITY_ATTRIBUTES* attributes) {
  // No sharing at all: a second opener fails with a sharing violation until the holder ends.
  // The link itself is opened, never its target; the file goes when the handle closes.
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, attributes, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

bool InstallFolderLock::Take(const std::wstring& installDir, bool forAllUsers, DWORD waitMs) {
  Release();
  const std::wstring path = Utils::PathJoin(installDir, kInstallLockFileName);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (forAllUsers &&
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyLockSddl, SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  DWORD error = 0;
  bool waited = false;
  for (;;) {
    UniqueHandle file(OpenLock(path, descriptor ? &attributes : nullptr));
    error = GetLastError();
    BY_HANDLE_FILE_INFORMATION info = {};
    if (file && GetFileInformationByHandle(file.get(), &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
      file_ = std::move(file);
      installDir_ = installDir;
      break;
    }
    if (file) {
      // A link or folder of that name is nobody's lock, and no run may go past it either.
      error = ERROR_REPARSE_ATTRIBUTE_CONFLICT;
      break;
    }
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) break;
    if (GetTickCount64() >= deadline) break;
    if (!waited) LogInfo(L"install folder '%s' is locked by another run, waiting", installDir.c_str());
    waited = true;
    Sleep(kRetryMs);
  }
  LocalFree(descriptor);
  if (held()) return true;
  LogError(L"install folder lock '%s' not taken, error=%d", path.c_str(), static_cast<int>(error));
  SetLastError(error);
  return false;
}

void InstallFolderLock::Release() {
  file_.reset();
  installDir_.clear();
}

}  // namespace ProjUtils
