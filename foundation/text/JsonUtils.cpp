#include "foundation/text/JsonUtils.h"

#include <cJSON.h>

#include <climits>
#include <cstdlib>


namespace JsonUtils {

std::string GetString(const cJSON* object, const std::string& name,
                      const std::string& defaultValue) {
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
    // atol's reading (blanks, a sign, the leading digits) but in 64 bits, so that a long
    // number saturates instead of wrapping in Windows' 32-bit long.
    const long long v = std::strtoll(item->valuestring, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
  }
  return defaultValue;
}

}  // namespace JsonUtils

namespace Utils {

void FreeJson(cJSON** holder) {
  if (!holder) return;
  cJSON_Delete(*holder);
  *holder = nullptr;
}

}  // namespace Utils
