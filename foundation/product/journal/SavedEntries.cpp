#include "foundation/product/journal/SavedEntries.h"

#include <algorithm>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/LinkRouterShare.h"
#include "foundation/product/ProductShellNames.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/journal/JournalLimits.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/KnownFolderUtils.h"

namespace InstallUtils {
namespace {

bool IsFolder(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Every file below <folder>, deepest last; what a link leads to is not ours, so links are passed
// over.
void CollectFilePaths(const std::wstring& folder, std::vector<std::wstring>* paths) {
  WIN32_FIND_DATAW found = {};
  UniqueFindHandle find(FindFirstFileW(Utils::PathJoin(folder, L"*").c_str(), &found));
  if (!find) return;
  do {
    const std::wstring name = found.cFileName;
    if (name.empty() || name == L"." || name == L"..") continue;
    const std::wstring path = Utils::PathJoin(folder, name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      CollectFilePaths(path, paths);
    else
      paths->push_back(path);
  } while (FindNextFileW(find.get(), &found));
}

void CollectFiles(const std::wstring& folder, std::vector<SavedFile>* files) {
  std::vector<std::wstring> paths;
  CollectFilePaths(folder, &paths);
  for (const std::wstring& path : paths) files->push_back(SaveFile(path));
}

bool SameFile(const SavedFile& saved) {
  const DWORD attributes = GetFileAttributesW(saved.path.c_str());
  if (!saved.existed) return attributes == INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  std::string bytes;
  return Utils::ReadFileBytes(saved.path, &bytes) && bytes == saved.bytes;
}

SavedKey AbsentKey(const std::wstring& name) {
  SavedKey saved;
  saved.name = name;
  return saved;
}

// One key without its sub keys: its values. <valueName> is the caller's
// buffer for the longest value name the registry allows.
SavedKey ReadKeyItself(HKEY key, const std::wstring& name, std::wstring& valueName) {
  SavedKey saved;
  saved.name = name;
  saved.existed = true;
  for (DWORD i = 0;; ++i) {
    DWORD nameChars = static_cast<DWORD>(valueName.size());
    DWORD type = 0;
    DWORD size = 0;
    if (RegEnumValueW(key, i, valueName.data(), &nameChars, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    SavedKey::Value value{std::wstring(valueName.data(), nameChars), type, std::string(size, '\0')};
    DWORD read = size;
    if (RegQueryValueExW(key, value.name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data.data()),
                         &read) == ERROR_SUCCESS) {
      value.data.resize(read);
      saved.values.push_back(std::move(value));
    }
  }
  return saved;
}

// The key and its sub keys depth first, walked with a stack of its own: a same-user program can
// nest a product key as deep as it likes, and a thread's stack is small.
SavedKey ReadKey(HKEY parent, const std::wstring& name) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return AbsentKey(name);
  std::wstring valueName(16384, L'\0');
  struct Level {
    UniqueHKey key;
    SavedKey* saved;  // stays in place: only the top's sub keys grow, and none of them is on the path
    DWORD next = 0;
  };
  SavedKey root = ReadKeyItself(raw, name, valueName);
  std::vector<Level> path;
  path.push_back({UniqueHKey(raw), &root});
  while (!path.empty()) {
    Level& top = path.back();
    wchar_t subName[256];
    DWORD chars = ARRAYSIZE(subName);
    if (RegEnumKeyExW(top.key.get(), top.next++, subName, &chars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      path.pop_back();
      continue;
    }
    if (path.size() > static_cast<size_t>(ProjUtils::kMaxSavedKeyDepth)) {
      LogError(L"registry key '%s' has sub keys deeper than %d levels: read no further", name.c_str(),
               ProjUtils::kMaxSavedKeyDepth);
      root.incomplete = true;
      return root;
    }
    const std::wstring subKey(subName, chars);
    if (RegOpenKeyExW(top.key.get(), subKey.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) {
      top.saved->subKeys.push_back(AbsentKey(subKey));
      continue;
    }
    SavedKey& sub = top.saved->subKeys.emplace_back(ReadKeyItself(raw, subKey, valueName));
    path.push_back({UniqueHKey(raw), &sub});
  }
  return root;
}

bool WriteKey(HKEY parent, const SavedKey& saved) {
  HKEY raw = nullptr;
  if (RegCreateKeyExW(parent, saved.name.c_str(), 0, nullptr, 0, KEY_WRITE | WRITE_DAC, nullptr, &raw, nullptr) !=
      ERROR_SUCCESS)
    return false;
  UniqueHKey key(raw);
  bool ok = true;
  for (const SavedKey::Value& value : saved.values) {
    ok = RegSetValueExW(key.get(), value.name.c_str(), 0, value.type,
                        reinterpret_cast<const BYTE*>(value.data.data()),
                        static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS && ok;
  }
  for (const SavedKey& sub : saved.subKeys) ok = WriteKey(key.get(), sub) && ok;
  return ok;
}

// The access list a key has now (a self-relative descriptor), or nothing when it is gone.
std::string KeyAccess(HKEY root, const std::wstring& name) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(root, name.c_str(), 0, READ_CONTROL, &raw) != ERROR_SUCCESS) return {};
  UniqueHKey key(raw);
  DWORD size = 0;
  RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
  std::string access(size, '\0');
  if (size == 0 || RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, access.data(), &size) != ERROR_SUCCESS)
    return {};
  return access;
}

// Last, so that an access list that refuses writes does not refuse the key's values.
bool SetKeyAccess(HKEY root, const std::wstring& name, std::string access) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(root, name.c_str(), 0, WRITE_DAC, &raw) != ERROR_SUCCESS) return false;
  UniqueHKey key(raw);
  return RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, access.data()) == ERROR_SUCCESS;
}

}  // namespace

SavedFile SaveFile(const std::wstring& path) {
  SavedFile saved;
  saved.path = path;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return saved;
  saved.existed = Utils::ReadFileBytes(path, &saved.bytes);
  saved.attributes = attributes;
  return saved;
}

SavedFolder SaveFolder(const std::wstring& path) {
  SavedFolder saved;
  saved.path = path;
  saved.existed = IsFolder(path);
  if (saved.existed) CollectFiles(path, &saved.files);
  return saved;
}

SavedKey SaveKey(HKEY root, const std::wstring& subKey) { return ReadKey(root, subKey); }

SavedValue SaveValue(HKEY root, const std::wstring& subKey, const std::wstring& name) {
  const SavedValue absent{.key = subKey, .name = name, .existed = false, .type = 0, .data = {}};
  SavedValue saved = absent;
  DWORD size = 0;
  if (RegGetValueW(root, subKey.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &saved.type, nullptr, &size) !=
      ERROR_SUCCESS)
    return saved;
  saved.data.assign(size, '\0');
  if (RegGetValueW(root, subKey.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &saved.type, saved.data.data(),
                   &size) != ERROR_SUCCESS)
    return absent;
  saved.data.resize(size);
  saved.existed = true;
  return saved;
}

bool RestoreValue(HKEY root, const SavedValue& saved) {
  const SavedValue now = SaveValue(root, saved.key, saved.name);
  if (now.existed == saved.existed && (!saved.existed || (now.type == saved.type && now.data == saved.data)))
    return true;
  LSTATUS status = ERROR_SUCCESS;
  if (saved.existed) {
    status = RegSetKeyValueW(root, saved.key.c_str(), saved.name.c_str(), saved.type, saved.data.data(),
                             static_cast<DWORD>(saved.data.size()));
  } else {
    status = RegDeleteKeyValueW(root, saved.key.c_str(), saved.name.c_str());
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  if (status == ERROR_SUCCESS) return true;
  LogError(L"Restore registry value '%s' of '%s' failed, error=%d", saved.name.c_str(), saved.key.c_str(),
           static_cast<int>(status));
  return false;
}

bool RestoreFile(const SavedFile& saved) {
  if (SameFile(saved)) return true;
  SetFileAttributesW(saved.path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!saved.existed) {
    if (DeleteFileW(saved.path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    LogError(L"Restore, delete '%s' failed, error=%d", saved.path.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  Utils::EnsureDirectory(Utils::GetDirPath(saved.path), true);
  if (Utils::WriteWholeFile(saved.path, saved.bytes, false) != static_cast<int64_t>(saved.bytes.size())) {
    LogError(L"Restore '%s' failed, error=%d", saved.path.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  SetFileAttributesW(saved.path.c_str(), saved.attributes);
  return true;
}

bool RestoreFolder(const SavedFolder& saved) {
  if (!saved.existed) {
    if (IsFolder(saved.path)) Utils::DeleteDirRecursive(saved.path);
    return !IsFolder(saved.path);
  }
  bool ok = true;
  std::vector<std::wstring> now;
  CollectFilePaths(saved.path, &now);
  for (const std::wstring& path : now) {
    bool kept = false;
    for (const SavedFile& file : saved.files) kept = kept || _wcsicmp(file.path.c_str(), path.c_str()) == 0;
    if (!kept) ok = RestoreFile(SavedFile{path, false, {}, 0}) && ok;
  }
  Utils::EnsureDirectory(saved.path, true);
  for (const SavedFile& file : saved.files) ok = RestoreFile(file) && ok;
  return ok;
}

bool RestoreKey(HKEY root, const SavedKey& saved) {
  if (ReadKey(root, saved.name) == saved) return true;
  // The access list is the key's own of now, never one from a saved copy.
  const std::string access = KeyAccess(root, saved.name);
  const LSTATUS deleted = RegDeleteTreeW(root, saved.name.c_str());
  if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
    LogError(L"Restore, delete registry key '%s' failed, error=%d", saved.name.c_str(), static_cast<int>(deleted));
    return false;
  }
  if (!saved.existed) return true;
  if (WriteKey(root, saved) && (access.empty() || SetKeyAccess(root, saved.name, access))) return true;
  LogError(L"Restore registry key '%s' failed", saved.name.c_str());
  return false;
}

bool RestoreInstallEntries(const SavedInstallEntries& saved) {
  bool ok = true;
  for (const SavedFile& file : saved.files) ok = RestoreFile(file) && ok;
  for (const SavedFolder& folder : saved.folders) ok = RestoreFolder(folder) && ok;
  for (const auto& [root, key] : saved.keys) ok = RestoreKey(root, key) && ok;
  for (const auto& [root, value] : saved.values) ok = RestoreValue(root, value) && ok;
  return ok;
}

SavedInstallEntries SaveProductShortcuts(const std::wstring& displayName, const std::wstring& browserSuffix, ProjUtils::InstallMode mode) {
  SavedInstallEntries saved;
  for (const std::wstring& name : {displayName, displayName + browserSuffix}) {
    saved.files.push_back(SaveFile(ProjUtils::GetDesktopShortcutPath(name, mode)));
    saved.files.push_back(SaveFile(ProjUtils::GetStartMenuShortcutPath(name, mode)));
  }
  saved.folders.push_back(SaveFolder(ProjUtils::GetStartMenuFolderPath(displayName, mode)));
  return saved;
}

SavedInstallEntries SaveProductKeys(const std::wstring& productInfoKey, const std::wstring& uninstallKey, ProjUtils::InstallMode mode) {
  SavedInstallEntries saved;
  const HKEY root = ProjUtils::GetRegRoot(mode);
  if (!productInfoKey.empty()) saved.keys.emplace_back(root, SaveKey(root, ProjUtils::GetProductRegKey(productInfoKey)));
  if (!uninstallKey.empty()) saved.keys.emplace_back(root, SaveKey(root, ProjUtils::GetUninstallRegKey(uninstallKey)));
  return saved;
}

SavedInstallEntries SaveLinkRouter(ProjUtils::InstallMode mode) {
  SavedInstallEntries saved;
  if (mode == ProjUtils::kInstallModeMachine) return saved;
  saved.folders.push_back(SaveFolder(ProjUtils::GetLinkRouterFolder()));
  saved.keys.emplace_back(HKEY_CURRENT_USER, SaveKey(HKEY_CURRENT_USER, ProjUtils::kLinkRouterProtocolKey));
  return saved;
}

ShellRegistrationPlaces GetShellRegistrationPlaces(const ConfigInfo& config, ProjUtils::InstallMode mode) {
  ShellRegistrationPlaces places;
  if (mode == ProjUtils::kInstallModeMachine) return places;
  const ProjUtils::ProductShellNames names = ProjUtils::GetProductShellNames(config);
  const std::wstring clsid = names.shellExtClsid;
  const std::wstring progId = names.imageProgId;
  places.keys = {{L"shell-extension", L"Software\\Classes\\CLSID\\" + clsid},
                 {L"context-menu-handler", L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\" + clsid},
                 {L"image-file-type", L"Software\\Classes\\" + progId},
                 {L"protocol-handlers", L"Software\\" + std::wstring(names.productName) + L"\\AppProtocolHandlers\\" + progId}};
  if (!config.autolaunchKey.empty())
    places.values.push_back({L"autorun", L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", config.autolaunchKey});
  for (const wchar_t* ext : ProjUtils::kImageExtensions)
    places.values.push_back({L"open-with" + std::wstring(ext), L"Software\\Classes\\" + std::wstring(ext) + L"\\OpenWithProgids", progId});
  places.values.push_back({L"registered-application", L"Software\\RegisteredApplications", names.productName});
  return places;
}

SavedInstallEntries SaveShellRegistrations(const ConfigInfo& config, ProjUtils::InstallMode mode) {
  SavedInstallEntries saved;
  const ShellRegistrationPlaces places = GetShellRegistrationPlaces(config, mode);
  for (const auto& place : places.keys)
    saved.keys.emplace_back(HKEY_CURRENT_USER, SaveKey(HKEY_CURRENT_USER, place.key));
  for (const auto& place : places.values)
    saved.values.emplace_back(HKEY_CURRENT_USER, SaveValue(HKEY_CURRENT_USER, place.key, place.name));
  return saved;
}

void Append(SavedInstallEntries& to, SavedInstallEntries more) {
  for (SavedFile& file : more.files) to.files.push_back(std::move(file));
  for (SavedFolder& folder : more.folders) to.folders.push_back(std::move(folder));
  for (auto& key : more.keys) to.keys.push_back(std::move(key));
  for (auto& value : more.values) to.values.push_back(std::move(value));
}

}  // namespace InstallUtils
