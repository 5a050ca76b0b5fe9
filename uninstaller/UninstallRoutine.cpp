/*
 * Removes an installed product: processes, registrations, shortcuts, user data and files.
 * Uninstall works out the paths, link targets and two verdicts at the start, and the later steps
 * take them from there. Without a version file in the install folder no file of it is touched, and
 * the entries and shortcuts alone go. With one, moving the version folder aside is the turning
 * point: if that fails, the registry entries, uninstaller and launcher stay, so that the removal
 * can be tried again. Steps that read the version file or start the main program have to come
 * before the steps that delete them.
 */
#include "uninstaller/UninstallRoutine.h"

#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <shlwapi.h>

#include <vector>

#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/VersionDirs.h"
#include "foundation/product/VersionIni.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/product/journal/SavedEntries.h"
#include "foundation/product/journal/UserCaches.h"
#include "foundation/switches/ApplicationSwitches.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/system/ShortcutUtils.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/text/Md5.h"
#include "foundation/text/StringUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "uninstaller/ShellCleanup.h"
#include "uninstaller/ShortcutFinder.h"

namespace UninstallUtils {

namespace {

// Ten passes with a pause of 100 ms after each that found something: about one second of waiting
// at most, besides the searches themselves.
constexpr int kKillPasses = 10;
constexpr DWORD kKillPauseMs = 100;

// Turns the routine's progress into log lines when the caller passed no callback.
ProgressCallback MakeLogCallback(const wchar_t* name) {
  // Captures the pointer, not the text, so <name> has to outlive the callback; the literal that
  // Uninstall passes does.
  return [name](int value, const std::wstring& text) {
    // A negative value stands for a failure and 100 for the end; other values are logged as steps
    // on the way.
    if (value < 0)
      LogError(L"UninstallUtils::%s failed, %s", name, text.c_str());
    else if (value == 100)
      LogInfo(L"UninstallUtils::%s success, %s", name, text.c_str());
    else
      LogInfo(L"UninstallUtils::%s progress %d, %s", name, value, text.c_str());
  };
}

// Uninstall hands its folders on with a trailing slash; this takes it off for calls that mean the
// folder entry itself. The limit of three characters keeps a drive root whole: "C:\Data\" becomes
// "C:\Data", while "C:\" stays.
std::wstring NoSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// True for files and folders alike. A query that fails for another reason, such as denied access,
// counts as not there too.
bool Exists(const std::wstring& path) { return GetFileAttributesW(NoSlash(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Tests for a reparse point of any kind, so a junction counts as well as a symbolic link.
bool IsLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(NoSlash(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The final path of a redirected folder; empty when the folder is missing or no link.
std::wstring TargetOf(const std::wstring& folder) {
  return Utils::IsDirectory(NoSlash(folder)) ? Utils::GetSymlinkRealPath(NoSlash(folder)) : std::wstring();
}

// Searches again after each round of kills, because a killed process needs a moment to end and
// another may have started meanwhile. It returns at the first pass that finds nothing. After the
// last pass it goes on without telling the caller, so later steps must cope with files still in
// use. <folders> must not be empty, and <passLine> takes a string and a number, in that order.
void KillProcessesIn(const std::vector<std::wstring>& folders, const wchar_t* passLine) {
  for (int pass = 1; pass <= kKillPasses; ++pass) {
    LogInfo(passLine, folders.front().c_str(), pass);
    std::vector<CFoundProcess> found;
    for (const std::wstring& folder : folders) Utils::FindProcessesUnderDir(folder, &found);
    if (found.empty()) {
      LogInfo(L"UninstallUtils::Uninstall all process killed");
      return;
    }
    for (const CFoundProcess& process : found) {
      Utils::ForceKillProcess(process);
      LogInfo(L"UninstallUtils::Uninstall kill process pid=%d, %s'", static_cast<int>(process.pid),
              process.imagePath.c_str());
    }
    Sleep(kKillPauseMs);
  }
}

// RemoveDirectoryW refuses a folder that still holds something, so files the routine left alone
// keep their folder. Given a link, it removes the link and not what it points to. The error is
// read before logging, which could overwrite it; <line> takes a string and two numbers.
void RemoveDirLogged(const std::wstring& folder, const wchar_t* line) {
  const BOOL ok = RemoveDirectoryW(NoSlash(folder).c_str());
  const int error = ok ? 0 : static_cast<int>(GetLastError());
  LogInfo(line, folder.c_str(), ok ? 1 : 0, error);
}

// The attributes are reset first because DeleteFileW refuses a read-only file.
void DeleteFileIfThere(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

// The root of the two product keys follows from the install mode, so Uninstall calls this with a
// known mode only. The autorun value is removed without regard to the mode. A name left empty in
// the configuration skips its entry.
void RemoveRegistryEntries(const ConfigInfo& config, ProjUtils::InstallMode mode) {
  const HKEY root = ProjUtils::GetRegRoot(mode);
  if (!config.autolaunchKey.empty()) {
    LogInfo(L"UninstallUtils::Uninstall remove registry autorun '%s'", config.autolaunchKey.c_str());
    DeleteAutoRunValue(config.autolaunchKey);
  }
  // As far as they are the product's: what a same-user program nested deeper stays, as a take-back
  // of an upgrade leaves it.
  if (!config.productInfoKey.empty()) {
    const std::wstring key = ProjUtils::GetProductRegKey(config.productInfoKey);
    LogInfo(L"UninstallUtils::Uninstall remove registry info '%s'", key.c_str());
    ProjUtils::DeleteKeyToSavedDepth(root, key);
  }
  if (!config.uninstallKey.empty()) {
    LogInfo(L"UninstallUtils::Uninstall remove registry uninstaller '%s'", config.uninstallKey.c_str());
    ProjUtils::DeleteKeyToSavedDepth(root, ProjUtils::GetUninstallRegKey(config.uninstallKey));
  }
}

// Tries the plain and the suffixed name in both places: with "Foo" and the suffix " Web" these are
// "Foo" and "Foo Web". The results of the file deletes are not looked at, since a shortcut that
// was never made or that the user removed is no failure.
void RemoveKnownShortcuts(const UninstallProduct& product, ProjUtils::InstallMode mode) {
  const std::wstring withSuffix = product.displayName + product.browserSuffix;
  for (const std::wstring& name : {product.displayName, withSuffix}) {
    const std::wstring path = ProjUtils::GetDesktopShortcutPath(name, mode);
    LogInfo(L"UninstallUtils::Uninstall remove desktop icon '%s'", path.c_str());
    DeleteFileW(path.c_str());
  }
  for (const std::wstring& name : {product.displayName, withSuffix}) {
    const std::wstring path = ProjUtils::GetStartMenuShortcutPath(name, mode);
    LogInfo(L"UninstallUtils::Uninstall remove start menu icon '%s'", path.c_str());
    DeleteFileW(path.c_str());
  }
  const std::wstring folder = ProjUtils::GetStartMenuFolderPath(product.displayName, mode);
  LogInfo(L"UninstallUtils::Uninstall remove start menu dir '%s'", folder.c_str());
  if (Exists(folder)) Utils::DeleteDirRecursive(folder, false);
}

// Lets the product's own main program take back its browser registration, so it has to run while
// the version folder is still in place. No main program means this step is skipped and the removal
// goes on. ShellExecuteW does not wait, so success here says that the program started, not that it
// finished.
void UnregisterBrowser(const ConfigInfo& config, const std::wstring& install) {
  LogInfo(L"UninstallUtils::Uninstall unregistry-web-browser start.");
  std::wstring mainExe;
  if (!ProjUtils::FindCurrentMainExe(config, install, nullptr, &mainExe, nullptr)) {
    LogError(L"can't found main exe");
    return;
  }
  if (!Utils::FileExists(mainExe)) {
    LogError(L"Not found main exe '%s'", mainExe.c_str());
    return;
  }
  const std::wstring parameters =
      CommonSwitches::SwitchArg(ApplicationSwitches::kType, ApplicationSwitches::kUnregistryWebBrowserType);
  const INT_PTR result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", mainExe.c_str(), parameters.c_str(), nullptr, SW_HIDE));
  // ShellExecuteW reports success by a value above 32; the returned value is no real handle and
  // needs no closing.
  if (result > 32)
    LogInfo(L"UninstallUtils::Uninstall unregistry-web-browser done.");
  else
    LogError(L"Run main exe failed, return=%d, error=%d, path='%s'", static_cast<int>(result),
             static_cast<int>(GetLastError()), mainExe.c_str());
}

// Handles the local data in one of three ways: a link loses just the link, a real folder goes
// whole, and without the user's wish to delete it the caches alone are cleared. Processes working
// in the folder are ended first in all three, as they could hold files open. The roaming folder is
// dealt with separately below.
void RemoveUserData(const UninstallProduct& product, const std::wstring& data, const std::wstring& dataTarget,
                    bool dataSafe, const UninstallOptions& options) {
  if (dataSafe && options.installMode != ProjUtils::kInstallModeNone) {
    std::vector<std::wstring> folders = {data};
    // A process may have been started by the folder's real path, so the link's target is searched
    // as well, but only if it carries the product's "sdk_storage" itself.
    if (!dataTarget.empty() && Exists(Utils::PathJoin(dataTarget, L"sdk_storage"))) folders.push_back(dataTarget);
    KillProcessesIn(folders, L"UninstallUtils::Uninstall kill process in data directory %s, %dth times");
    if (options.deleteUserData && IsLink(data)) {
      // The data lives elsewhere, in a folder this install did not make: only the link goes.
      const BOOL ok = RemoveDirectoryW(NoSlash(data).c_str());
      LogWarn(L"UninstallUtils::Uninstall data directory '%s' is a link to '%s', link removed=%d, error=%d, data kept",
              data.c_str(), dataTarget.c_str(), ok ? 1 : 0, ok ? 0 : static_cast<int>(GetLastError()));
      if (!options.quiet && product.showMessage && !product.userDataLinkKept.empty())
        product.showMessage(Utils::Format(product.userDataLinkKept.c_str(), dataTarget.c_str()));
    } else if (options.deleteUserData) {
      LogInfo(L"UninstallUtils::Uninstall remove data directory '%s'", data.c_str());
      Utils::DeleteDirRecursive(data, false);
      if (!dataTarget.empty()) {
        // Not recursive: the target goes only when it is empty.
        const BOOL ok = RemoveDirectoryW(NoSlash(dataTarget).c_str());
        const int error = ok ? 0 : static_cast<int>(GetLastError());
        LogInfo(L"UninstallUtils::Uninstall remove data directory symlink target '%s', succ=%d, error=%d ",
                dataTarget.c_str(), ok ? 1 : 0, error);
      }
    } else {
      LogInfo(L"UninstallUtils::Unintall clear user data caches '%s'", data.c_str());
      ProjUtils::ClearUserCaches(data);
    }
  }
  // Needs the user's wish and a known install mode, but not <dataSafe>: that verdict speaks of the
  // local data folder, and this one lies elsewhere.
  if (!options.deleteUserData || options.installMode == ProjUtils::kInstallModeNone) return;
  const wchar_t* roamingName = ProjUtils::GetProductShellNames(product.config).roamingFolder;
  // Null means that the product has no roaming folder to remove.
  if (!roamingName) return;
  const std::wstring roaming = Utils::GetRoamingAppDataPath(L"");
  // With an empty or relative base the joined path would be resolved against the current
  // directory, and the recursive delete below would hit a folder of the same name there.
  if (roaming.empty() || PathIsRelativeW(roaming.c_str())) {
    LogWarn(L"Cannot resolve Roaming AppData, skip removing product data.");
    return;
  }
  const std::wstring folder = Utils::PathJoin(roaming, roamingName);
  if (Utils::IsDirectory(folder)) {
    LogInfo(L"UninstallUtils::Uninstall remove roaming data directory '%s'", folder.c_str());
    Utils::DeleteDirRecursive(folder, false);
  }
}

// Moves the version folder aside before deleting it. False only when the folder is there and
// cannot be moved: something holds it, and the install must stay uninstallable.
bool SetVersionDirAside(const UninstallProduct& product, const std::wstring& install, const UninstallOptions& options) {
  // No name, nothing to set aside: this counts as success, and the version folders are left to the
  // search in RemoveInstallFiles.
  if (product.config.versionDirName.empty()) return true;
  const std::wstring dir = Utils::PathJoin(install, product.config.versionDirName);
  LogInfo(L"UninstallUtils::Uninstall remove version directory '%s'", dir.c_str());
  if (Exists(dir)) {
    // The leftover has to go first: MoveFileExW without flags does not replace an existing target,
    // so the move would fail on it.
    const std::wstring aside = dir + ProjUtils::kSetAsideSuffix;
    // A leftover of an earlier run is no reason to keep the install.
    if (Exists(aside)) {
      LogWarn(L"UninstallUtils::Uninstall remove leftover directory '%s'", aside.c_str());
      Utils::DeleteDirRecursive(aside, false);
    }
    LogInfo(L"UninstallUtils move %s to %s", dir.c_str(), aside.c_str());
    // The rename doubles as the test whether the folder is in use. It moves the folder as a whole
    // or not at all, so a failure leaves a complete version behind, where a recursive delete could
    // stop half-way.
    if (!MoveFileExW(dir.c_str(), aside.c_str(), 0)) {
      LogError(L"unsafe to delete install directory.");
      if (!options.quiet && product.showMessage) product.showMessage(product.unsafeToDelete);
      return false;
    }
    LogInfo(L"InstallUtils::Install delete target directory '%s'", aside.c_str());
    Utils::DeleteDirRecursive(aside, false);
  }
  // An unpacked version that was not put in place yet lies beside the version folder under its own
  // suffix; it is removed without the test, as the install does not run from it.
  const std::wstring staging = dir + ProjUtils::kStagingSuffix;
  if (Exists(staging)) {
    LogInfo(L"UninstallUtils::Uninstall remove version temp directory '%s'", staging.c_str());
    Utils::DeleteDirRecursive(staging, false);
  }
  return true;
}

// Looks for version folders in three ways, because the configured one need not be the only one. If
// the configuration says 2.0 and the version file 1.9, SetVersionDirAside has taken 2.0 and the
// first step here takes 1.9. It runs before RemoveRootFiles, which may delete the version file
// read here.
void RemoveInstallFiles(const UninstallProduct& product, const std::wstring& install) {
  const ConfigInfo& config = product.config;
  // The version file names a plain folder of the install folder only (ReadVersionIni).
  const std::wstring iniDir = ProjUtils::ReadVersionIni(install);
  // The test for an empty name matters: with nothing to join, the path would be the install folder
  // itself, and the recursive delete would take the user's files in it too.
  if (!iniDir.empty() && Utils::IsDirectory(Utils::PathJoin(install, iniDir))) {
    LogInfo(L"UninstallUtils::Uninstall remove ini app directory '%s'", Utils::PathJoin(install, iniDir).c_str());
    Utils::DeleteDirRecursive(Utils::PathJoin(install, iniDir), false);
  }
  std::vector<std::wstring> versionDirs;
  ProjUtils::FindVersionDirs(config, install, &versionDirs);
  for (const std::wstring& dir : versionDirs) {
    LogInfo(L"UninstallUtils::Uninstall remove other version directory '%s'", dir.c_str());
    Utils::DeleteDirRecursive(dir, false);
  }
  // Folders set aside by an earlier install, launcher or uninstall, and unpacks that did not
  // finish, whatever they still hold.
  std::vector<std::wstring> asideDirs;
  // Also catches what SetVersionDirAside moved but could not delete completely.
  ProjUtils::FindSetAsideDirs(config, install, &asideDirs);
  for (const std::wstring& dir : asideDirs) {
    LogInfo(L"UninstallUtils::Uninstall remove other version directory '%s'", dir.c_str());
    Utils::DeleteDirRecursive(dir, false);
  }
  // No install of ours writes into "update": the folder goes only when nothing is left in it.
  const std::wstring update = Utils::PathJoin(install, L"update");
  if (Utils::IsDirectory(update)) {
    LogInfo(L"UninstallUtils::Uninstall remove update directory '%s'", update.c_str());
    if (!RemoveDirectoryW(update.c_str()))
      LogWarn(L"UninstallUtils::Uninstall keep update directory '%s', error=%d", update.c_str(),
              static_cast<int>(GetLastError()));
  }
}

// Names at the install folder's root that a user's file may carry too, taken as the install's
// only when the install's own records say so; decided while the version folder is still there.
struct OwnRootFiles {
  bool versionFile = false;  // the version file names a version folder of the install
  bool icon = false;         // "icon.ico" is the copy of that version folder's icon
};

// Both answers start as false, so in doubt a file is kept. A version file that is missing, or
// names a folder that is not there, ends the check at once and leaves the icon unclaimed too.
OwnRootFiles FindOwnRootFiles(const std::wstring& install) {
  OwnRootFiles own;
  const std::wstring versionDir = ProjUtils::ReadVersionIni(install);
  if (versionDir.empty() || !Utils::IsDirectory(Utils::PathJoin(install, versionDir))) return own;
  own.versionFile = true;
  const std::wstring icon = Utils::PathJoin(install, ProjUtils::kIconFileName);
  const std::wstring placed = Utils::PathJoin(Utils::PathJoin(install, versionDir), ProjUtils::kIconFileName);
  // Compares contents, not just names: if the user put another "icon.ico" in the root, the digests
  // differ and the file stays.
  own.icon = Utils::FileExists(icon) && Utils::FileExists(placed) && Utils::GetFileMd5(icon) == Utils::GetFileMd5(placed);
  return own;
}

// Removes files by fixed names and never by a pattern, so that other files in the root are left
// alone. The version file goes here, after the version folders: until then a repeated run still
// finds the mark that lets it delete files.
void RemoveRootFiles(const UninstallProduct& product, const std::wstring& install, const OwnRootFiles& own) {
  const ConfigInfo& config = product.config;
  const std::wstring oldAgent = Utils::PathJoin(install, ProjUtils::kPackageMainExeName);
  if (Utils::FileExists(oldAgent)) {
    DeleteFileW(oldAgent.c_str());
    LogInfo(L"InstallUtils::Install delete old agent exe '%s, error=%d", oldAgent.c_str(),
            static_cast<int>(GetLastError()));
  }
  const std::wstring launcher = Utils::PathJoin(install, config.exeFileName);
  LogInfo(L"UninstallUtils::Uninstall remove agent file '%s'", launcher.c_str());
  DeleteFileIfThere(launcher);
  // The task's name is built from the install folder name in the configuration, not from the
  // folder actually being removed; the launcher's path is handed over along with it.
  const std::wstring task = ProjUtils::GetMachineUpdateTaskName(config.installDirName);
  LogInfo(L"UninstallUtils::Uninstall delete task %s", task.c_str());
  ProjUtils::DeleteTaskSchedule(task, launcher);
  const struct {
    std::wstring name;
    const wchar_t* line;
    // False keeps the file and logs a warning. The install folder is then not empty, so its
    // removal at the end of Uninstall fails and the folder stays with that file.
    bool ours;
  } files[] = {{ProjUtils::kIconFileName, L"UninstallUtils::Uninstall remove icon file '%s'", own.icon},
               {L"update.exe", L"UninstallUtils::Uninstall remove update file '%s'", true},
               {ProjUtils::kVersionIniName, L"UninstallUtils::Uninstall remove version file '%s'", own.versionFile},
               {config.productNameEn + L".ini", nullptr, true}};
  for (const auto& file : files) {
    const std::wstring path = Utils::PathJoin(install, file.name);
    if (!file.ours) {
      LogWarn(L"UninstallUtils::Uninstall keep '%s', not the install's own", path.c_str());
      continue;
    }
    if (file.line) LogInfo(file.line, path.c_str());
    DeleteFileIfThere(path);
  }
}

}  // namespace

// The mode and the version file gate different steps. Without a known mode the registry entries,
// the known shortcuts and the user data stay, yet the files go if the version file is there. The
// result is 0 in every case, also when the version folder could not be moved; that is told by the
// log and, unless quiet, by a message.
int Uninstall(const UninstallProduct& product, const std::wstring& installDir, const ProgressCallback& progress,
              const UninstallOptions& options) {
  LogInfo(L"UninstallUtils::Uninstall start");
  const ProgressCallback report = progress ? progress : MakeLogCallback(L"Uninstall");
  const ConfigInfo& config = product.config;
  const ProjUtils::InstallMode mode = options.installMode;
  const std::wstring install = Utils::EnsureTrailingSlash(installDir);
  const std::wstring data = Utils::EnsureTrailingSlash(Utils::GetLocalAppDataPath(config.dataDirName));
  // Resolved before anything is removed: once a link is gone, its target can no longer be found
  // through it.
  const std::wstring installTarget = TargetOf(install);
  const std::wstring dataTarget = TargetOf(data);
  const std::wstring temp = Utils::GetTempPath(L"");

  // The version file is the proof that this is an install folder; without it the path could name
  // any folder, and nothing in it is deleted.
  const bool installSafe = !install.empty() && Utils::FileExists(Utils::PathJoin(install, ProjUtils::kVersionIniName));
  if (!installSafe) LogInfo(L"UninstallUtils::Uninstall install directory unsafe to delete");
  // The data folder needs its own mark, "sdk_storage". An empty folder name in the configuration
  // counts as unsafe, as the path would then not name a folder of the product.
  const bool dataSafe = !config.dataDirName.empty() && Exists(Utils::PathJoin(data, L"sdk_storage"));
  if (!dataSafe) LogInfo(L"UninstallUtils::Uninstall data directory unsafe to delete");
  report(4, L"");

  UnregisterBrowser(config, install);
  if (RemoveShellExtension(config, install)) LogInfo(L"UninstallUtils::Uninstall remove shellext ok");
  // With files to remove, the registry entries go only once the version folder is set aside:
  // until then the install must still be found by a later uninstall.
  if (!installSafe) {
    // No files will be removed on this path, so there is nothing to wait for and the entries go at
    // once.
    if (mode != ProjUtils::kInstallModeNone) RemoveRegistryEntries(config, mode);
    RemoveLinkRouter(config);
  }
  DeleteApplinkReg(install);
  DeleteWerReg(install);
  const ProductKind kind = config.GetProductKind();
  if (kind == kProductKindKestroDesk || kind == kProductKindKestro) {
    // Has to be read while the version file is still there. Version "1.2.3" and program "app.exe"
    // give "1.2.3\app.exe", relative to the install folder.
    const std::wstring versionDir = ProjUtils::ReadVersionIni(install);
    if (!versionDir.empty()) DeleteWnsPushRegKey(install, versionDir + L"\\" + config.exeFileName);
  }
  if (mode != ProjUtils::kInstallModeNone) RemoveKnownShortcuts(product, mode);
  std::vector<CShortcutInfo> invalid;
  COrvikShortcutFinder::SweepInvalid(config, COrvikShortcutFinder::SweepFolders(), &invalid);
  for (const CShortcutInfo& info : invalid)
    LogWarn(L"UninstallUtils::Uninstall, delete invalid shortcut %s", info.shortcutPath.c_str());
  Utils::ClearIconCache();
  report(20, L"");

  if (installSafe) {
    std::vector<std::wstring> folders = {install};
    if (!installTarget.empty() && Utils::FileExists(Utils::PathJoin(installTarget, ProjUtils::kVersionIniName)))
      folders.push_back(installTarget);
    // Comes before the version folder is moved, since a program running from it would make the
    // move fail.
    KillProcessesIn(folders, L"UninstallUtils::Uninstall kill process in install dir %s, %dth times");
    report(40, L"");
    // Runs before the version folder is tried, so the user's choice about the data is carried out
    // even if the move then fails and the install stays.
    RemoveUserData(product, data, dataTarget, dataSafe, options);
    // Asked before the move: afterwards the folder named by the version file may be gone, and the
    // install's own version file and icon would be taken for the user's and kept.
    const OwnRootFiles own = FindOwnRootFiles(install);
    if (SetVersionDirAside(product, install, options)) {
      if (mode != ProjUtils::kInstallModeNone) RemoveRegistryEntries(config, mode);
      RemoveLinkRouter(config);
      const std::wstring uninstaller = Utils::PathJoin(install, ProjUtils::kUninstallerFileName);
      LogInfo(L"UninstallUtils::Uninstall remove uninstaller '%s'", uninstaller.c_str());
      // Possible because the removal normally runs from a copy in the temp folder, so this file is
      // not the running program.
      DeleteFileIfThere(uninstaller);
      RemoveInstallFiles(product, install);
      report(80, L"");
      RemoveRootFiles(product, install, own);
      // The journal files are deleted while the lock is still held, and the lock is released
      // before the folder goes, as its file lies in it. Null means that the lock was not taken or
      // belongs to the installer; the journal is then left alone.
      if (options.folderLock) {
        ProjUtils::RemoveJournalFiles(*options.folderLock);
        options.folderLock->Release();
      }
      // Windows keeps a process's current directory open, so the install folder could not be
      // removed while this process stood in it.
      if (!temp.empty()) SetCurrentDirectoryW(temp.c_str());
      // For a redirected install this takes the link, and the next step the real folder; both go
      // only if nothing is left in the real folder in the second case.
      RemoveDirLogged(install, L"UninstallUtils::Uninstall remove install direcotry '%s', succ=%d, error=%d ");
      if (!installTarget.empty())
        RemoveDirLogged(installTarget,
                        L"UninstallUtils::Uninstall remove install direcotry symlink target '%s', succ=%d, error=%d ");
    }
  }
  // Says that the routine has reached its end, also when files were kept.
  report(100, L"");
  return 0;
}

}  // namespace UninstallUtils
