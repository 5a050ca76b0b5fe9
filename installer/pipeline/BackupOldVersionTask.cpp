// Task 4: the old install's uninstaller runs quietly. It runs without the version file, which
// gates every file and folder step of it (in any of its versions): it removes the old install's
// registrations and shell entries and leaves the files alone. The entries it removes are put
// back at once from copies, so the old install stays whole, and starts, until the new version
// replaces it entry by entry. The old version folder itself is set aside as
// "<version folder>.todelete" only when the new one is unpacked whole (task 5); the runner's
// undo moves it back when a later task fails, and an install for all users deletes it once the
// whole install succeeded.
#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "foundation/product/InstallStage.h"
#include "foundation/logging/Logger.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderUtils.h"
#include "foundation/utils/KnownFolderUtils.h"
#include "foundation/utils/ModuleUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/SignatureUtils.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/VersionDirs.h"
#include "installer/pipeline/SavedEntries.h"
#include "installer/pipeline/InstallPrepareTasks.h"

namespace InstallUtils {

namespace {
constexpr DWORD kWaitPassMs = 3000;
constexpr int kMaxWaitPasses = 10;
constexpr size_t kCmdLineChars = 10240;

struct UninstallerMonitor {
  UniqueHandle process;
  UniqueHandle child;  // its "-copied" copy, once found
  DWORD processId = 0;
};

bool CreateAndMonitor(UninstallerMonitor& monitor, const std::wstring& path) {
  std::wstring commandLine = L"\"" + path + L"\" " + CommonSwitches::SwitchArg(CommonSwitches::kQuiet);
  if (commandLine.size() >= kCmdLineChars) commandLine.resize(kCmdLineChars - 1);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    LogError(L"CreateProcessW failed:  %d", static_cast<int>(GetLastError()));
    return false;
  }
  CloseHandle(started.hThread);
  monitor.process.reset(started.hProcess);
  monitor.processId = started.dwProcessId;
  LogInfo(L"CreateAndMonitor pid:  %d", static_cast<int>(started.dwProcessId));
  return true;
}

void FindCopiedChild(UninstallerMonitor& monitor) {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID != monitor.processId) continue;
    if (std::wstring(entry.szExeFile).find(L"-copied") == std::wstring::npos) continue;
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

// An installer that carries a valid signature runs, possibly for a caller with fewer rights,
// only an uninstaller signed by its own signer; an unsigned development build has no signer to
// compare with. The uninstaller file stays open without write or delete sharing until it has
// started, so the file checked is the file that runs.
bool MayRunUninstaller(const std::wstring& path, UniqueHandle& lock) {
  std::wstring selfSigner;
  if (Utils::VerifyFileSignature(Utils::GetModulePath(), &selfSigner) != 0 || selfSigner.empty()) return true;
  lock.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!lock) return false;
  std::wstring signer;
  const int32_t status = Utils::VerifyFileSignature(path, &signer);
  if (status == 0 && signer == selfSigner) return true;
  LogError(L"old uninstaller not run, signature status=%d, signer '%s', expected '%s'", static_cast<int>(status),
           signer.c_str(), selfSigner.c_str());
  return false;
}

void RunOldUninstaller(const std::wstring& path, const ProgressCallback& progress, int from) {
  UniqueHandle lock;
  if (!MayRunUninstaller(path, lock)) return;
  UninstallerMonitor monitor;
  const bool started = CreateAndMonitor(monitor, path);
  lock.reset();
  if (!started) return;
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

// What the old uninstaller may remove outside the version folder.
SavedInstallEntries SaveOldInstall(const InstallContext& context, const InstallInfo& info) {
  const ConfigInfo& product = context.config;
  SavedInstallEntries saved;
  for (const std::wstring& path : {info.versionIniPath, info.launcherPath, info.uninstallerPath, info.iconPath})
    saved.files.push_back(SaveFile(path));
  const ProjUtils::InstallMode mode = context.installMode;
  Append(saved, SaveProductShortcuts(context.displayName, context.text("Orvik_Browser_Suffix"), mode));
  Append(saved, SaveProductKeys(product.productInfoKey, product.uninstallKey, mode));
  Append(saved, SaveLinkRouter(mode));
  return saved;
}

// Runs the old uninstaller with the version file out of the way and puts back what it removed.
// False, with the Windows error, when the version file cannot be moved (nothing changed then).
bool RunOldUninstallerKeepingFiles(const InstallContext& context, const InstallInfo& info,
                                   const ProgressCallback& progress, int from, DWORD* error) {
  const SavedInstallEntries saved = SaveOldInstall(context, info);
  SetFileAttributesW(info.versionIniPath.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!DeleteFileW(info.versionIniPath.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    *error = GetLastError();
    LogError(L"Install failed, move version file '%s' failed, error=%d", info.versionIniPath.c_str(),
             static_cast<int>(*error));
    RestoreInstallEntries(saved);
    return false;
  }
  RunOldUninstaller(info.uninstallerPath, progress, from);
  if (!RestoreInstallEntries(saved)) LogError(L"Restore old install entries failed");
  return true;
}

}  // namespace

void SetOldVersionAside(std::shared_ptr<InstallInfo> info, ProjUtils::InstallMode mode) {
  // Takes back the move aside: whatever stands at the version folder's place goes first.
  info->undo.Record(L"move " + info->backupDir + L" back", [info] {
    if (Utils::IsDirectory(info->versionDir)) {
      LogWarn(L"delete target directory '%s'", info->versionDir.c_str());
      Utils::DeleteDirRecursive(info->versionDir);
    }
    if (!MoveFileW(info->backupDir.c_str(), info->versionDir.c_str()))
      LogError(L"Install failed, restore old version failed, error=%d", static_cast<int>(GetLastError()));
  });
  if (mode == ProjUtils::kInstallModeMachine) {
    info->undo.OnSuccess(L"delete target directory " + info->backupDir, [info] {
      LogInfo(L"InstallUtils::Install delete target directory '%s'", info->backupDir.c_str());
      Utils::DeleteDirRecursive(info->backupDir);
    });
  }
}

InstallResult BackupOldVersion(const InstallContext& context, std::shared_ptr<CInstallConfig>,
                               std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to) {
  progress(from, L"");
  context.setStage(kStageBackupOldDir);
  const ConfigInfo& product = context.config;
  // An upgrade ended between the move aside and the new version's arrival left the old version
  // only under the set-aside name: it is the install, not a leftover.
  ProjUtils::RestoreSetAsideVersionDir(product, info->installDir);
  if (Utils::IsDirectory(info->backupDir)) {
    LogWarn(L"Delete exists target directory '%s'", info->backupDir.c_str());
    Utils::DeleteDirRecursive(info->backupDir);
  }
  DWORD error = 0;
  if (Utils::IsDirectory(info->versionDir) && Utils::FileExists(info->uninstallerPath) &&
      !RunOldUninstallerKeepingFiles(context, *info, progress, from, &error)) {
    context.reportFailure(kBackupOldAppDirFailed, static_cast<int>(error), "");
    return {kBackupOldAppDirFailed, L"Backup old dir failed."};
  }
  progress(to, L"");
  return {0, L""};
}

}  // namespace InstallUtils
