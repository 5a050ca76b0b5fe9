/*
 * Reads shell links through COM, compares their display names with the product's names and deletes
 * matches whose target is missing. WalkShortcuts hands each link of a folder to a visitor, which
 * answers through two flags; the finder's visitor gathers matches in found_, which Find clears
 * first and copies out at the end. SweepInvalid deletes only after all folders are walked. Without
 * COM on the calling thread no target can be read, so nothing is deleted.
 */
#include "uninstaller/ShortcutFinder.h"

#include <windows.h>
// After windows.h, which they need.
#include <propidl.h>
#include <propsys.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/PathUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"

namespace {

constexpr DWORD kArgumentChars = 10240;
// PKEY_AppUserModel_ID, spelled out so no GUID-defining header is needed.
const PROPERTYKEY kAppUserModelId = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

std::wstring ReadAppUserModelId(IShellLinkW* link) {
  ComPtr<IPropertyStore> store;
  if (FAILED(link->QueryInterface(IID_IPropertyStore, store.put_void()))) return {};
  PROPVARIANT value;
  PropVariantInit(&value);
  std::wstring id;
  if (SUCCEEDED(store->GetValue(kAppUserModelId, &value)) && value.vt == VT_LPWSTR &&
      value.pwszVal)
    id = value.pwszVal;
  // Frees the string inside the variant, so the id must be copied before this.
  PropVariantClear(&value);
  return id;
}

}  // namespace

bool CShortcutInfo::Load(const std::wstring& path) {
  shortcutPath = path;
  fileName = Utils::GetFileName(path, true);
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.put_void())))
    return false;
  ComPtr<IPersistFile> file;
  if (FAILED(link.As(file)) || FAILED(file->Load(path.c_str(), STGM_READ))) return false;
  wchar_t targetBuffer[MAX_PATH] = {};
  // A link without a file path still counts as success here but leaves the buffer empty, so Load
  // returns false through the last line.
  if (SUCCEEDED(link->GetPath(targetBuffer, MAX_PATH, nullptr, SLGP_UNCPRIORITY)))
    target = targetBuffer;
  std::wstring args(kArgumentChars, L'\0');
  if (SUCCEEDED(link->GetArguments(args.data(), static_cast<int>(kArgumentChars)))) {
    // The string was sized for the largest result; this cuts it at the terminator so that no
    // trailing nulls remain.
    args.resize(wcslen(args.c_str()));
    arguments = args;
  }
  appUserModelId = ReadAppUserModelId(link.get());
  return !target.empty();
}

int WalkShortcuts(const std::wstring& folder, const ShortcutVisitor& visitor) {
  if (folder.empty()) return 0;
  WIN32_FIND_DATAW entry = {};
  UniqueFindHandle find(FindFirstFileW(Utils::PathJoin(folder, L"*.lnk").c_str(), &entry));
  if (!find) return 0;
  int matchedCount = 0;
  do {
    // In this loop form continue still runs the FindNextFileW condition, so the walk moves on to
    // the next entry.
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    CShortcutInfo info;
    // The result is ignored: the visitor also sees links that could not be loaded, with only their
    // path and names filled.
    info.Load(Utils::PathJoin(folder, entry.cFileName));
    info.displayName = Utils::GetFileName(info.shortcutPath, false);
    bool matched = false;
    bool stop = false;
    visitor(info, matched, stop);
    // Counted before stop is checked, so a visitor may match and stop on the same link.
    if (matched) ++matchedCount;
    if (stop) break;
  } while (FindNextFileW(find.get(), &entry));
  return matchedCount;
}

COrvikShortcutFinder::COrvikShortcutFinder(const ConfigInfo& config) {
  for (const std::wstring& name :
       {config.productNameEn, config.productNameCn, config.productNameJp, std::wstring(L"KestroDesk")})
    if (!name.empty()) productNames_.push_back(name);
}

void COrvikShortcutFinder::OnShortcut(const CShortcutInfo& info, bool& matched, bool& /*stop*/) {
  for (const std::wstring& name : productNames_) {
    if (Utils::EqualsNoCase(info.displayName, name)) {
      matched = true;
      found_.push_back(info);
      // Leaving at the first match records a shortcut once, even when two product names are equal.
      return;
    }
  }
}

bool COrvikShortcutFinder::Find(const std::wstring& folder, std::vector<CShortcutInfo>* found) {
  found_.clear();
  const int matched = WalkShortcuts(
      folder, [this](const CShortcutInfo& info, bool& m, bool& s) { OnShortcut(info, m, s); });
  if (found) found->insert(found->end(), found_.begin(), found_.end());
  return matched > 0;
}

std::vector<std::wstring> COrvikShortcutFinder::SweepFolders() {
  return {Utils::GetUserDesktopPath(L""),
          Utils::GetRoamingAppDataPath(L"Microsoft\\Windows\\Start Menu\\Programs\\")};
}

int COrvikShortcutFinder::SweepInvalid(const ConfigInfo& config, const std::vector<std::wstring>& folders,
                                       std::vector<CShortcutInfo>* deleted) {
  std::vector<CShortcutInfo> candidates;
  // Each temporary finder appends to the same list, so matches of all folders add up.
  for (const std::wstring& folder : folders) COrvikShortcutFinder(config).Find(folder, &candidates);
  int count = 0;
  for (const CShortcutInfo& info : candidates) {
    if (info.target.empty() || PathFileExistsW(info.target.c_str())) continue;
    // A shortcut that cannot be deleted is neither counted nor reported.
    if (!DeleteFileW(info.shortcutPath.c_str())) continue;
    ++count;
    if (deleted) deleted->push_back(info);
  }
  return count;
}
