/*
 * Unpacks a package into a folder and writes the launcher and uninstaller beside it. Install first
 * writes the carried archive to a temporary place and holds it open while Dispatch picks the
 * extractor, then deletes it; InstallPackage hands the caller's file straight to Dispatch. Both
 * turn a failed extraction into one result code and pass the extractor's own text out through
 * errorCode. ReleaseEmbeddedPrograms stands apart from them and reports through the log alone.
 */
#include "installer/package/PackageInstall.h"

#include <windows.h>

#include "foundation/archive/ArchiveJob.h"
#include "foundation/archive/ArchiveUtils.h"
#include "foundation/archive/LogCallback.h"
#include "foundation/archive/TarZstExtract.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/files/ResourceUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/ConfigInfo.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/InstallStage.h"
#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ProcessUtils.h"
#include "installer/package/SevenZipPackage.h"
#include "resources/ResourceIds.h"

namespace InstallUtils {
namespace {

// The ZIP extraction's failures reach the task runner as they are: they must be the install codes.
static_assert(static_cast<int>(Utils::kArchiveUnpackFailed) == static_cast<int>(kUnzipPackageFailed));

// Free space in megabytes below which a run without administrator rights puts the package in the
// destination instead of the temporary folder.
constexpr double kMinTempFreeMb = 500.0;
const wchar_t kPackageFileName[] = L"orvik.zip";
const wchar_t kFallbackFolderName[] = L"OrvikInstTemp";

int LastError() { return static_cast<int>(GetLastError()); }

// The format is tested on the file, not on its name, because Install writes the carried package as
// orvik.zip whatever it contains. ZIP takes what the other two tests do not claim. Only the 7z
// branch uses <libraryFolder>.
bool Dispatch(Utils::ArchiveJob& job, const std::wstring& libraryFolder, const std::wstring& destination,
              const ProgressCallback& callback, int from, int to) {
  if (Utils::IsZstdFile(job.archivePath))
    return Utils::ExtractTarZst(job, destination, callback, from, to);
  if (Utils::Is7zFile(job.archivePath))
    return Extract7z(job, libraryFolder, destination, callback, from, to);
  return Utils::UnzipFile(job.archivePath, destination, callback, from, to, &job.errorCode);
}

// The carried package written from the mapped resource as a new file and held: read-only
// sharing and no delete sharing, so the extractors' reads meet exactly these bytes until the
// hold ends. Invalid handle on failure, with the error set.
UniqueHandle ReleasePackage(const std::wstring& path) {
  // Resource memory belongs to the loaded module: the pointer stays valid while the module is
  // loaded and nothing here has to free it.
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(ORVIK_RES_PACKAGE_ZIP), L"ZIP");
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = found ? SizeofResource(nullptr, found) : 0;
  if (!data || size == 0) {
    // An empty resource can fail without a system error; setting one gives the callers' log lines
    // a cause to show.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return {};
  }
  DeleteFileW(path.c_str());  // a file left by an earlier run; a link or a held file stays and fails
  return UniqueHandle(Utils::WriteAndHoldFile(path, data, size));
}

}  // namespace

int Install(const std::wstring& destination, const ProgressCallback& callback, int from, int to,
            std::string* errorCode) {
  // Cleared first, so a return before the extraction does not leave text from an earlier call.
  if (errorCode) errorCode->clear();
  // The extractors get a callable even when the caller passed none.
  const ProgressCallback report = callback ? callback : ProgressCallback(Utils::_LogCallback(L"UnzipFiles"));
  // An administrator's run keeps the package where only administrators can change it: a
  // same-user program could otherwise swap it under the extractor for an archive of its own.
  Utils::AdminOnlyFolder adminFolder;
  const bool admin = Utils::IsAdmin();
  // No fallback here: the other folders are ones the user's own programs can write to, which would
  // undo the protection, so the run ends.
  if (admin && !adminFolder.Create(L"orvikpkg")) {
    LogError(L"InstallUtils::Install failed, create admin-only folder failed, error=%d", LastError());
    return kInstallNoFallbackFolder;
  }
  std::wstring tempFolder = admin ? adminFolder.path() : Utils::GetTempPath(L"");
  double freeMb = 0;
  // A failed query keeps the temporary folder. With 499.9 MB free the package goes to the
  // destination; with exactly 500 it stays. An administrator's run skips the test, as its folder
  // is fixed.
  if (!admin && Utils::GetDiskFreeMB(tempFolder, freeMb) && freeMb < kMinTempFreeMb) {
    tempFolder = destination;
    LogInfo(L"change temp to %s", destination.c_str());
    // The package is written there before the extractor would make the folder.
    Utils::EnsureDirectory(destination, false);
  }
  std::wstring packageFile = Utils::PathJoin(tempFolder, kPackageFileName);
  std::wstring fallbackFolder;
  UniqueHandle held = ReleasePackage(packageFile);
  // For the same reason as above, an administrator's run does not go on to the folder under the
  // user's application data.
  if (!held && admin) {
    LogError(L"InstallUtils::Install failed, release orvik.zip to '%s' failed, error=%d", tempFolder.c_str(),
             LastError());
    return kInstallReleaseFailed;
  }
  // Reached when the first folder cannot be written, or when a file of the same name there could
  // not be replaced. The second try uses the same file name in a folder of its own.
  if (!held) {
    LogInfo(L"InstallUtils::Install release zip to '%s' failed, fallback to 'appdata/OrvikInstTemp'",
            tempFolder.c_str());
    fallbackFolder = Utils::GetLocalAppDataDir(kFallbackFolderName, true);
    if (fallbackFolder.empty()) {
      LogError(L"InstallUtils::Install failed, create fallback dir 'appdata/OrvikInstTemp' failed, error=%d",
               LastError());
      return kInstallNoFallbackFolder;
    }
    packageFile = Utils::PathJoin(fallbackFolder, kPackageFileName);
    held = ReleasePackage(packageFile);
    if (!held) {
      LogError(L"InstallUtils::Install failed, release orvik.zip to '%s' failed, error=%d",
               fallbackFolder.c_str(), LastError());
      return kInstallReleaseFailed;
    }
  }
  LogInfo(L"InstallUtils::Install unzip '%s' to '%s'", packageFile.c_str(), destination.c_str());
  // Created only now, because packageFile may have changed to the fallback path.
  Utils::ArchiveJob job(packageFile);
  // <held> stays open across this call, so the bytes the extractor reads are those just written.
  // The library folder is the one that received the package.
  const bool ok =
      Dispatch(job, fallbackFolder.empty() ? tempFolder : fallbackFolder, destination, report, from, to);
  if (!ok) {
    LogError(L"InstallUtils::Install failed, unzip orvik.zip to '%s' failed, error=%d",
             destination.c_str(), LastError());
    // May be empty, as not every extractor has a code to give; the return value alone tells
    // success from failure.
    if (errorCode) *errorCode = job.errorCode;
  }
  // The hold does not share deletion, so DeleteFileW would fail before this reset.
  held.reset();
  DeleteFileW(packageFile.c_str());
  if (!fallbackFolder.empty()) RemoveDirectoryW(fallbackFolder.c_str());
  job.RemoveLibrary();
  return ok ? kInstallOk : kInstallExtractFailed;
}

int InstallEmbedded(const std::wstring& destination, const ProgressCallback& callback, int from,
                    int to, std::string* errorCode) {
  const int result = Install(destination, callback, from, to, errorCode);
  if (result != kInstallOk)
    LogError(L"Install failed, release and unzip to '%s' failed, error=%d", destination.c_str(),
             LastError());
  return result;
}

int InstallPackage(const std::wstring& packagePath, const std::wstring& destination,
                   const ProgressCallback& callback, int from, int to, std::string* errorCode) {
  Utils::ArchiveJob job(packagePath);
  // Matters for a 7z package only; Dispatch does not hand it to the other extractors.
  const std::wstring tempFolder = Utils::GetTempPath(L"");
  const bool ok = Dispatch(job, tempFolder, destination, callback, from, to);
  if (!ok) {
    LogError(L"Unzip failed, zip_path: %s, error=%d", packagePath.c_str(), LastError());
    // Written on failure only: after a success the caller's string keeps what it held before.
    if (errorCode) *errorCode = job.errorCode;
  }
  job.RemoveLibrary();
  // Whichever extractor failed, the result is the same code; the package itself is left for the
  // caller to remove.
  return ok ? kInstallOk : kInstallExtractFailed;
}

void ReleaseEmbeddedPrograms(const std::wstring& destination, const ConfigInfo& config) {
  const std::wstring folder = Utils::PathJoin(destination, L"launch");
  // CreateDirectoryW makes the last level only, so the destination must exist by now. A "launch"
  // folder from an earlier run is used as it is.
  if (!Utils::IsDirectory(folder) && !CreateDirectoryW(folder.c_str(), nullptr)) {
    LogError(L"create launch dir %s failed, error=%d", folder.c_str(), LastError());
    return;
  }
  const std::wstring uninstaller = Utils::PathJoin(folder, ProjUtils::kUninstallerFileName);
  // A failure here is logged and the launcher is still tried, so one program can be present
  // without the other; the caller gets no result to tell.
  if (Utils::ReleaseResourceToFile(ORVIK_RES_UNINSTALLER, L"BIN", uninstaller) != 0) {
    LogError(L"release res uninst to %s failed, error=%d", uninstaller.c_str(), LastError());
  } else {
    LogInfo(L"release res uninst to %s", uninstaller.c_str());
  }
  // An empty exeFileName in the configuration falls back to kPackageMainExeName, so the launcher
  // has a file name either way.
  const std::wstring launcher = Utils::PathJoin(
      folder, config.exeFileName.empty() ? ProjUtils::kPackageMainExeName : config.exeFileName);
  if (Utils::ReleaseResourceToFile(ORVIK_RES_LAUNCHER, L"BIN", launcher) != 0) {
    LogError(L"release res launch to %s failed, error=%d", launcher.c_str(), LastError());
  } else {
    LogInfo(L"release res launch to %s", launcher.c_str());
  }
}

}  // namespace InstallUtils
