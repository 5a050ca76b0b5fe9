// The browser profile folder names that a user-data folder's "Local State" lists.
// Stateless; any thread.
#pragma once
#include <string>
#include <vector>

namespace Utils {
// Member names of "profile" -> "info_cache" (case-sensitive) in document order, UTF-8; empty
// when the file, the parse or either object is missing.
std::vector<std::string> GetBrowserProfiles(const std::wstring& userDataFolder);
}  // namespace Utils
