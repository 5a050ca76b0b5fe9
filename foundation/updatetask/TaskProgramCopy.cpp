/*
 * Copies a program that is already held open into a newly made folder, and clears away such
 * folders once they are no longer in use. The copy goes from the held original through memory to a
 * file whose handle the caller's object takes over. Folder and copy are handed back through the
 * caller's objects, so their lifetime is the caller's to manage. The clean-up finds its candidates
 * by the same name prefix that is used to make them.
 */
#include "foundation/updatetask/TaskProgramCopy.h"

#include <windows.h>

#include <vector>

#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/ProcessUtils.h"

namespace ProjUtils {

std::wstring GetTaskProgramFolderPrefix(const std::wstring& installDirName) { return installDirName + L"Run"; }

bool CopyIntoAdminOnlyFolder(const Utils::CheckedProgram& original, const std::wstring& prefix,
                             Utils::AdminOnlyFolder* folder, Utils::CheckedProgram* copy) {
  std::string bytes;
  // Reading comes before the folder is made, so a failed read leaves no empty folder behind.
  if (!original.ReadAll(&bytes)) {
    const DWORD error = GetLastError();
    LogError(L"task program copy, reading %s failed, error=%d", original.finalPath().c_str(), static_cast<int>(error));
    SetLastError(error);
    return false;
  }
  if (!folder->Create(prefix)) {
    // The error is saved before logging and set again afterwards, because the logging may itself
    // change the thread's last error.
    const DWORD error = GetLastError();
    LogError(L"task program copy, no admin-only folder made, error=%d", static_cast<int>(error));
    SetLastError(error);
    return false;
  }
  const std::wstring path = folder->path() + Utils::GetFileName(original.finalPath(), true);
  if (!copy->Adopt(UniqueHandle(Utils::WriteAndHoldFile(path, bytes)))) {
    const DWORD error = GetLastError();
    LogError(L"task program copy, writing %s failed, error=%d", path.c_str(), static_cast<int>(error));
    SetLastError(error);
    return false;
  }
  LogInfo(L"task program copied to %s", copy->finalPath().c_str());
  return true;
}

void RemoveStaleTaskProgramFolders(const std::wstring& prefix) {
  const std::wstring parent = Utils::GetMachineTempDir();
  // An empty prefix would turn the search pattern into "-*" and match folders of other origin.
  if (parent.empty() || prefix.empty()) return;
  WIN32_FIND_DATAW found = {};
  const HANDLE search = FindFirstFileExW((parent + prefix + L"-*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchLimitToDirectories, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> folders;
  do {
    // The search's limit to directories is only a hint to the file system, so the attribute is
    // tested here as well. The wildcard is looser than the naming scheme, hence the separate test
    // of the name.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        Utils::IsFreshFolderName(found.cFileName, prefix))
      folders.push_back(parent + found.cFileName + L"\\");
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // Deleting starts after the search is closed, so the folder listing does not change while it is
  // being read.
  for (const std::wstring& folder : folders) {
    // A folder a user made under that name in the machine's temp folder is theirs to keep.
    if (!Utils::IsAdminOnlyFolder(folder)) continue;
    std::vector<CFoundProcess> running;
    if (Utils::FindProcessesUnderDir(folder, &running)) continue;
    LogInfo(L"remove task program folder %s", folder.c_str());
    Utils::DeleteDirRecursive(folder);
  }
}

}  // namespace ProjUtils
