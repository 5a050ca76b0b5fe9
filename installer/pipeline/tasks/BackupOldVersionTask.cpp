// Task 4: the old install's uninstaller runs quietly. It runs with the version file set aside,
// which gates every file and folder step of it (in any of its versions): it removes the old
// install's registrations and shell entries and leaves the files alone. The entries it removes
// are put back at once from copies, so the old install stays whole, and starts, until the new
// version replaces it entry by entry. Every change is in the install journal first, so that an
// installer ended meanwhile is taken back by the next start. The old version folder itself is
// set aside as "<version folder>.todelete" only when the new one is unpacked whole (task 5).
#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/InstallStage.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/VersionDirs.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/product/journal/SavedEntries.h"
#include "foundation/product/journal/UpdatingLock.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/switches/UninstallerSwitches.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/system/OwnedProcess.h"
#include "foundation/trust/SignatureUtils.h"
#include "installer/pipeline/StopPoints.h"
#include "installer/pipeline/tasks/InstallTaskList.h"

namespace InstallUtils {

namespace {
constexpr DWORD kWaitPassMs = 3000;
constexpr int kMaxWaitPasses = 10;
constexpr size_t kCmdLineChars = 10240;

struct UninstallerMonitor {
  UniqueHandle process;
  UniqueHandle child;  // its "-copied" copy, once found
  DWORD processId = 0;
  // Every process the old uninstaller starts (its copy, the application it starts to unregister
  // itself) ends when this closes, and so with the installer: it never goes on removing after
  // the installer is gone.
  UniqueHandle job;
};

bool CreateAndMonitor(UninstallerMonitor& monitor, const std::wstring& path) {
  // The journal in the folder is this run's, live: the old uninstaller must leave it alone.
  std::wstring commandLine = L"\"" + path + L"\" " + CommonSwitches::SwitchArg(CommonSwitches::kQuiet) + L" " +
                             CommonSwitches::SwitchArg(UninstallerSwitches::kKeepInstallJournal);
  if (commandLine.size() >= kCmdLineChars) commandLine.resize(kCmdLineChars - 1);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created = {};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &created)) {
    LogError(L"CreateProcessW failed:  %d", static_cast<int>(GetLastError()));
    return false;
  }
  Utils::JobProcess started;
  DWORD error = 0;
  if (!Utils::RunInKillOnCloseJob(created, 0, &started, &error)) {
    LogError(L"old uninstaller not run, its job was refused, error=%d", static_cast<int>(error));
    return false;
  }
  monitor.job = std::move(started.job);
  monitor.process = std::move(started.started.process);
  monitor.processId = started.started.id;
  LogInfo(L"CreateAndMonitor pid:  %d", static_cast<int>(monitor.processId));
  return true;
}

void FindCopiedChild(UninstallerMonitor& monitor) {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID != monitor.processId) continue;
    if (std::wstring(entry.szExeFile).find(ProjUtils::kUninstallerCopySuffix) == std::wstring::npos) continue;
    // Ended with the uninstaller when it hangs: the handle must allow that.
    monitor.child.reset(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
    return;
  }
}

// One pass of at most 3 s; true only when everything ended and the copy had been found.
bool WaitForExit(UninstallerMonitor& monitor) {
  if (!monitor.child) FindCopiedChild(monitor);
  std::vector<HANDLE> handles{monitor.process.get()};
  if (monitor.child) handles.push_back(monitor.child.get());
  const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, kWaitPassMs);
  if (r == WAIT_TIMEOUT) {
    LogInfo(L"WaitForExit timeout");
    return false;
  }
  if (r == WAIT_FAILED) {
    LogError(L"WaitForExit failed:  %d", static_cast<int>(GetLastError()));
    return false;
  }
  LogInfo(L"WaitForExit done");
  return static_cast<bool>(monitor.child);
}

// The installer's own signature, checked once before an old uninstaller may run.
struct OwnSignature {
  bool carriesNone = false;          // the installer carries no signature at all
  int32_t status = 0;                // else its machine-trust status (0: verified)
  Utils::SignerCertificate signer;   // and its signer
};

OwnSignature CheckOwnSignature() {
  const std::wstring self = Utils::GetModulePath();
  OwnSignature own;
  own.carriesNone = Utils::CarriesNoSignature(self);
  if (!own.carriesNone) own.status = Utils::VerifyFileSignatureMachineTrust(self, nullptr, &own.signer);
  return own;
}

// A signed installer runs, possibly for a caller with fewer rights, only an uninstaller signed
// by its own publisher, known by its certificate under the machine's own roots (a name, or a
// root a same-user program added, decides nothing), read through the handle held until it
// starts, so the file checked is the file that runs. Only a development build that carries no
// signature at all has no publisher to compare with and runs it as it is.
bool MayRunUninstaller(const std::wstring& path, const OwnSignature& own, UniqueHandle& lock) {
  if (own.carriesNone) return true;
  lock.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!lock) return false;
  Utils::SignerCertificate signer;
  const int32_t status = Utils::VerifyFileSignatureMachineTrust(path, lock.get(), &signer);
  if (own.status == 0 && status == 0 && Utils::IsSamePublisher(own.signer, signer)) return true;
  LogError(L"old uninstaller not run, signature status=%d, signer '%s', expected '%s'", static_cast<int>(status),
           signer.name.c_str(), own.signer.name.c_str());
  return false;
}

void RunOldUninstaller(const std::wstring& path, const OwnSignature& own, const ProgressCallback& progress,
                       int from) {
  UniqueHandle lock;
  if (!MayRunUninstaller(path, own, lock)) return;
  UninstallerMonitor monitor;
  const bool started = CreateAndMonitor(monitor, path);
  lock.reset();
  if (!started) return;
  StopPoint("old-uninstaller-running");
  for (int i = 0;; ++i) {
    if (WaitForExit(monitor)) break;
    LogInfo(L"wait uninstall %d", i);
    if (i > kMaxWaitPasses) {
      TerminateProcess(monitor.process.get(), 1);
      if (monitor.child) TerminateProcess(monitor.child.get(), 1);
      WaitForExit(monitor);
      break;
    }
    progress(from + i + 1, L"");
  }
}

// What the old uninstaller may remove outside the version folder. Without a version file it
// leaves the install folder's programs alone; the version file itself waits under its side name.
ProjUtils::SavedInstallEntries SaveOldInstall(const InstallContext& context, const InstallInfo& info) {
  const ConfigInfo& product = context.config;
  ProjUtils::SavedInstallEntries saved;
  saved.files.push_back(ProjUtils::SaveFile(info.iconPath));
  const ProjUtils::InstallMode mode = context.installMode;
  Append(saved, ProjUtils::SaveProductShortcuts(context.displayName, context.text("Orvik_Browser_Suffix"), mode));
  Append(saved, ProjUtils::SaveProductKeys(product.productInfoKey, product.uninstallKey, mode));
  Append(saved, ProjUtils::SaveLinkRouter(mode));
  Append(saved, ProjUtils::SaveShellRegistrations(product, mode));
  return saved;
}

// Runs the old uninstaller with the version file out of the way and puts back what it removed.
// False, with the Windows error, when the journal or the version file's move failed (nothing
// changed then).
bool RunOldUninstallerKeepingFiles(const InstallContext& context, InstallInfo& info, const OwnSignature& own,
                                   const ProgressCallback& progress, int from, DWORD* error) {
  const ProjUtils::SavedInstallEntries saved = SaveOldInstall(context, info);
  const std::wstring aside = info.versionIniPath + ProjUtils::kVersionIniAsideSuffix;
  if (!info.journal->RecordSaved(L" old install entries", saved) ||
      !info.journal->Record(ProjUtils::JournalStep::kVersionIniAside)) {
    *error = GetLastError();
    // What the old uninstaller removes goes whole: an entry that cannot be saved could never come back.
    if (*error == ERROR_FILE_TOO_LARGE)
      LogError(L"Install failed, an entry of the old install that its uninstaller removes is larger than the install "
               L"journal may save (named above): the upgrade changes nothing");
    return false;
  }
  SetFileAttributesW(info.versionIniPath.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (Utils::FileExists(info.versionIniPath) &&
      !MoveFileExW(info.versionIniPath.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = GetLastError();
    LogError(L"Install failed, move version file '%s' failed, error=%d", info.versionIniPath.c_str(),
             static_cast<int>(*error));
    return false;
  }
  RunOldUninstaller(info.uninstallerPath, own, progress, from);
  StopPoint("old-uninstaller-done");
  if (Utils::FileExists(aside) &&
      !MoveFileExW(aside.c_str(), info.versionIniPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    LogError(L"Restore version file failed, error=%d", static_cast<int>(GetLastError()));
  if (!ProjUtils::RestoreInstallEntries(saved)) LogError(L"Restore old install entries failed");
  return true;
}

}  // namespace

InstallResult BackupOldVersion(const InstallContext& context, std::shared_ptr<CInstallConfig>,
                               std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to) {
  progress(from, L"");
  context.setStage(kStageBackupOldDir);
  const ConfigInfo& product = context.config;
  // Taken with the folder's lock at task 1; a run that starts here takes it now.
  info->TakeUpdatingName(product.GetProductKind());
  if (!info->folderLock->held() &&
      !info->folderLock->TakeAsFolderOwner(info->installDir, context.installMode == ProjUtils::kInstallModeMachine,
                                           ProjUtils::LockUse::kChangeLater)) {
    const DWORD error = GetLastError();
    LogError(L"Install failed, another run holds the install folder's lock '%s'", info->installDir.c_str());
    return context.Fail(kBackupOldAppDirFailed, static_cast<int>(error), "install_folder_locked");
  }
  // An interrupted run is settled before this run writes a journal of its own; one that cannot
  // be settled here is set aside, and this run writes every entry anew.
  const ProjUtils::JournalFound found =
      ProjUtils::ResolveInterruptedInstall(ProjUtils::MakeJournalScope(product, info->installDir),
                                           ProjUtils::FindInstallModeOfFolder(product, info->installDir),
                                           *info->folderLock);
  const bool unsettled = found == ProjUtils::JournalFound::kNotOurs || found == ProjUtils::JournalFound::kFailed;
  if (unsettled) {
    if (!ProjUtils::SetAsideUnsettledJournal(info->installDir)) {
      LogError(L"Install failed, an interrupted install of this folder is not settled");
      return context.Fail(kBackupOldAppDirFailed, ERROR_BUSY, "install_journal_unsettled");
    }
    context.reportFailure(kBackupOldAppDirFailed, ERROR_BUSY, "install_journal_set_aside");
  }
  // An upgrade of an older installer ended between the move aside and the new version's arrival
  // left the old version only under the set-aside name: it is the install, not a leftover.
  ProjUtils::RestoreSetAsideVersionDir(product, info->installDir);
  if (Utils::IsDirectory(info->backupDir)) {
    if (unsettled) {
      // The only copy of a version that the set-aside journal still names may be this one.
      const std::wstring kept = info->backupDir + L".kept-" + std::to_wstring(GetTickCount64());
      LogWarn(L"Keep exists target directory '%s' as '%s'", info->backupDir.c_str(), kept.c_str());
      if (!Utils::MoveFileWithRetry(info->backupDir, kept)) {
        return context.Fail(kBackupOldAppDirFailed, static_cast<int>(GetLastError()));
      }
    } else {
      LogWarn(L"Delete exists target directory '%s'", info->backupDir.c_str());
      Utils::DeleteDirRecursive(info->backupDir);
    }
  }
  if (Utils::IsDirectory(info->versionDir) && Utils::FileExists(info->uninstallerPath)) {
    // A signed installer whose own signature does not verify (whatever made it fail: a state of
    // the user's own stores included) has no publisher to hold the old uninstaller to.
    const OwnSignature own = CheckOwnSignature();
    if (!own.carriesNone && own.status != 0) {
      LogError(L"old uninstaller not run, the installer's own signature does not verify, status=%d",
               static_cast<int>(own.status));
      return context.Fail(kBackupOldAppDirFailed, own.status, "installer_signature_unverified");
    }
    DWORD error = 0;
    if (!RunOldUninstallerKeepingFiles(context, *info, own, progress, from, &error)) {
      return context.Fail(kBackupOldAppDirFailed, static_cast<int>(error));
    }
  }
  progress(to, L"");
  return {kInstallSuccess, L""};
}

}  // namespace InstallUtils
