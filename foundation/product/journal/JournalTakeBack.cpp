/*
 * Undoes recorded install steps one at a time and carries out what is left to do after a
 * successful run. An entry either names a saved copy, which is loaded, checked, placed and then
 * restored, or a step, which is undone by moving or deleting a file or folder below the install
 * folder. A step first looks whether there is anything left to undo and reports success when there
 * is not, so a take-back that was cut short can be run again.
 */
#include "foundation/product/journal/JournalTakeBack.h"

#include <windows.h>

#include <cwchar>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/LinkRouterShare.h"
#include "foundation/product/journal/JournalLimits.h"
#include "foundation/product/journal/JournalLinkRouter.h"
#include "foundation/product/journal/SavedEntriesCodec.h"
#include "foundation/product/journal/SavedEntryRoles.h"
#include "foundation/product/journal/UserCaches.h"
#include "foundation/product/journal/UserDataReset.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/text/StringUtils.h"

namespace ProjUtils {
namespace {

// A file that cannot be written in place is usually a running program: Windows lets it be
// renamed, so it moves out of the way under a name the next start removes.
bool RestoreFileMovingARunningOne(const SavedFile& file) {
  if (RestoreFile(file)) return true;
  // Moving aside helps only where a file has to be written over one that is there; a failed delete
  // or a missing target stays a failure.
  if (!file.existed || !Utils::FileExists(file.path)) return false;
  // Process id and tick count keep the names of several moves apart; the .replaced- part is what
  // RemoveJournalLeftovers looks for.
  const std::wstring aside = file.path + L".replaced-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(GetTickCount64());
  if (!MoveFileExW(file.path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
  LogInfo(L"install journal, '%s' was in use, moved to '%s'", file.path.c_str(), aside.c_str());
  return RestoreFile(file);
}

bool RestoreSaved(const SavedInstallEntries& saved, const std::wstring& versionDir) {
  // Works on a copy, since TakeBackLinkRouter erases entries from what it is given. The router has
  // to go first, as the general restore would treat its key and folder as the product's alone. The
  // files then go through the moving variant and are cleared, so RestoreInstallEntries does not
  // repeat them.
  SavedInstallEntries rest = saved;
  bool ok = TakeBackLinkRouter(&rest, Utils::PathJoin(versionDir, kLinkRouterFileName));
  for (const auto& file : rest.files) ok = RestoreFileMovingARunningOne(file) && ok;
  rest.files.clear();
  return RestoreInstallEntries(rest) && ok;
}

// A folder itself, not a link to one.
bool IsPlainFolder(const std::wstring& path) {
  const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

void RemoveJournalLeftovers(const std::wstring& installDir) {
  WIN32_FIND_DATAW found = {};
  UniqueFindHandle find(FindFirstFileW(Utils::PathJoin(installDir, L"*").c_str(), &found));
  if (!find) return;
  const std::wstring iniTemp = std::wstring(kVersionIniName) + L".tmp-";
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring name = found.cFileName;
    if (name.rfind(iniTemp, 0) == 0) {
      // Only the temporary of a writer that has ended.
      const DWORD pid = static_cast<DWORD>(wcstoul(name.c_str() + iniTemp.size(), nullptr, 10));
      if (HANDLE writer = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
        // Opening it proves nothing yet, as an ended process can still be opened while someone
        // holds a handle to it; a wait of 0 ms times out while it runs.
        const bool running = WaitForSingleObject(writer, 0) == WAIT_TIMEOUT;
        CloseHandle(writer);
        if (running) continue;
      }
    } else if (name.find(L".replaced-") == std::wstring::npos &&
               !Utils::EqualsNoCase(name, Utils::GetFileName(JournalEndingPath(installDir), true))) {
      // Neither set aside by a take-back nor the file JournalEndingPath names: it stays.
      continue;
    }
    const std::wstring path = Utils::PathJoin(installDir, name);
    // A file that refuses the delete, such as a program still running, stays for a later call.
    if (DeleteFileW(path.c_str())) LogInfo(L"install journal, removed leftover '%s'", path.c_str());
  } while (FindNextFileW(find.get(), &found));
}

SavedCopy LoadSavedCopy(const JournalEntry& entry, const JournalScope& scope, InstallMode mode,
                        SavedInstallEntries* placed) {
  std::string bytes;
  SavedInstallEntries saved;
  const std::wstring path = JournalSavedPath(scope.installDir, entry.savedId);
  // The digest is checked before decoding, so bytes other than those the entry recorded are not
  // interpreted; a failed read counts as damaged too.
  const SavedCopyForm form =
      Utils::ReadFileBytesAtMost(path, kSavedCopyMaxBytes, &bytes) && JournalDigest(bytes) == entry.savedDigest
          ? DecodeSavedEntries(bytes, &saved)
          : SavedCopyForm::kDamaged;
  if (form == SavedCopyForm::kOther) {
    LogError(L"install journal not ours, saved copy %d is of another form", entry.savedId);
    return SavedCopy::kNotOurs;
  }
  if (form != SavedCopyForm::kWhole) {
    LogError(L"install journal, saved copy %d of '%s' is missing or damaged", entry.savedId,
             Utils::Utf8ToWide(entry.what).c_str());
    return SavedCopy::kUnusable;
  }
  switch (ToSavedPlaces(&saved, scope, mode)) {
    case SavedRoles::kPlaced:
      *placed = std::move(saved);
      return SavedCopy::kPlaced;
    case SavedRoles::kUnknown:
      return SavedCopy::kNotOurs;
    case SavedRoles::kRefused:
      break;
  }
  return SavedCopy::kUnusable;
}

bool TakeBackJournalEntry(const JournalEntry& entry, const JournalScope& scope, InstallMode mode) {
  const std::wstring versionDir = Utils::PathJoin(scope.installDir, scope.versionDirName);
  if (entry.kind == JournalEntry::Kind::kSaved) {
    SavedInstallEntries saved;
    if (LoadSavedCopy(entry, scope, mode, &saved) != SavedCopy::kPlaced) return false;
    LogInfo(L"Install failed, undo%s", Utils::Utf8ToWide(entry.what).c_str());
    return RestoreSaved(saved, versionDir);
  }
  switch (entry.step) {
    case JournalStep::kVersionIniAside: {
      const std::wstring ini = Utils::PathJoin(scope.installDir, kVersionIniName);
      const std::wstring aside = ini + kVersionIniAsideSuffix;
      // Nothing set aside: the move was not made or is already undone.
      if (!Utils::FileExists(aside)) return true;
      LogInfo(L"Install failed, undo version file set aside");
      // One rename puts the old file over the new one, without a separate delete before it.
      return MoveFileExW(aside.c_str(), ini.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    }
    case JournalStep::kStaging: {
      const std::wstring staging = versionDir + kStagingSuffix;
      if (!Utils::IsDirectory(staging)) return true;
      LogInfo(L"Install failed, undo staging folder '%s'", staging.c_str());
      // Gone counts as success even when the delete reports a failure.
      return Utils::DeleteDirRecursive(staging) || !Utils::IsDirectory(staging);
    }
    case JournalStep::kNewVersion:
      if (!Utils::IsDirectory(versionDir)) return true;
      LogWarn(L"delete target directory '%s'", versionDir.c_str());
      return Utils::DeleteDirRecursive(versionDir) || !Utils::IsDirectory(versionDir);
    case JournalStep::kOldVersionAside: {
      const std::wstring backupDir = versionDir + kSetAsideSuffix;
      if (!Utils::IsDirectory(backupDir)) return true;  // the move never happened, or is back
      LogInfo(L"Install failed, undo move %s back", backupDir.c_str());
      // The old folder needs a free name to move back to, so a new version standing there goes
      // first. The result of that delete is not looked at: if something stays, the move decides.
      if (Utils::IsDirectory(versionDir)) {
        LogWarn(L"delete target directory '%s'", versionDir.c_str());
        Utils::DeleteDirRecursive(versionDir);
      }
      if (Utils::MoveFileWithRetry(backupDir, versionDir)) return true;
      LogError(L"Install failed, restore old version failed, error=%d", static_cast<int>(GetLastError()));
      return false;
    }
  }
  return false;
}

void RunJournalEndSteps(const std::vector<JournalEndStep>& steps, const JournalScope& scope) {
  const std::wstring backupDir = Utils::PathJoin(scope.installDir, scope.versionDirName) + kSetAsideSuffix;
  // Steps run in the recorded order, and a failure in one does not stop the next.
  for (JournalEndStep step : steps) {
    if (step == JournalEndStep::kDeleteOldVersion && Utils::IsDirectory(backupDir)) {
      LogInfo(L"InstallUtils::Install delete target directory '%s'", backupDir.c_str());
      Utils::DeleteDirRecursive(backupDir);
    }
    if (step == JournalEndStep::kDeleteUpdateFiles) {
      // RemoveDirectoryW takes an empty folder alone, so one with files in it is kept and logged.
      const std::wstring updateDir = Utils::PathJoin(scope.installDir, L"update");
      const std::wstring updateExe = Utils::PathJoin(scope.installDir, L"update.exe");
      // No install of ours writes into "update": what is left in it is someone else's.
      if (Utils::IsDirectory(updateDir) && !RemoveDirectoryW(updateDir.c_str()))
        LogWarn(L"keep '%s', error=%d", updateDir.c_str(), static_cast<int>(GetLastError()));
      if (Utils::FileExists(updateExe) && !DeleteFileW(updateExe.c_str()))
        LogWarn(L"delete '%s' failed, error=%d", updateExe.c_str(), static_cast<int>(GetLastError()));
    }
    if (step != JournalEndStep::kClearUserCaches && step != JournalEndStep::kClearUserData) continue;
    // The data folder is the user's own: an elevated run deletes nothing below it, where the
    // user's links could lead anywhere.
    if (Utils::IsElevated()) {
      LogWarn(L"install journal, the user data folder is left alone in a run with administrator rights");
      continue;
    }
    // An empty path, a missing folder or a link is passed over, so a link in the folder's place
    // does not lead the clearing elsewhere.
    if (!IsPlainFolder(scope.dataDir)) continue;
    if (step == JournalEndStep::kClearUserCaches) ClearUserCaches(scope.dataDir);
    if (step == JournalEndStep::kClearUserData) {
      LogInfo(L"InstallUtils::Install clear user data dir: %s", scope.dataDir.c_str());
      ClearUserData(scope.dataDir);
    }
  }
}

}  // namespace ProjUtils
