// Where an install lives on disk and in the registry, so that installer, launcher and uninstaller
// agree: install and data folders, the version folder's main executable, registry keys by install
// mode, shortcut paths, the product's running processes, the channel file and update_report.json.
// Stateless; any thread. The machine update task's operations are in updatetask/MachineUpdateTask.h.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "foundation/product/ConfigInfo.h"
#include "foundation/product/InstallMode.h"
#include "foundation/system/ProcessUtils.h"

namespace ProjUtils {

// HKEY_LOCAL_MACHINE for all users, HKEY_CURRENT_USER otherwise.
HKEY GetRegRoot(InstallMode mode);

// The main executable named by "<versionDir>\manifest.json" "launchName". Only a plain file name
// inside the folder counts. errorText receives the "Not find launchName" text when the member is
// missing or unusable. Either out pointer may be null.
bool ReadManifestLaunchName(const std::wstring& versionDir, std::wstring* exePath, std::wstring* errorText);
// Manifest's file, else <exe> in the folder, else "KestroDesk.exe" in the folder.
bool GetMainExePath(const std::wstring& folder, const ConfigInfo& config, std::wstring* exePath,
                    bool* fromManifest);
// "<installDir>\KestroDesk.ini" exists.
bool GetVersionIniPath(const std::wstring& installDir, std::wstring* iniPath);
// The folder holds a launcher and the version file.
bool IsInstallDir(const std::wstring& folder, const ConfigInfo& config);

// Registered "InstallDir" of that mode when it still holds an install, with trailing "\"; else empty.
std::wstring GetInstalledDir(const ConfigInfo& config, InstallMode mode);
// Registered folder, else Program Files\<idn> (all users) or %LOCALAPPDATA%\<idn>\Application; created.
std::wstring GetDefaultInstallDir(const ConfigInfo& config, InstallMode mode);
// All users when HKLM "Software\<pik>" has a non-empty "InstallDir", else the current user when
// HKCU has one, else none.
InstallMode GetInstalledMode(const std::wstring& productInfoKey);
// Which install the registry records name <installDir> as its folder (the same folder however
// spelled, by file identity): all users when HKLM's "InstallDir" does, else the current user
// when HKCU's does, else none.
InstallMode FindInstallModeOfFolder(const ConfigInfo& config, const std::wstring& installDir);
// A user's chosen folder: "/" to "\", an extended-length form read as the folder it names
// (Utils::ReadExtendedLengthPath), <idn> appended unless it is the last name, and "Application"
// appended when the folder would contain the user data folder; a folder so named that holds only
// files of others (HoldsOnlyOthersFiles) gets the product's folder <idn> inside it instead.
std::wstring NormalizeInstallDir(const std::wstring& folder, const ConfigInfo& config);
// The folder exists and holds entries, and none of an install of the product: no version file
// (nor its set-aside copy), no install journal, and no unpacked folder of this version with the
// main executable (what option "S" installs from). No install may take such a folder.
bool HoldsOnlyOthersFiles(const std::wstring& folder, const ConfigInfo& config);
// Windows starts no program whose path passes 259 characters, however its files were written.
inline constexpr size_t kMaxStartablePathChars = 259;
// The longest path of a program an install in <installDir> starts: the launcher and the
// uninstaller at its root, the application in the version folder.
size_t LongestProgramPathChars(const std::wstring& installDir, const ConfigInfo& config);
std::wstring GetProductRegKey(const std::wstring& key);    // "Software\<key>"
std::wstring GetUninstallRegKey(const std::wstring& key);  // "SOFTWARE\...\Uninstall\<key>"

// Desktop and start-menu paths: the common folders for all users, the user's otherwise.
std::wstring GetDesktopShortcutPath(const std::wstring& name, InstallMode mode);
std::wstring GetStartMenuShortcutPath(const std::wstring& name, InstallMode mode);
std::wstring GetStartMenuFolderPath(const std::wstring& name, InstallMode mode);

// Collects running processes named <exe> whose install folder holds the version file.
class COrvikProcessFinder {
 public:
  COrvikProcessFinder(std::wstring exeFileName, std::wstring versionFileName, std::wstring folderFilter);
  void OnFoundProcess(const CFoundProcess& process, bool& matched, bool& stop);
  std::vector<CFoundProcess> TakeFound() { return std::move(found_); }

 private:
  std::wstring exeFileName_;
  std::wstring versionFileName_;
  std::wstring folderFilter_;  // with trailing "\", or empty
  std::vector<CFoundProcess> found_;
};
bool FindProductProcesses(const ConfigInfo& config, std::vector<CFoundProcess>* found,
                          const std::wstring& folderFilter);

// The data folder's "channel_name": its JSON member "channel_name", else the whole text.
std::wstring ReadInstallChannel(const ConfigInfo& config);
// One line appended to "%LOCALAPPDATA%\<dataDirName>\update\update_report.json". Silent on failure.
void AppendUpdateReport(const std::wstring& dataDirName, const std::string& eventName,
                        const std::string& failReason, const std::string& extra1Key,
                        const std::string& extra1Val, const std::string& extra2Key,
                        const std::string& extra2Val);

}  // namespace ProjUtils
