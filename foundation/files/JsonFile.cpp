#include "foundation/files/JsonFile.h"

#include <cJSON.h>

#include "foundation/files/FileUtils.h"
#include "foundation/text/StringUtils.h"

namespace JsonUtils {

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
