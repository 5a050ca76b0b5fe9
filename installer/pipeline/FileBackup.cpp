/*
 * Replaces one file by copying over it, after saving the old content in a backup folder under the
 * target's file name. When that copy fails, every file in the backup folder is moved back, so
 * earlier replacements that used the same folder are undone too. Because only the file name is
 * kept, targets that share a backup folder must lie in one folder.
 */
#include "installer/pipeline/FileBackup.h"

#include <windows.h>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"

namespace InstallUtils {
namespace {

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int LastError() { return static_cast<int>(GetLastError()); }

}  // namespace

bool ReplaceFileWithBackup(const std::wstring& source, const std::wstring& target,
                           const std::wstring& backupFolder) {
  if (!IsFile(source)) {
    LogError(L"ReplaceFileWithBackup source not found '%s'", source.c_str());
    return false;
  }
  if (!Utils::EnsureDirectory(backupFolder, true)) {
    LogWarn(L"Ensure backup dir '%s' failed, error=%d", backupFolder.c_str(), LastError());
    return false;
  }
  const std::wstring backup = Utils::PathJoin(backupFolder, Utils::GetFileName(target, true));
  // A target that does not exist yet has nothing to save; one that exists is overwritten only
  // after its backup copy succeeded.
  if (IsFile(target)) {
    LogInfo(L"Backup existing '%s' -> '%s'", target.c_str(), backup.c_str());
    if (!CopyFileW(target.c_str(), backup.c_str(), FALSE)) {
      LogWarn(L"Backup copy failed '%s' -> '%s', error=%d", target.c_str(), backup.c_str(), LastError());
      return false;
    }
  }
  LogInfo(L"Replace file '%s' -> '%s'", source.c_str(), target.c_str());
  if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) {
    LogError(L"CopyFile failed '%s' -> '%s', error=%d", source.c_str(), target.c_str(), LastError());
    RestoreBackupFiles(Utils::GetDirPath(target), backupFolder);
    return false;
  }
  return true;
}

void RestoreBackupFiles(const std::wstring& targetFolder, const std::wstring& backupFolder) {
  WIN32_FIND_DATAW found = {};
  UniqueFindHandle find(FindFirstFileW(Utils::PathJoin(backupFolder, L"*").c_str(), &found));
  // No handle, as when the folder is missing, means there is nothing to put back.
  if (!find) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;  // ".", ".." and folders
    const std::wstring from = Utils::PathJoin(backupFolder, found.cFileName);
    const std::wstring to = Utils::PathJoin(targetFolder, found.cFileName);
    LogInfo(L"Restoring backup file '%s' -> '%s'", from.c_str(), to.c_str());
    // A move empties the backup folder as it goes. Without MOVEFILE_COPY_ALLOWED it works only
    // within one volume. A file that fails is logged and the rest still go back.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      LogWarn(L"Failed to restore file '%s' -> '%s', error=%d", from.c_str(), to.c_str(), LastError());
  } while (FindNextFileW(find.get(), &found));
}

}  // namespace InstallUtils
