// cJSON helpers for every JSON document outside the telemetry client: lookups that turn a
// missing or mistyped member into the caller's default, and whole-file load and save. A tree
// that a helper creates belongs to the caller (cJSON_Delete or Utils::FreeJson). Stateless;
// any thread. Member lookups ignore letter case (cJSON's object lookup). Nothing here logs.
#pragma once
#include <string>

struct cJSON;

namespace JsonUtils {
std::string GetString(const cJSON* object, const std::string& name,
                      const std::string& defaultValue);
int GetInt(const cJSON* object, const std::string& name, int defaultValue);
// Parses the whole file named by the UTF-8 path; null when it cannot be read or does not parse.
cJSON* LoadFile(const std::string& utf8Path);
// Writes the tree formatted (tabs, CR LF line ends) over the file; false when it cannot be
// printed, opened or written.
bool SaveFile(const std::string& utf8Path, const cJSON* tree);
}  // namespace JsonUtils

namespace Utils {
// Deletes the tree and nulls the holder. As a scope guard:
//   std::unique_ptr<cJSON*, decltype(&Utils::FreeJson)> guard(&root, &Utils::FreeJson);
void FreeJson(cJSON** holder);
}  // namespace Utils
