#include "foundation/utils/JsonUtils.h"

#include <cJSON.h>

#include <climits>
#include <cstdlib>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/StringUtils.h"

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

cJSON* LoadFile(const std::string& utf8Path) {
  // The name is UTF-8 so that a user folder with any letters in it opens as itself.
  std::string text;
  if (Utils::ReadWholeFile(Utils::Utf8ToWide(utf8Path), text) <= 0) return nullptr;
  return cJSON_Parse(text.c_str());
}

bool SaveFile(const std::string& utf8Path, const cJSON* tree) {
  if (!tree) return false;
  char* printed = cJSON_Print(tree);
  if (!printed) return false;
  // cJSON escapes line breaks inside strings, so every "\n" here is a line end.
  std::string text;
  for (const char* p = printed; *p; ++p) {
    if (*p == '\n') text += '\r';
    text += *p;
  }
  cJSON_free(printed);
  return Utils::WriteWholeFile(Utils::Utf8ToWide(utf8Path), text, false) ==
         static_cast<int64_t>(text.size());
}

}  // namespace JsonUtils

namespace Utils {

void FreeJson(cJSON** holder) {
  if (!holder) return;
  cJSON_Delete(*holder);
  *holder = nullptr;
}

}  // namespace Utils
