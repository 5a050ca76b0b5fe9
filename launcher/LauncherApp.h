// The launcher's application object: starts the current application version, serves the
// machine update task's elevated run requests, registers that task and starts the uninstaller.
// One object per run, on wWinMain's stack; single-threaded.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/app/OrvikApp.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/product/StartupExitCodes.h"
#include "foundation/product/journal/InstallFolderLock.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/trust/SignatureUtils.h"

namespace Utils {
class AdminOnlyFolder;
class CheckedProgram;
}  // namespace Utils

// A refusal of RunUpdate, next to the codes it shares with its callers; the other refusals of
// elevated runs are shared with the installer and the uninstaller.
inline constexpr int kRunUpdatePathRefused = -16;      // run-exe is no local absolute ".exe" path

class CLauncherApp : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override;

  // "--command=run_update": one request of the machine update task.
  int RunUpdate();
  // "--command=rebuild_taskschedule".
  int AddTaskSchedule();
  // Tests only: a test variant allows the certificate of a signer made at build time, whose
  // thumbprint no configure step can know.
  static void AllowSignerForTest(const std::wstring& thumbprint);

 private:
  bool _RemoveAppCompatFlagsEntry(const std::wstring& launcherPath);
  void _ReportDraggedPaths();
  void _ShowUpdatingMessage();
  // An upgrade of the folder stopped half-way and this run may not take it back.
  void _ShowUnfinishedUpdateMessage();
  int _RunUninstaller();
  enum class FolderState {
    kUsable,            // the start goes on (changing the folder only where mayChangeFolder_ says)
    kUpdating,          // another run keeps the folder, with a journal there: an upgrade runs
    kUnfinishedUpdate,  // a stopped upgrade that only an administrator's run can take back
  };
  // Takes the install folder's lock and settles an interrupted upgrade under it.
  FolderState _SettleInstallFolder();

  // Launch path.
  int _RunLaunch();
  bool _LaunchExe(const std::wstring& rawCmdLine);
  void _SwitchToDefaultVersionDir(std::wstring& mainExePath, std::wstring& versionDirName);
  std::wstring _RenameMainExe(const std::wstring& mainExePath);
  void _UpdateVersionIni();
  // Under the folder's lock: renames every other version folder out of the way and returns the
  // names to delete once the lock is let go.
  std::vector<std::wstring> _SetAsideOldVersions();
  // COM for the rest of the run: after the application has started, or before a command.
  void _StartCom();

  // Elevated run requests.
  // The allowed-signer settings name the certificate by its SHA-256 thumbprint.
  static bool _IsAllowedSigner(const Utils::SignerCertificate& signer);
  // Every run type: a program of the launcher's product at a file version below the launcher's
  // is refused; our installer and uninstaller start only through "run_install"/"run_uninstall"
  // (which start nothing else), our launcher through none. 0, or the refusal code (logged).
  int _CheckOwnProgram(const std::wstring& runType, const std::wstring& path) const;
  // An elevated run request checked: rights, run type, the caller's program copied into a folder
  // only administrators can change, both signatures, the publisher and the rules of our own
  // programs. 0 with the checked copy in <folder>, or the refusal code (logged).
  int _CheckRunRequest(Utils::AdminOnlyFolder* folder, Utils::CheckedProgram* program);
  // Starts the checked copy with the request's parameters, tells its process id through the
  // request's pipe and waits for it as long as the request asks: the run's exit code.
  int _StartCheckedProgram(Utils::AdminOnlyFolder& folder, Utils::CheckedProgram& program);
  static void _WritePidToPipe(const std::wstring& pipeName, DWORD pid);
  // Exactly "\\.\pipe\<name>", also after canonicalisation.
  static bool IsLocalPipeName(const std::wstring& pipeName);
  // Refusals that hold for every elevated run before it does anything.
  int _CheckElevatedRun();

  std::wstring mainExePath_;
  std::wstring mainExeDir_;
  std::wstring currentVersionDirName_;
  std::wstring installDir_;    // the launcher's own folder, trailing "\"
  std::wstring launcherPath_;
  ProjUtils::InstallFolderLock folderLock_;
  // The folder's lock is held and no journal is left: only then does the start path move
  // version folders, rename the application or write the version file.
  bool mayChangeFolder_ = false;
  UniqueHandle successEvent_;  // kept open until the launcher exits
  // Started late: it costs a start-up's worth of time here and the start needs none of it.
  std::unique_ptr<CComInitializer> com_;
};
