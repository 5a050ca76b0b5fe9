#include "installer/package/SevenZipPackage.h"

#include <windows.h>

#include "foundation/archive/ArchiveErrorCode.h"
#include "foundation/archive/SevenZipExtract.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/files/ResourceUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/system/ProcessUtils.h"
#include "resources/ResourceIds.h"

namespace InstallUtils {
namespace {

// The library's module is the file we hold: loaded from it, not from whatever its name led to
// at the moment of the load.
bool IsHeldModule(HMODULE module, HANDLE held) {
  wchar_t path[MAX_PATH * 4] = {};
  const DWORD length = GetModuleFileNameW(module, path, ARRAYSIZE(path));
  return length > 0 && length < ARRAYSIZE(path) && Utils::IsSameFile(held, path);
}

}  // namespace

bool Extract7z(Utils::ArchiveJob& job, const std::wstring& libraryFolder, const std::wstring& destination,
               const ProgressCallback& callback, int from, int to) {
  job.errorCode.clear();
  // An administrator's run loads the library only from a folder that administrators alone can
  // change; a user's own run from a fresh folder below <libraryFolder>.
  Utils::AdminOnlyFolder adminFolder;
  std::wstring folder;
  if (Utils::IsAdmin()) {
    if (adminFolder.Create(L"orvik7z")) folder = adminFolder.path();
  } else {
    job.libraryFolder = Utils::CreateFreshFolder(libraryFolder, L"orvik7z", nullptr);
    folder = job.libraryFolder;
  }
  const std::wstring libraryPath = Utils::PathJoin(folder.empty() ? libraryFolder : folder, L"7z_dll.dll");
  // The library is held without write or delete sharing from its check (read back equal to our
  // resource) until it is unloaded, so the code loaded is ours.
  std::string bytes;
  UniqueHandle held;
  if (!folder.empty() && Utils::LoadBinResource(ORVIK_RES_7Z_LIBRARY, bytes, false) > 0)
    held.reset(Utils::WriteAndHoldFile(libraryPath, bytes));
  if (!held) {
    const DWORD error = GetLastError();
    LogError(L"release 7z_dll.dll to '%s' failed, error=%d", libraryPath.c_str(),
             static_cast<int>(error));
    job.errorCode = Utils::ArchiveErrorCodeText("7z_release_library_failed", error);
    return false;
  }
  job.libraryPath = libraryPath;
  // Loaded here first and kept loaded through the extraction, which then finds this module.
  UniqueModule library(LoadLibraryExW(libraryPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!library || !IsHeldModule(library.get(), held.get())) {
    const DWORD error = library ? ERROR_FILE_INVALID : GetLastError();
    LogError(L"load 7z_dll.dll from '%s' failed, or it is not the file written, error=%d", libraryPath.c_str(),
             static_cast<int>(error));
    job.errorCode = Utils::ArchiveErrorCodeText("7z_load_library_failed", error);
    return false;
  }
  const bool ok = Utils::Extract7zArchive(libraryPath, job.archivePath, destination, callback, from, to,
                                          &job.errorCode);
  library.reset();
  return ok;
}

}  // namespace InstallUtils
