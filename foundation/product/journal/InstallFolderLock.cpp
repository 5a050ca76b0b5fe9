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

// Access denied says "held" only where a lock file is there (an administrators-only one of a
// live run); where none is, the folder itself refuses this run's new file.
FolderLockOutcome ReadAccessDenied(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FolderLockOutcome::kFolderNotWritable
                                                                          : FolderLockOutcome::kHeld;
  }
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return FolderLockOutcome::kFailed;
  return FolderLockOutcome::kHeld;
}

}  // namespace

bool InstallFolderLock::Take(const std::wstring& installDir, bool forAllUsers, DWORD waitMs) {
  Release();
  outcome_ = FolderLockOutcome::kFailed;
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
      outcome_ = FolderLockOutcome::kTaken;
      break;
    }
    if (file) {
      // A link or folder of that name is nobody's lock, and no run may go past it either.
      error = ERROR_REPARSE_ATTRIBUTE_CONFLICT;
      break;
    }
    if (error == ERROR_ACCESS_DENIED) {
      outcome_ = ReadAccessDenied(path);
      if (outcome_ == FolderLockOutcome::kFolderNotWritable) {
        LogInfo(L"install folder '%s' may not be written by this run and holds no lock: nobody holds it, "
                L"this run takes none and changes nothing there",
                installDir.c_str());
        break;
      }
      if (outcome_ == FolderLockOutcome::kFailed) {
        error = ERROR_REPARSE_ATTRIBUTE_CONFLICT;
        break;
      }
    } else if (error != ERROR_SHARING_VIOLATION) {
      outcome_ = FolderLockOutcome::kFailed;
      break;
    }
    outcome_ = FolderLockOutcome::kHeld;
    if (GetTickCount64() >= deadline) break;
    if (!waited) LogInfo(L"install folder '%s' is locked by another run, waiting", installDir.c_str());
    waited = true;
    Sleep(kRetryMs);
  }
  LocalFree(descriptor);
  if (held()) return true;
  if (outcome_ == FolderLockOutcome::kFolderNotWritable) {
    SetLastError(error);
    return false;
  }
  LogError(L"install folder lock '%s' not taken, error=%d", path.c_str(), static_cast<int>(error));
  SetLastError(error);
  return false;
}

void InstallFolderLock::Release() {
  file_.reset();
  installDir_.clear();
}

}  // namespace ProjUtils
