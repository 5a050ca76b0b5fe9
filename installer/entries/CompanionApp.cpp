/*
 * Replaces the data folder's Doctor directory by moving the old one aside, unpacking the zip, then
 * either deleting the backup or moving it back. The zip and link checks come first, so a run they
 * stop changes nothing on disk. The caller gets no result: failures show only in the log.
 */
#include "installer/entries/CompanionApp.h"

#include <windows.h>

#include "foundation/archive/ArchiveUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/KnownFolderUtils.h"

namespace InstallUtils {

void UnzipDoctorAppInto(const std::wstring& versionDir, const std::wstring& dataFolder) {
  const std::wstring zip = Utils::PathJoin(versionDir, L"Doctor.zip");
  const DWORD zipAttributes = GetFileAttributesW(zip.c_str());
  if (zipAttributes == INVALID_FILE_ATTRIBUTES || (zipAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    LogError(L"InstallUtils::UnzipDoctorApp not found Doctor.zip");
    return;
  }
  // The data folder is the user's: an elevated run writes nothing into it through a link.
  if (!Utils::IsFolderReachedWithoutLinks(dataFolder)) {
    LogError(L"InstallUtils::UnzipDoctorApp data folder '%s' is reached through a link, skip", dataFolder.c_str());
    return;
  }
  const std::wstring doctor = Utils::PathJoin(dataFolder, L"Doctor");
  const std::wstring backup = Utils::PathJoin(dataFolder, L"Doctor.bak");
  // Without a Doctor directory, a Doctor.bak left from before is not touched here; it is then the
  // copy restored if unpacking fails.
  if (Utils::IsDirectory(doctor)) {
    LogInfo(L"InstallUtils::UnzipDoctorApp backup existing Doctor directory to %s", backup.c_str());
    // MoveFileW does not replace an existing directory, so an old backup has to go first.
    if (Utils::IsDirectory(backup)) {
      LogInfo(L"InstallUtils::UnzipDoctorApp delete existing backup directory %s", backup.c_str());
      Utils::DeleteDirRecursive(backup);
    }
    if (!MoveFileW(doctor.c_str(), backup.c_str())) {
      LogError(L"Backup Doctor directory failed, error=%d", static_cast<int>(GetLastError()));
      // Stopping here keeps the new files from being unpacked over the copy that could not be
      // moved.
      return;
    }
  }
  LogInfo(L"InstallUtils::UnzipDoctorApp extracting %s to %s", zip.c_str(), doctor.c_str());
  if (Utils::UnzipFile(zip, doctor, nullptr, 94, 94)) {
    LogInfo(L"InstallUtils::UnzipDoctorApp Doctor.zip extracted successfully");
    if (Utils::IsDirectory(backup)) {
      LogInfo(L"InstallUtils::UnzipDoctorApp delete backup directory %s", backup.c_str());
      Utils::DeleteDirRecursive(backup);
    }
    return;
  }
  LogError(L"InstallUtils::UnzipDoctorApp Doctor.zip extraction failed");
  // A partly unpacked directory must be removed before the restore, or the move back would find
  // its target name taken. If that move fails, the old copy remains as Doctor.bak.
  if (Utils::IsDirectory(doctor)) Utils::DeleteDirRecursive(doctor);
  if (Utils::IsDirectory(backup)) {
    LogInfo(L"InstallUtils::UnzipDoctorApp restore Doctor directory from backup %s", backup.c_str());
    if (!MoveFileW(backup.c_str(), doctor.c_str()))
      LogError(L"Restore Doctor directory failed, error=%ld", static_cast<long>(GetLastError()));
  }
}

}  // namespace InstallUtils
