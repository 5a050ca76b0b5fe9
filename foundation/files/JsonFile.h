// Whole-file load and save of JSON documents. A tree that LoadFile creates belongs to the caller
// (cJSON_Delete or Utils::FreeJson). Stateless; any thread. Nothing here logs.
#pragma once
#include <string>

struct cJSON;

namespace JsonUtils {
// Parses the whole file named by the UTF-8 path; null when it cannot be read or does not parse.
cJSON* LoadFile(const std::string& utf8Path);
// Writes the tree formatted (tabs, CR LF line ends) over the file; false when it cannot be
// printed, opened or written.
bool SaveFile(const std::string& utf8Path, const cJSON* tree);
}  // namespace JsonUtils
