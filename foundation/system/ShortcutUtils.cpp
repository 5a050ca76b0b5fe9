/*
 * Builds .lnk files through the shell's link object and deletes the shell's icon cache files. A
 * shortcut is first filled in memory, including its optional application id, and reaches the disk
 * only with the final save, so each property has to be set before that. Clearing the cache
 * collects the paths first, then deletes them and notifies the shell. COM is held by a scope
 * object for the length of a shortcut call.
 */
#include "foundation/system/ShortcutUtils.h"

#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwctype>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/logging/Logger.h"

namespace Utils {
namespace {

// PKEY_AppUserModel_ID, spelled out so no GUID-defining header is needed.
const PROPERTYKEY kAppUserModelId = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// COM for the length of one call. A thread already in the multithreaded apartment
// (RPC_E_CHANGED_MODE) can use the shell link as well; it just must not be uninitialised here.
class ComScope {
 public:
  // CoInitialize also succeeds with S_FALSE when the thread is already initialised, and that
  // success needs its own CoUninitialize. So owned_ follows SUCCEEDED, while ok_ also accepts the
  // changed-mode answer, which took no reference.
  ComScope() {
    const HRESULT hr = CoInitialize(nullptr);
    ok_ = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
    owned_ = SUCCEEDED(hr);
  }
  ~ComScope() {
    if (owned_) CoUninitialize();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  bool owned_ = false;
};

// A folder of that name does not count, and neither does a path whose attributes cannot be read.
bool FileExists(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Works on the link in memory, so it must run before CreateShortcut saves the file.
bool SetAppUserModelId(IShellLinkW* link, const wchar_t* id) {
  ComPtr<IPropertyStore> store;
  if (FAILED(link->QueryInterface(IID_IPropertyStore, store.put_void()))) return false;
  const size_t bytes = (wcslen(id) + 1) * sizeof(wchar_t);
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_LPWSTR;
  // PropVariantClear releases a VT_LPWSTR with CoTaskMemFree, so the string has to come from the
  // matching allocator; a pointer to the caller's id would be freed wrongly.
  value.pwszVal = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  if (!value.pwszVal) return false;
  memcpy(value.pwszVal, id, bytes);
  const bool ok = SUCCEEDED(store->SetValue(kAppUserModelId, value)) && SUCCEEDED(store->Commit());
  // Reached whether or not the store took the value, so the copy is freed on both outcomes.
  PropVariantClear(&value);
  return ok;
}

std::wstring LocalAppData() {
  wchar_t* path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path))) result = path;
  // The path is to be freed even when the call fails; CoTaskMemFree accepts null.
  CoTaskMemFree(path);
  return result;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

}  // namespace

bool CreateShortcut(const std::wstring& target, const std::wstring& arguments,
                    const std::wstring& shortcutPath, const wchar_t* iconPath,
                    const wchar_t* appUserModelId) {
  // Declared before the interface pointers so that it is destroyed after them: releasing a COM
  // object after CoUninitialize could crash.
  ComScope com;
  if (!com.ok()) return false;
  if (FileExists(shortcutPath)) {
    DeleteFileW(shortcutPath.c_str());
    LogInfo(L"Utils Remove existing shortcut %s", shortcutPath.c_str());
  }
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.put_void())))
    return false;
  link->SetPath(target.c_str());
  const size_t cut = target.find_last_of(L"\\/");
  // "C:\App\run.exe" gives "C:\App"; a target without a separator gives an empty folder. The
  // temporary string from substr lives until the call has returned.
  link->SetWorkingDirectory(cut == std::wstring::npos ? L"" : target.substr(0, cut).c_str());
  link->SetArguments(arguments.c_str());
  link->SetIconLocation(iconPath ? iconPath : target.c_str(), 0);
  // The result is ignored on purpose of flow: a shortcut whose id could not be set is still saved.
  if (appUserModelId && *appUserModelId) SetAppUserModelId(link.get(), appUserModelId);
  ComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void()))) return false;
  return SUCCEEDED(file->Save(shortcutPath.c_str(), TRUE));
}

bool ClearIconCache() {
  std::vector<std::wstring> files;
  const std::wstring localAppData = LocalAppData();
  // Without the folder the list stays empty, but the shell is still notified below.
  if (!localAppData.empty()) {
    files.push_back(localAppData + L"\\IconCache.db");
    const std::wstring explorer = localAppData + L"\\Microsoft\\Windows\\Explorer";
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileW((explorer + L"\\*").c_str(), &found));
    if (find) {
      do {
        const std::wstring name = found.cFileName;
        // In a do-while loop, continue jumps to the condition, so FindNextFileW still advances.
        if (name == L"." || name == L"..") continue;
        // The match ignores case and looks at position 0 only: "IconCache_32.db" is taken,
        // "thumbcache_32.db" is not.
        if (Lower(name).rfind(L"iconcache_", 0) == 0) files.push_back(explorer + L"\\" + name);
      } while (FindNextFileW(find.get(), &found));
    }
  }
  for (const std::wstring& path : files) {
    // A file that is in use may resist deletion; that is only logged and does not change the
    // return value.
    const BOOL deleted = DeleteFileW(path.c_str());
    LogInfo(L"Try delete icon cache %s, %d", path.c_str(), deleted ? 1 : 0);
  }
  // The return value depends on this id list alone, not on how many files were deleted.
  PIDLIST_ABSOLUTE desktop = nullptr;
  if (FAILED(SHGetKnownFolderIDList(FOLDERID_Desktop, 0, nullptr, &desktop)) || !desktop)
    return false;
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, desktop, nullptr);
  CoTaskMemFree(desktop);
  return true;
}

}  // namespace Utils
