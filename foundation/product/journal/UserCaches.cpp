/*
 * Deletes fixed sets of cache folders, first directly in the data folder, then in each profile
 * folder the browser's profile list names. The list is read from the same data folder, so this
 * must run while that folder still holds it.
 */
#include "foundation/product/journal/UserCaches.h"

#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/system/BrowserProfileUtils.h"
#include "foundation/system/FolderTree.h"
#include "foundation/text/StringUtils.h"

namespace ProjUtils {
namespace {
const wchar_t* const kTopLevelCaches[] = {L"gecko_cache", L"GraphiteDawnCache", L"GrShaderCache", L"ShaderCache"};
// Looked for inside each profile folder, whereas the names above are looked for only at the top.
const wchar_t* const kProfileCaches[] = {L"Cache", L"Code Cache", L"DawnGraphiteCache", L"DawnWebGPUCache",
                                         L"GPUCache"};
}  // namespace

void ClearUserCaches(const std::wstring& dataDir) {
  for (const wchar_t* cache : kTopLevelCaches) {
    const std::wstring path = Utils::PathJoin(dataDir, cache);
    // A cache that was never created is passed over without a delete attempt.
    if (Utils::IsDirectory(path)) Utils::DeleteDirRecursive(path, false);
  }
  for (const std::string& profileUtf8 : Utils::GetBrowserProfiles(dataDir)) {
    const std::wstring profile = Utils::Utf8ToWide(profileUtf8);
    if (!Utils::IsPlainName(profile)) continue;
    for (const wchar_t* cache : kProfileCaches) {
      const std::wstring path = Utils::PathJoin3(dataDir, profile + L"\\", cache);
      if (Utils::IsDirectory(path)) Utils::DeleteDirRecursive(path, false);
    }
  }
}

}  // namespace ProjUtils
