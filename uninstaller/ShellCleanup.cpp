/*
 * Clears registry keys, registry values and folders that tie an installed product to the Windows
 * shell. Several helpers first check ownership: they compare a recorded path with the install
 * folder, look for that folder inside value names, or check that no product sharing the link
 * router remains. The toast cleanup is a chain in which each key holds the name of the next, so a
 * value is read before its key is deleted. No state is shared between calls. The link router check
 * looks at the disk and the registry, so it must run after the product's own program file or
 * install entry is gone.
 */
#include "uninstaller/ShellCleanup.h"

#include <windows.h>
// After windows.h, which they need.
#include <shlobj.h>
#include <shlwapi.h>

#include <cwctype>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/LinkRouterShare.h"
#include "foundation/system/BrowserProfileUtils.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/text/StringUtils.h"

namespace UninstallUtils {

namespace {

constexpr wchar_t kAppUserModelIdKey[] = L"Software\\Classes\\AppUserModelId";
// A longer value name does not fit the buffer and is skipped by DeleteValuesNamingDir.
constexpr DWORD kValueNameChars = 512;
// Counts the terminator, so a text of up to 259 characters can be read. A longer one makes
// ReadValueText return empty, which its callers treat like a missing value.
constexpr DWORD kRegValueChars = 260;

// A key that is already gone counts as deleted.
bool DeleteTreeOk(HKEY root, const std::wstring& key) {
  const LSTATUS status = SHDeleteKeyW(root, key.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// A missing key gives the same status as a missing value, so both count as success.
bool DeleteValueOk(const std::wstring& key, const std::wstring& name) {
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Makes the shell drop its cached associations. This event takes no items, hence the two null
// pointers.
void AnnounceAssociationChange() { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}". The texts come from the registry, where anything
// may have written them, and become key names below CLSID: nothing else may pass.
bool IsGuidText(const std::wstring& text) {
  // 38 is 32 hex digits, four dashes and two braces.
  if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    // With the brace at 0, the first eight digits fill 1 to 8 and a dash follows at 9. Three
    // groups of four put the other dashes at 14, 19 and 24, and the last twelve digits end at 36.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != L'-' : !iswxdigit(text[i])) return false;
  }
  return true;
}

// The program a LocalServer32 command names: the quoted part, else up to the first blank.
std::wstring CommandProgram(const std::wstring& command) {
  std::wstring text = Utils::TrimBlanks(command);
  if (!text.empty() && text.front() == L'"') {
    // The text starts at index 1, so its length is end - 1: for "C:\a b\x.exe" the closing quote
    // is at 13 and 12 characters are taken. Without a closing quote the rest of the command is
    // used.
    const size_t end = text.find(L'"', 1);
    return text.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
  }
  // An unquoted path with a blank is cut short, as in C:\Program for C:\Program Files\x.exe.
  // Without any blank the whole text is returned.
  return text.substr(0, text.find(L' '));
}

// An empty key reads from the handle passed as root, and a null valueName reads the key's default
// value. Any failure gives an empty text, so callers cannot tell an absent value from an empty
// one.
std::wstring ReadValueText(HKEY root, const std::wstring& key, const wchar_t* valueName) {
  wchar_t buffer[kRegValueChars + 1] = {};
  DWORD size = kRegValueChars * sizeof(wchar_t);
  if (RegGetValueW(root, key.c_str(), valueName, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
    return {};
  return buffer;
}

}  // namespace

bool RemoveShellExtension(const ConfigInfo& config, const std::wstring& installDir) {
  const ProjUtils::ProductShellNames names = ProjUtils::GetProductShellNames(config);
  const std::wstring clsid = names.shellExtClsid;
  const std::wstring appPath =
      Utils::ReadRegString(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + clsid, L"app_path", L"");
  // The trailing slash keeps C:\Apps\Kestro from matching C:\Apps\KestroDesk. An absent app_path
  // does not block the removal.
  if (!appPath.empty() && !Utils::StartsWithNoCase(appPath, Utils::EnsureTrailingSlash(installDir)))
    return false;
  // Both deletes run before their results are combined, so a failure of the first does not skip
  // the second.
  const bool classOk = DeleteTreeOk(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid);
  const bool handlerOk = DeleteTreeOk(HKEY_CLASSES_ROOT, L"*\\shellex\\ContextMenuHandlers\\" + clsid);
  const std::wstring temp = Utils::GetTempPath(L"");
  // Without a temp path the join would not name a folder below it, so the step is skipped. Its
  // outcome does not affect the result.
  if (!temp.empty()) Utils::DeleteDirRecursive(Utils::PathJoin(temp, names.shellExtName), true);
  return classOk && handlerOk;
}

LinkRouterRemoval DefaultLinkRouterRemoval() {
  return {ProjUtils::kLinkRouterProtocolKey, ProjUtils::GetLinkRouterFolder()};
}

void RemoveLinkRouter(const ConfigInfo& config) { RemoveLinkRouter(config, DefaultLinkRouterRemoval()); }

void RemoveLinkRouter(const ConfigInfo& config, const LinkRouterRemoval& places) {
  const ProductKind kind = config.GetProductKind();
  if (kind != kProductKindKestro && kind != kProductKindKestroDesk) return;
  // This also finds the product being uninstalled if its install entry and program file are both
  // still there, and the router then stays.
  if (IsLinkRouterStillNeeded()) {
    LogInfo(L"Keep Kestro Link Router because Kestro or KestroDesk is still installed.");
    return;
  }
  // The status is kept because three outcomes differ: a deleted key is announced to the shell, a
  // missing one passes silently, and anything else is logged. The folder is removed in every case.
  const LSTATUS status = SHDeleteKeyW(HKEY_CURRENT_USER, places.protocolKey.c_str());
  if (status == ERROR_SUCCESS) {
    AnnounceAssociationChange();
  } else if (status != ERROR_FILE_NOT_FOUND) {
    LogWarn(L"Delete kestro protocol registry failed, skip, error=%d", static_cast<int>(status));
  }
  if (!places.routerDir.empty() && Utils::IsDirectory(places.routerDir)) {
    Utils::DeleteDirRecursive(places.routerDir, true);
    LogInfo(L"Kestro Link Router removed because no supported product remains.");
  }
}

bool IsProductInstalled(const std::wstring& productKey, const std::wstring& exeName) {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    const std::wstring dir = Utils::ReadRegString(root, L"Software\\" + productKey, ProjUtils::kInstallDirValue, L"");
    // The registry entry alone is not enough: a stale entry whose program file is gone does not
    // count as installed.
    if (!dir.empty() && Utils::FileExists(Utils::PathJoin3(dir, L"app\\", exeName))) return true;
  }
  return false;
}

bool IsLinkRouterStillNeeded() {
  return IsProductInstalled(L"Kestro", L"Kestro.exe") || IsProductInstalled(L"KestroDesk", L"KestroDesk.exe");
}

// openError must format one %d and removalLine one %s, since they receive the status and the value
// name.
void DeleteValuesNamingDir(const std::wstring& key, const std::wstring& installDir,
                           const wchar_t* openError, const wchar_t* removalLine) {
  const std::wstring folder = Utils::EnsureTrailingSlash(installDir);
  // An empty folder could not tell the product's entries from others, so nothing is touched.
  if (folder.empty()) return;
  std::vector<std::wstring> names;
  {
    // Names are only collected here. Deleting during the enumeration would shift the indexes and
    // skip entries, so the deletes wait until this block has closed the key.
    UniqueHKey handle;
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, handle.put());
    if (status != ERROR_SUCCESS) {
      LogError(openError, static_cast<int>(status));
      return;
    }
    for (DWORD i = 0;; ++i) {
      wchar_t name[kValueNameChars + 1] = {};
      // The call overwrites length with the name's length, so it is set again for each value.
      DWORD length = kValueNameChars + 1;
      const LSTATUS next = RegEnumValueW(handle.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
      // The loop header still advances i, so an overlong name is passed over instead of ending the
      // enumeration.
      if (next == ERROR_MORE_DATA) continue;
      if (next != ERROR_SUCCESS) break;
      if (StrStrIW(name, folder.c_str())) names.emplace_back(name, length);
    }
  }
  for (const std::wstring& name : names) {
    LogInfo(removalLine, name.c_str());
    Utils::DeleteRegValue(key, name);
  }
}

void DeleteApplinkReg(const std::wstring& installDir) {
  DeleteValuesNamingDir(L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\MuiCache",
                        installDir, L"DeleteApplinkReg RegOpenKeyExW failed, error=%d",
                        L"Uninstall remove applink info '%s'");
}

void DeleteWerReg(const std::wstring& installDir) {
  DeleteValuesNamingDir(L"SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\RuntimeExceptionHelperModules",
                        installDir, L"DeleteWerReg RegOpenKeyExW failed, error=%d",
                        L"Uninstall remove wer info '%s'");
}

// A key name cannot contain a backslash. C:\Apps\Kestro and app\Kestro.exe give
// C:.Apps.Kestro.app.Kestro.exe; the colon stays.
std::wstring MakeDottedPath(const std::wstring& a, const std::wstring& b) {
  std::wstring path = Utils::PathJoin(a, b);
  for (wchar_t& c : path)
    if (c == L'\\') c = L'.';
  return path;
}

// The result says whether a non-empty text was read, not whether the key was deleted; a failed
// delete is only logged. The output is untouched when the subkey cannot be opened.
bool DeleteRegKeyReadingValue(const std::wstring& key, const std::wstring& subKey,
                              const wchar_t* valueName, std::wstring* value) {
  // An empty name would address the parent key itself.
  if (subKey.empty()) return false;
  UniqueHKey parent;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, parent.put()) != ERROR_SUCCESS) return false;
  bool read = false;
  {
    UniqueHKey child;
    if (RegOpenKeyExW(parent.get(), subKey.c_str(), 0, KEY_READ, child.put()) == ERROR_SUCCESS) {
      const std::wstring text = ReadValueText(child.get(), L"", valueName);
      read = !text.empty();
      if (value) *value = text;
    }
  }
  // This call refuses a key that still has subkeys, so callers must delete children first.
  const LSTATUS status = RegDeleteKeyExW(parent.get(), subKey.c_str(), KEY_WOW64_64KEY, 0);
  if (status == ERROR_SUCCESS)
    LogInfo(L"Deleted registry key successfully.");
  else
    LogInfo(L"Deleted registry key failed, error: %ld", static_cast<long>(status));
  return read;
}

bool DeleteWnsPushRegKey(const std::wstring& installDir, const std::wstring& relativeExePath) {
  const std::wstring name = MakeDottedPath(installDir, relativeExePath);
  // Key names below AppUserModelId and CLSID are joined from what the registry holds; only
  // GUIDs may become key names, so a planted value cannot point the deletes at other keys.
  std::wstring guid;
  // The key is deleted before its text is checked, so a bad GUID ends the chain but does not bring
  // the key back.
  if (!DeleteRegKeyReadingValue(kAppUserModelIdKey, name, L"NotificationGUID", &guid) || !IsGuidText(guid)) {
    LogInfo(L"DeleteWnsPushRegKey failed.");
    return false;
  }
  std::wstring activator;
  if (!DeleteRegKeyReadingValue(kAppUserModelIdKey, guid, L"CustomActivator", &activator) ||
      !IsGuidText(activator)) {
    LogInfo(L"DeleteWnsPushRegKey failed.");
    return false;
  }
  // The activator class is ours only when its server is a program of this install; a class
  // that another program registered under that id stays.
  const std::wstring classKey = L"Software\\Classes\\CLSID\\" + activator;
  // Read before the deletes below, which remove the key holding the command.
  const std::wstring server = CommandProgram(ReadValueText(HKEY_CURRENT_USER, classKey + L"\\LocalServer32", nullptr));
  // A missing server gives an empty text, which cannot start with the folder, so that class is
  // kept too.
  if (!Utils::StartsWithNoCase(server, Utils::EnsureTrailingSlash(installDir))) {
    LogWarn(L"DeleteWnsPushRegKey keep activator %s, server '%s' is not in '%s'", activator.c_str(),
            server.c_str(), installDir.c_str());
    return false;
  }
  // The subkey goes first, because the class key cannot be deleted while it exists.
  DeleteRegKeyReadingValue(classKey, L"LocalServer32", nullptr, nullptr);
  DeleteRegKeyReadingValue(L"Software\\Classes\\CLSID", activator, nullptr, nullptr);
  LogInfo(L"DeleteWnsPushRegKey successful.");
  return true;
}

void DeleteImageProgIds(const ConfigInfo& config) {
  const ProjUtils::ProductShellNames names = ProjUtils::GetProductShellNames(config);
  bool ok = true;
  // The &= operator does not short-circuit, so every delete is tried even after one has failed.
  for (const wchar_t* ext : ProjUtils::kImageExtensions)
    ok &= DeleteValueOk(std::wstring(L"Software\\Classes\\") + ext + L"\\OpenWithProgids", names.imageProgId);
  ok &= DeleteTreeOk(HKEY_CURRENT_USER, std::wstring(L"Software\\Classes\\") + names.imageProgId);
  ok &= DeleteValueOk(L"Software\\RegisteredApplications", names.productName);
  ok &= DeleteTreeOk(HKEY_CURRENT_USER,
                     std::wstring(L"Software\\") + names.productName + L"\\AppProtocolHandlers\\" + names.imageProgId);
  if (ok)
    LogInfo(L"[ImageViewer] Image viewer file associations unregistered successfully!");
  else
    LogInfo(L"[ImageViewer] Some issues occurred during unregistration.");
  DeleteOpenWithListEntries(names.productExe);
  // Sent last, so that the shell rereads the associations after all the deletes.
  AnnounceAssociationChange();
}

void DeleteOpenWithListEntries(const std::wstring& exeName) {
  if (exeName.empty()) return;
  for (const wchar_t* ext : ProjUtils::kImageExtensions) {
    const std::wstring keyPath =
        std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\") + ext + L"\\OpenWithList";
    UniqueHKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ | KEY_WRITE, key.put()) != ERROR_SUCCESS)
      continue;
    DWORD count = 0, maxName = 0, maxData = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName,
                         &maxData, nullptr, nullptr) != ERROR_SUCCESS)
      continue;
    std::vector<std::wstring> matches;
    std::vector<wchar_t> name(maxName + 2);
    // Registry strings may lack a terminator. The spare bytes are not offered to the call and stay
    // zero: for a longest value of 22 bytes the buffer has 26.
    std::vector<BYTE> data(maxData + sizeof(wchar_t) * 2);
    for (DWORD i = 0; i < count; ++i) {
      DWORD nameLength = static_cast<DWORD>(name.size());
      DWORD dataSize = static_cast<DWORD>(data.size() - sizeof(wchar_t) * 2);
      DWORD type = 0;
      // Clears the previous value, whose tail could otherwise follow a shorter, unterminated one.
      std::fill(data.begin(), data.end(), 0);
      if (RegEnumValueW(key.get(), i, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize) !=
          ERROR_SUCCESS)
        continue;
      if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
      // Explorer keeps the program name in the data and not in the value name, so the data
      // decides.
      if (Utils::EqualsNoCase(reinterpret_cast<const wchar_t*>(data.data()), exeName))
        matches.emplace_back(name.data(), nameLength);
    }
    // Deleted after the enumeration, as removing values shifts the indexes.
    for (const std::wstring& match : matches)
      if (RegDeleteValueW(key.get(), match.c_str()) == ERROR_SUCCESS)
        LogInfo(L"Deleted OpenWithList value: %ls\\%ls", keyPath.c_str(), match.c_str());
  }
}

// Goes by the name alone and does not look at the command behind it, so the caller must pass the
// product's own value name.
bool DeleteAutoRunValue(const std::wstring& valueName) {
  return Utils::DeleteRegValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", valueName);
}

}  // namespace UninstallUtils
