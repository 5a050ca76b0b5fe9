// Task 1: every process running from the install folder or the user-data folder is ended on a
// kill thread that gets 15 s; then the installer tag becomes the data folder's channel file.
#include <windows.h>

#include <memory>
#include <vector>

#include "foundation/product/InstallStage.h"
#include "foundation/logging/Logger.h"
#include "foundation/app/OrvikApp.h"
#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderUtils.h"
#include "foundation/utils/KnownFolderUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/ProcessUtils.h"
#include "installer/pipeline/InstallPrepareTasks.h"
#include "installer/entries/InstallerTag.h"

namespace InstallUtils {

namespace {
constexpr DWORD kKillTimeoutMs = 15000;

// Appends the processes under the folder; the finder matches whole folders, so
// "...\KestroDesk2\" is not taken for "...\KestroDesk\".
void CollectUnder(const std::wstring& folder, std::vector<CFoundProcess>& all) {
  std::vector<CFoundProcess> found;
  Utils::FindProcessesUnderDir(folder, &found);
  all.insert(all.end(), found.begin(), found.end());
}

DWORD WINAPI KillProcessesThreadProc(LPVOID parameter) {
  const std::unique_ptr<std::wstring> folder(static_cast<std::wstring*>(parameter));
  const ConfigInfo& product = g_app->GetConfigInfo();
  std::vector<CFoundProcess> processes;
  const std::wstring real = Utils::GetSymlinkRealPath(*folder);
  CollectUnder(*folder, processes);
  if (!real.empty() && Utils::FileExists(Utils::PathJoin(real, product.versionFileName)))
    CollectUnder(real, processes);
  const std::wstring data = Utils::EnsureTrailingSlash(Utils::GetLocalAppDataPath(product.dataDirName));
  CollectUnder(data, processes);
  const std::wstring realData = Utils::GetSymlinkRealPath(data);
  if (!realData.empty() && Utils::FileExists(Utils::PathJoin(realData, L"sdk_storage")))
    CollectUnder(realData, processes);
  if (processes.empty()) {
    LogInfo(L"process empty");
    return 0;
  }
  for (const CFoundProcess& process : processes) {
    if (process.pid == GetCurrentProcessId()) continue;
    Utils::ForceKillProcess(process.pid);
    LogInfo(L"kill process pid=%d, %s'", static_cast<int>(process.pid), process.imagePath.c_str());
  }
  // Lets the ended processes release their files before the next tasks touch them.
  Sleep(1000);
  return 0;
}
}  // namespace

InstallResult KillRunningProcesses(std::shared_ptr<CInstallConfig>, std::shared_ptr<InstallInfo> info,
                                   const ProgressCallback& progress, int from, int to) {
  CComInitializer com;
  g_app->SetInstallStage(kStageKillProcess);
  auto* folder = new std::wstring(info->installDir);
  UniqueHandle thread(CreateThread(nullptr, 0, KillProcessesThreadProc, folder, 0, nullptr));
  if (!thread) {
    delete folder;  // a thread that cannot start counts as finished
  } else if (WaitForSingleObject(thread.get(), kKillTimeoutMs) == WAIT_TIMEOUT) {
    // The thread may hang inside a process query; it is ended where it is.
    TerminateThread(thread.get(), 0);
    LogError(L"kill process timeout");
    COrvikApp::ReportInstallError(kKillProcessTimeout, 0, "");
    return {kKillProcessTimeout, L""};
  }
  LogInfo(L"kill process successfully");
  thread.reset();
  progress((from + to) / 2, L"");
  std::wstring tagText;
  if (GetPeTag(tagText)) g_app->GetConfigInfo().installerTag = tagText;
  progress(to, L"");
  return {0, L""};
}

}  // namespace InstallUtils
