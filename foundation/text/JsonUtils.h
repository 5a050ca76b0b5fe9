// cJSON helpers for every JSON document outside the telemetry client: lookups that turn a
// missing or mistyped member into the caller's default, and the tree's scope guard. Stateless;
// any thread. Member lookups ignore letter case (cJSON's object lookup). Nothing here logs.
#pragma once
#include <string>

struct cJSON;

namespace JsonUtils {
std::string GetString(const cJSON* object, const std::string& name,
                      const std::string& defaultValue);
int GetInt(const cJSON* object, const std::string& name, int defaultValue);
}  // namespace JsonUtils

namespace Utils {
// Deletes the tree and nulls the holder. As a scope guard:
//   std::unique_ptr<cJSON*, decltype(&Utils::FreeJson)> guard(&root, &Utils::FreeJson);
void FreeJson(cJSON** holder);
}  // namespace Utils
