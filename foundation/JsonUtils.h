// Lookups in cJSON trees that turn a missing or mistyped member into the caller's default.
// Stateless; any thread. Member lookups ignore letter case (cJSON's object lookup).
#pragma once
#include <string>

struct cJSON;

namespace JsonUtils {
std::string GetString(const cJSON* object, const std::string& name, const std::string& defaultValue);
int GetInt(const cJSON* object, const std::string& name, int defaultValue);
}  // namespace JsonUtils
