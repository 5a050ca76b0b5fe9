/*
 * Both functions read one member of a cJSON object without changing the tree, and check the item's
 * type before using its value.
 */
#include "foundation/JsonUtils.h"

#include <cJSON.h>

#include <climits>
#include <cstdlib>

namespace JsonUtils {

std::string GetString(const cJSON* object, const std::string& name, const std::string& defaultValue) {
  if (!object || name.empty()) return defaultValue;
  const cJSON* item = cJSON_GetObjectItem(object, name.c_str());
  if (!cJSON_IsString(item) || !item->valuestring) return defaultValue;
  return item->valuestring;
}

int GetInt(const cJSON* object, const std::string& name, int defaultValue) {
  if (!object || name.empty()) return defaultValue;
  const cJSON* item = cJSON_GetObjectItem(object, name.c_str());
  if (cJSON_IsNumber(item)) return item->valueint;  // cJSON saturates to the int range
  if (cJSON_IsString(item) && item->valuestring) {
    // Text in quotes still counts as a number: atol takes the leading digits, so "12px" gives 12,
    // and "abc" gives 0, not the default.
    long v = std::atol(item->valuestring);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
  }
  return defaultValue;
}

}  // namespace JsonUtils
