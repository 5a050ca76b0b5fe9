#include "foundation/product/journal/JournalFollowRule.h"

#include <windows.h>

#include "foundation/base/CallerRunPolicy.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/journal/JournalFormat.h"
#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/trust/TokenFolders.h"

namespace ProjUtils {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

UniqueHandle OpenNoLinks(const std::wstring& path, DWORD share) {
  return UniqueHandle(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool Refuse(const wchar_t* why) {
  LogError(L"install journal not followed: %s", why);
  return false;
}

// <path> is no link and nobody less privileged than this run's user may change it; else false
// with the reason.
bool IsOwnUserOnlyPath(const std::wstring& path, HANDLE held, std::wstring* why) {
  const UniqueHandle opened = held ? UniqueHandle() : OpenNoLinks(path, kShareAll);
  // The name's own attributes too: a handle opened on a Unix link under Wine is its target's.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      Utils::IsOwnUserOnlyObject(held ? held : opened.get(), path))
    return true;
  *why = L"'" + path + L"' is a link, or others than the user and the administrators can change it";
  return false;
}

// Every folder from the install folder's parent up to the user's profile folder (as the machine
// records it), each one checked where it lies, not where a link would lead.
bool AreParentsOwnUserOnly(const std::wstring& installDir, std::wstring* why) {
  const std::wstring profile = Utils::TokenProfileFolder();
  if (profile.empty()) {
    *why = L"the user's profile folder is not known";
    return false;
  }
  std::wstring folder = Utils::GetFullPath(installDir);
  for (;;) {
    const std::wstring parent = WithoutTrailingSlash(Utils::GetDirPath(folder));
    if (parent.empty() || parent.size() >= folder.size()) {
      *why = L"the install folder lies outside the user's profile folder '" + profile + L"'";
      return false;
    }
    if (!IsOwnUserOnlyPath(parent, nullptr, why)) return false;
    if (IsSameFolder(parent, profile)) return true;
    folder = parent;
  }
}

// An administrator's own install for the current user (UAC off, or the built-in Administrator:
// every run of that user is elevated). Followed only where nobody less privileged than this
// run's user could have written the folder, the folders above it up to the profile, the journal
// or its saved copies; a run elevated for another process follows none, whatever they say.
bool MayFollowOwnUserJournal(const JournalScope& scope, const JournalFollow& follow) {
  if (Utils::IsElevatedForCallerRun()) return Refuse(L"a per-user install in a run elevated for another process");
  std::wstring why;
  if (!IsOwnUserOnlyPath(scope.installDir, follow.heldFolder.get(), &why) ||
      !AreParentsOwnUserOnly(scope.installDir, &why) || !IsOwnUserOnlyPath(JournalPath(scope.installDir), nullptr, &why))
    return Refuse(why.c_str());
  const std::wstring saved = JournalSavedDir(scope.installDir);
  if (GetFileAttributesW(saved.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  if (!IsOwnUserOnlyPath(saved, nullptr, &why)) return Refuse(why.c_str());
  WIN32_FIND_DATAW found = {};
  UniqueFindHandle find(FindFirstFileW(Utils::PathJoin(saved, L"*").c_str(), &found));
  if (!find) return Refuse(L"the saved copies cannot be listed");
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (!IsOwnUserOnlyPath(Utils::PathJoin(saved, name), nullptr, &why)) return Refuse(why.c_str());
  } while (FindNextFileW(find.get(), &found));
  return true;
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
  if (recordedKind == kInstallModeUser) {
    if (!MayFollowOwnUserJournal(scope, *follow)) return false;
    follow->kind = kInstallModeUser;
    return true;
  }
  const std::wstring journal = JournalPath(scope.installDir);
  const std::wstring saved = JournalSavedDir(scope.installDir);
  const UniqueHandle journalFile = OpenNoLinks(journal, kShareAll);
  const bool savedThere = GetFileAttributesW(saved.c_str()) != INVALID_FILE_ATTRIBUTES;
  const UniqueHandle savedDir = savedThere ? OpenNoLinks(saved, kShareAll) : UniqueHandle();
  if (!Utils::IsAdminOnlyObject(follow->heldFolder.get(), scope.installDir) ||
      !Utils::IsAdminOnlyObject(journalFile.get(), journal) ||
      (savedThere && !Utils::IsAdminOnlyObject(savedDir.get(), saved)))
    return Refuse(L"the install folder is one that others can change");
  follow->kind = kInstallModeMachine;
  return true;
}

}  // namespace ProjUtils
