// Task 4: the old version folder is set aside as "<version folder>.todelete" together with
// copies of the install folder's own files, and only then is the old uninstaller run quietly,
// so that task 5 can still put the old version back when the unpack fails. An install for all
// users deletes the set-aside folder once the new version is unpacked (task 5).
#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "foundation/product/InstallStage.h"
#include "foundation/logging/Logger.h"
#include "foundation/app/OrvikApp.h"
#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderUtils.h"
#include "foundation/utils/ModuleUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/SignatureUtils.h"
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
  std::wstring commandLine = L"\"" + path + L"\" --quiet";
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
    monitor.child.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID));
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

std::vector<std::wstring> InstallFilePaths(const InstallInfo& info) {
  return {info.versionIniPath, info.launcherPath, info.uninstallerPath};
}
}  // namespace

void RestoreSetAsideInstallFiles(const InstallInfo& info) {
  const std::wstring kept = Utils::PathJoin(info.versionDir, kSetAsideInstallFiles);
  if (!Utils::IsDirectory(kept)) return;
  for (const std::wstring& path : InstallFilePaths(info)) {
    const std::wstring copy = Utils::PathJoin(kept, Utils::GetFileName(path, true));
    if (Utils::FileExists(path) || !Utils::FileExists(copy)) continue;
    if (!MoveFileW(copy.c_str(), path.c_str()))
      LogError(L"Install failed, restore '%s' failed, error=%d", path.c_str(), static_cast<int>(GetLastError()));
  }
  Utils::DeleteDirRecursive(kept);
}

InstallResult BackupOldVersion(std::shared_ptr<CInstallConfig>, std::shared_ptr<InstallInfo> info,
                               const ProgressCallback& progress, int from, int to) {
  progress(from, L"");
  g_app->SetInstallStage(kStageBackupOldDir);
  if (Utils::IsDirectory(info->backupDir)) {
    LogWarn(L"Delete exists target directory '%s'", info->backupDir.c_str());
    Utils::DeleteDirRecursive(info->backupDir);
  }
  const bool hasOldVersion = Utils::IsDirectory(info->versionDir);
  LogInfo(L"InstallUtils::Install move %s to %s", info->versionDir.c_str(), info->backupDir.c_str());
  if (hasOldVersion) {
    // Set aside before the old uninstaller runs: it removes the install's files, and the
    // restore after a failed unpack needs them.
    if (!MoveFileW(info->versionDir.c_str(), info->backupDir.c_str())) {
      const DWORD error = GetLastError();
      LogError(L"Install failed, remove old version failed, error=%d", static_cast<int>(error));
      COrvikApp::ReportInstallError(kBackupOldAppDirFailed, static_cast<int>(error), "");
      return {kBackupOldAppDirFailed, L"Backup old dir failed."};
    }
    const std::wstring kept = Utils::PathJoin(info->backupDir, kSetAsideInstallFiles);
    Utils::EnsureDirectory(kept, false);
    for (const std::wstring& path : InstallFilePaths(*info)) {
      if (Utils::FileExists(path))
        CopyFileW(path.c_str(), Utils::PathJoin(kept, Utils::GetFileName(path, true)).c_str(), FALSE);
    }
    if (Utils::FileExists(info->uninstallerPath)) RunOldUninstaller(info->uninstallerPath, progress, from);
  }
  progress(to, L"");
  return {0, L""};
}

}  // namespace InstallUtils
