/*
 * Parses the "Local State" JSON of a user-data folder and copies out the keys, not the values, of
 * its profile cache.
 */
#include "foundation/system/BrowserProfileUtils.h"

#include <cJSON.h>

#include <memory>

#include "foundation/files/JsonFile.h"
#include "foundation/files/PathUtils.h"
#include "foundation/text/JsonUtils.h"
#include "foundation/text/StringUtils.h"

namespace Utils {

std::vector<std::string> GetBrowserProfiles(const std::wstring& userDataFolder) {
  std::vector<std::string> names;
  cJSON* root = JsonUtils::LoadFile(WideToUtf8(PathJoin(userDataFolder, L"Local State")));
  std::unique_ptr<cJSON*, decltype(&FreeJson)> guard(&root, &FreeJson);
  // cJSON's lookups and type checks accept null, so a failed load ends at the next test.
  const cJSON* profile = cJSON_GetObjectItemCaseSensitive(root, "profile");
  if (!cJSON_IsObject(profile)) return names;
  const cJSON* cache = cJSON_GetObjectItemCaseSensitive(profile, "info_cache");
  if (!cJSON_IsObject(cache)) return names;
  const cJSON* member = nullptr;
  cJSON_ArrayForEach(member, cache) {
    // Copied because the guard frees the tree, keys included, on return.
    if (member->string) names.emplace_back(member->string);
  }
  return names;
}

}  // namespace Utils
