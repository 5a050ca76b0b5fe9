#include "foundation/product/journal/JournalFollowRule.h"

#include <windows.h>

#include "foundation/logging/Logger.h"
#include "foundation/product/journal/JournalFormat.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/trust/AdminOnlyFolder.h"

namespace ProjUtils {
namespace {

UniqueHandle OpenNoLinks(const std::wstring& path, DWORD share) {
  return UniqueHandle(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool Refuse(const wchar_t* why) {
  LogError(L"install journal not followed: %s", why);
  return false;
}

}  // namespace

bool MayFollowJournal(const JournalScope& scope, InstallMode recordedKind, JournalFollow* follow) {
  // Read and write sharing only: the folder can be neither renamed nor removed while it is held.
  follow->heldFolder = OpenNoLinks(scope.installDir, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!follow->heldFolder) return Refuse(L"the install folder cannot be held");
  if (!Utils::IsElevated()) {
    if (recordedKind == kInstallModeMachine) return Refuse(L"an install for all users in a run without administrator rights");
    follow->kind = kInstallModeUser;
    return true;
  }
  if (recordedKind == kInstallModeUser) return Refuse(L"a per-user install in an elevated run");
  const std::wstring journal = JournalPath(scope.installDir);
  const std::wstring saved = JournalSavedDir(scope.installDir);
  const UniqueHandle journalFile = OpenNoLinks(journal, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  const bool savedThere = GetFileAttributesW(saved.c_str()) != INVALID_FILE_ATTRIBUTES;
  const UniqueHandle savedDir =
      savedThere ? OpenNoLinks(saved, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) : UniqueHandle();
  if (!Utils::IsAdminOnlyObject(follow->heldFolder.get(), scope.installDir) ||
      !Utils::IsAdminOnlyObject(journalFile.get(), journal) ||
      (savedThere && !Utils::IsAdminOnlyObject(savedDir.get(), saved)))
    return Refuse(L"the install folder is one that others can change");
  follow->kind = kInstallModeMachine;
  return true;
}

}  // namespace ProjUtils
