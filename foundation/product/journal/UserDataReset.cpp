/*
 * Empties a browser data folder down to a fixed set of names, then trims two JSON files that
 * survive. ClearUserData drives the other functions: it reads the profile list, deletes at the top
 * level, deletes inside each profile, and rewrites "Local State" and the repair record last.
 * Profile names come from the data folder itself, so they have to be read before anything is
 * changed.
 */
#include "foundation/product/journal/UserDataReset.h"

#include <windows.h>

#include <cJSON.h>

#include <algorithm>
#include <memory>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/JsonFile.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/system/BrowserProfileUtils.h"
#include "foundation/system/FolderTree.h"
#include "foundation/text/JsonUtils.h"
#include "foundation/text/StringUtils.h"

namespace ProjUtils {
namespace {

// "Local State" and "repair" must stay in this list, because ShrinkLocalState and
// UpdateRepairRecord work on files there after the deletion.
const wchar_t* const kKeptTopLevel[] = {L"sdk_storage", L"repair",      L"Crashpad",
                                        L"Monitor",     L"Local State", L"Doctor",
                                        L"channel_name", L"invite_code"};
const wchar_t* const kKeptInProfile[] = {L"Bookmarks", L"History",  L"Login Data For Account",
                                         L"Login Data", L"Web Data", L"Network"};

using JsonGuard = std::unique_ptr<cJSON*, decltype(&Utils::FreeJson)>;

}  // namespace

bool IsPlainProfileName(const std::wstring& name) {
  return Utils::IsPlainName(name);
}

bool ClearUserData(const std::wstring& dataFolder) {
  std::vector<std::wstring> kept(std::begin(kKeptTopLevel), std::end(kKeptTopLevel));
  std::vector<std::wstring> profiles;
  for (const std::string& name : Utils::GetBrowserProfiles(dataFolder)) {
    const std::wstring wide = Utils::Utf8ToWide(name);
    // "Local State" is the browser's file, not ours: a name in it that would reach outside the
    // data folder must not choose what gets emptied.
    if (!IsPlainProfileName(wide)) {
      LogWarn(L"skip profile name that is no plain folder name: %s", wide.c_str());
      continue;
    }
    // Kept at the top level too; otherwise the first pass would delete the whole profile folder,
    // bookmarks and logins included, before the second pass could spare them.
    kept.push_back(wide);
    profiles.push_back(wide);
  }
  DeleteChildrenExcept(dataFolder, kept);
  const std::vector<std::wstring> profileKept(std::begin(kKeptInProfile), std::end(kKeptInProfile));
  for (const std::wstring& profile : profiles)
    DeleteChildrenExcept(Utils::PathJoin(dataFolder, profile), profileKept);
  ShrinkLocalState(dataFolder);
  // The empty text replaces the recorded version, so the record no longer names one.
  UpdateRepairRecord(dataFolder, "");
  return true;
}

void DeleteChildrenExcept(const std::wstring& folder, const std::vector<std::wstring>& kept) {
  // An empty folder would leave the search pattern tied to no data folder, and the loop deletes
  // what it finds.
  if (folder.empty()) return;
  WIN32_FIND_DATAW found = {};
  UniqueFindHandle find(FindFirstFileW(Utils::PathJoin(folder, L"*").c_str(), &found));
  // A folder that is missing or cannot be listed ends the call with nothing deleted.
  if (!find) return;
  do {
    const std::wstring name = found.cFileName;
    // The search also returns these two; deleting them would hit the folder itself and its parent.
    if (name == L"." || name == L"..") continue;
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    const std::wstring path = Utils::PathJoin(folder, name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      Utils::DeleteDirRecursive(path);
    } else {
      // DeleteFileW fails on a read-only file. Only that bit is cleared: attributes 0x21 (archive
      // and read-only) become 0x20.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
      if (!DeleteFileW(path.c_str()))
        LogError(L"Delete file '%s' failed, error=%d", path.c_str(), static_cast<int>(GetLastError()));
    }
  } while (FindNextFileW(find.get(), &found));
}

void ShrinkLocalState(const std::wstring& dataFolder) {
  const std::string path = Utils::WideToUtf8(Utils::PathJoin(dataFolder, L"Local State"));
  cJSON* old = JsonUtils::LoadFile(path);
  // The guard holds the address of the pointer, not the tree, so the pointer must be declared
  // before it.
  JsonGuard oldGuard(&old, &Utils::FreeJson);
  // A file that does not load is left as it is.
  if (!old) return;
  cJSON* fresh = cJSON_CreateObject();
  JsonGuard freshGuard(&fresh, &Utils::FreeJson);
  if (!fresh) return;
  for (const char* member : {"os_crypt", "profile"}) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(old, member);
    // A deep copy, because each tree is freed by its own guard; sharing the item would free it
    // twice. A member that is missing or no object is left out.
    if (cJSON_IsObject(item)) cJSON_AddItemToObject(fresh, member, cJSON_Duplicate(item, true));
  }
  JsonUtils::SaveFile(path, fresh);
}

void UpdateRepairRecord(const std::wstring& dataFolder, const std::string& version) {
  const std::string path = Utils::WideToUtf8(Utils::PathJoin3(dataFolder, L"repair", L"record.json"));
  cJSON* record = JsonUtils::LoadFile(path);
  JsonGuard guard(&record, &Utils::FreeJson);
  if (!record) return;
  cJSON* value = cJSON_CreateString(version.c_str());
  // Adding under an existing name would append a second member of that name, hence the
  // replacement. Either way the record takes ownership of the value, and the guard frees both
  // together.
  if (cJSON_GetObjectItemCaseSensitive(record, "last_chromium_version")) {
    cJSON_ReplaceItemInObjectCaseSensitive(record, "last_chromium_version", value);
  } else {
    cJSON_AddItemToObject(record, "last_chromium_version", value);
  }
  JsonUtils::SaveFile(path, record);
}

}  // namespace ProjUtils
