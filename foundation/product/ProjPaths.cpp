/*
 * Works out where an install lives by combining registry records with checks on disk. The mode
 * selects the registry root and the product key selects the record, but GetInstalledDir accepts a
 * recorded folder only while IsInstallDir still finds a main executable and the version file in
 * it. GetMainExePath carries that check and also serves HoldsOnlyOthersFiles, which
 * NormalizeInstallDir asks before it settles on a folder. Nothing is cached, so two calls can
 * differ when the disk or the registry changes between them.
 */
#include <algorithm>
#include <memory>
#include <string>

#include <cJSON.h>

#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/LongPathUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/VersionIni.h"
#include "foundation/product/journal/JournalFormat.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/text/JsonUtils.h"
#include "foundation/text/StringUtils.h"

namespace ProjUtils {

// kInstallModeNone also gives the current user's root, so a caller that must tell "none" apart has
// to test the mode first.
HKEY GetRegRoot(InstallMode mode) { return mode == kInstallModeMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Read, parse and missing-file failures are logged here and leave errorText untouched. It is set
// only when the JSON was parsed but launchName is absent or not a plain relative path, which lets
// GetMainExePath decide whether that is worth logging.
bool ReadManifestLaunchName(const std::wstring& versionDir, std::wstring* exePath, std::wstring* errorText) {
  const std::wstring manifestPath = Utils::PathJoin(versionDir, kVersionManifestName);
  std::string text;
  if (Utils::ReadWholeFile(manifestPath, text) <= 0 || text.empty()) {
    LogError(L"Read manifest.json failed, path=%s", manifestPath.c_str());
    return false;
  }
  cJSON* root = cJSON_Parse(text.c_str());
  // The guard holds the address of root, not the tree, and releases the tree on every return
  // below.
  std::unique_ptr<cJSON*, decltype(&Utils::FreeJson)> guard(&root, &Utils::FreeJson);
  const std::wstring wideText = Utils::Utf8ToWide(text);
  if (!root) {
    LogError(L"Parse manifest.json failed, text=%s", wideText.c_str());
    return false;
  }
  std::wstring launchName = Utils::Utf8ToWide(JsonUtils::GetString(root, "launchName", ""));
  // The manifest comes with the package: it may name a file anywhere inside its own version
  // folder, never steer the launch to a path outside it.
  if (launchName.empty() || !Utils::IsPlainRelativePath(launchName)) {
    if (!launchName.empty()) LogError(L"Invalid launchName in manifest.json, name=%s", launchName.c_str());
    if (errorText) *errorText = L"Not find launchName in manifest.json, text=" + wideText;
    return false;
  }
  // The manifest may use "/" between folders: "bin/app.exe" is joined as "bin\app.exe", so the
  // returned path has one kind of separator.
  for (wchar_t& c : launchName)
    if (c == L'/') c = L'\\';
  const std::wstring path = Utils::PathJoin(versionDir, launchName);
  if (!Utils::FileExists(path)) {
    LogError(L"Not exists launchName file, path=%s", path.c_str());
    return false;
  }
  if (exePath) *exePath = path;
  return true;
}

// The first of three sources whose file exists wins: the manifest, the configured name, then
// kPackageMainExeName. fromManifest is reset at once and so is valid after a failure too, while
// exePath is written only on success.
bool GetMainExePath(const std::wstring& folder, const ConfigInfo& config, std::wstring* exePath,
                    bool* fromManifest) {
  if (fromManifest) *fromManifest = false;
  std::wstring errorText;
  std::wstring path;
  if (ReadManifestLaunchName(folder, &path, &errorText)) {
    if (fromManifest) *fromManifest = true;
  } else if (!config.exeFileName.empty() && Utils::FileExists(Utils::PathJoin(folder, config.exeFileName))) {
    path = Utils::PathJoin(folder, config.exeFileName);
  } else if (Utils::FileExists(Utils::PathJoin(folder, kPackageMainExeName))) {
    path = Utils::PathJoin(folder, kPackageMainExeName);
  } else {
    // The manifest's complaint waits until here because a folder without a usable launchName may
    // still start through one of the two fixed names.
    if (!errorText.empty()) LogError(L"%s", errorText.c_str());
    return false;
  }
  if (exePath) *exePath = path;
  return true;
}

bool GetVersionIniPath(const std::wstring& installDir, std::wstring* iniPath) {
  const std::wstring path = Utils::PathJoin(installDir, kVersionIniName);
  if (!Utils::FileExists(path)) return false;
  if (iniPath) *iniPath = path;
  return true;
}

bool IsInstallDir(const std::wstring& folder, const ConfigInfo& config) {
  return !folder.empty() && GetMainExePath(folder, config, nullptr, nullptr) && GetVersionIniPath(folder, nullptr);
}

std::wstring GetInstalledDir(const ConfigInfo& config, InstallMode mode) {
  const std::wstring folder =
      Utils::ReadRegString(GetRegRoot(mode), GetProductRegKey(config.productInfoKey), kInstallDirValue, L"");
  if (folder.empty() || !IsInstallDir(folder, config)) return L"";
  return Utils::EnsureTrailingSlash(folder);
}

// An install already registered for this mode wins over the standard folder, so a repeated install
// goes over the old one and not beside it.
std::wstring GetDefaultInstallDir(const ConfigInfo& config, InstallMode mode) {
  const std::wstring installed = GetInstalledDir(config, mode);
  if (!installed.empty()) return installed;
  if (mode == kInstallModeMachine) return Utils::GetProgramFilesDir(config.installDirName);
  return Utils::GetLocalAppDataDir(Utils::PathJoin(config.installDirName, L"Application"), true);
}

// Only asks whether a folder is recorded, not whether it still holds an install. After the folder
// was deleted by hand this can still report a mode while GetInstalledDir returns empty for it.
InstallMode GetInstalledMode(const std::wstring& productInfoKey) {
  const std::wstring key = GetProductRegKey(productInfoKey);
  if (!Utils::ReadRegString(HKEY_LOCAL_MACHINE, key, kInstallDirValue, L"").empty()) return kInstallModeMachine;
  if (!Utils::ReadRegString(HKEY_CURRENT_USER, key, kInstallDirValue, L"").empty()) return kInstallModeUser;
  return kInstallModeNone;
}

InstallMode FindInstallModeOfFolder(const ConfigInfo& config, const std::wstring& installDir) {
  const std::wstring key = GetProductRegKey(config.productInfoKey);
  const struct {
    HKEY root;
    // The machine record comes first, as in GetInstalledMode: when both records name the folder,
    // the answer is all users.
    InstallMode mode;
  } places[] = {{HKEY_LOCAL_MACHINE, kInstallModeMachine}, {HKEY_CURRENT_USER, kInstallModeUser}};
  for (const auto& place : places) {
    const std::wstring dir = Utils::ReadRegString(place.root, key, kInstallDirValue, L"");
    if (dir.empty()) continue;
    // The text comparison, with the trailing slash evened out, settles the usual case. The file
    // identity catches another spelling of the same folder, such as a short 8.3 name.
    if (Utils::EqualsNoCase(Utils::EnsureTrailingSlash(dir), Utils::EnsureTrailingSlash(installDir)) ||
        Utils::IsSameFileObject(dir, installDir))
      return place.mode;
  }
  return kInstallModeNone;
}

size_t LongestProgramPathChars(const std::wstring& installDir, const ConfigInfo& config) {
  const std::wstring versionDir = Utils::PathJoin(installDir, config.versionDirName);
  size_t longest = 0;
  for (const std::wstring& program :
       {Utils::PathJoin(installDir, config.exeFileName), Utils::PathJoin(installDir, kUninstallerFileName),
        Utils::PathJoin(versionDir, config.exeFileName)})
    longest = std::max(longest, program.size());
  return longest;
}

std::wstring NormalizeInstallDir(const std::wstring& folder, const ConfigInfo& config) {
  std::wstring result = folder;
  for (wchar_t& c : result) {
    if (c == L'/') c = L'\\';
  }
  // "\\?\C:\..." is the folder "C:\...": the install records, starts and removes it by that name.
  result = Utils::ReadExtendedLengthPath(result);
  // With installDirName "KestroDesk", "D:\Tools" becomes "D:\Tools\KestroDesk", while
  // "D:\KestroDesk" keeps its name. The comparison ignores case, so "D:\kestrodesk" gets no second
  // folder.
  if (!Utils::EqualsNoCase(Utils::GetFileName(result, false), config.installDirName))
    result = Utils::PathJoin(result, config.installDirName);
  // A folder that contains the user data folder would be emptied by an uninstall: install
  // into its "Application" subfolder instead.
  const std::wstring dataDir = Utils::GetLocalAppDataDir(config.dataDirName, false);
  // The slash makes this a test for a containing folder: without it "C:\A\Kestro" would seem to
  // contain "C:\A\KestroDesk".
  if (!dataDir.empty() && Utils::StartsWithNoCase(dataDir, Utils::EnsureTrailingSlash(result)))
    result = Utils::PathJoin(result, L"Application");
  // The product's name on a folder of the user's own files does not make it an install folder:
  // the install goes into the product's folder inside it, as for any other folder named.
  else if (HoldsOnlyOthersFiles(result, config))
    result = Utils::PathJoin(result, config.installDirName);
  return result;
}

// True needs proof on both sides: at least one entry, and no trace of an install. A folder that is
// missing, empty or cannot be listed gives false.
bool HoldsOnlyOthersFiles(const std::wstring& folder, const ConfigInfo& config) {
  if (!Utils::IsDirectory(folder)) return false;
  for (const std::wstring& ours : {std::wstring(kVersionIniName), std::wstring(kVersionIniName) + kVersionIniAsideSuffix,
                                   std::wstring(kJournalFileName)}) {
    if (GetFileAttributesW(Utils::PathJoin(folder, ours).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  }
  std::wstring mainExe;
  // Without a configured version there is no version folder to look for, so this trace is skipped.
  if (!config.productVersion.empty() &&
      GetMainExePath(Utils::PathJoin(folder, config.productVersion), config, &mainExe, nullptr))
    return false;
  WIN32_FIND_DATAW found = {};
  const HANDLE search = FindFirstFileExW(Utils::PathJoin(folder, L"*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool holdsEntries = false;
  // An empty folder still lists "." and "..", so these must not count. The loop stops at the first
  // real entry, because one is enough.
  do {
    holdsEntries = wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0;
  } while (!holdsEntries && FindNextFileW(search, &found));
  FindClose(search);
  return holdsEntries;
}

std::wstring GetProductRegKey(const std::wstring& key) { return L"Software\\" + key; }

std::wstring GetUninstallRegKey(const std::wstring& key) {
  return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key;
}

std::wstring GetDesktopShortcutPath(const std::wstring& name, InstallMode mode) {
  const std::wstring file = name + L".lnk";
  return mode == kInstallModeMachine ? Utils::GetCommonDesktopPath(file) : Utils::GetUserDesktopPath(file);
}

std::wstring GetStartMenuShortcutPath(const std::wstring& name, InstallMode mode) {
  const std::wstring file = name + L".lnk";
  return mode == kInstallModeMachine ? Utils::GetCommonProgramsPath(file) : Utils::GetUserProgramsPath(file);
}

// Unlike the two shortcut paths above, the name gets no ".lnk" here, since it names a folder.
std::wstring GetStartMenuFolderPath(const std::wstring& name, InstallMode mode) {
  return mode == kInstallModeMachine ? Utils::GetCommonProgramsPath(name) : Utils::GetUserProgramsPath(name);
}

}  // namespace ProjUtils
