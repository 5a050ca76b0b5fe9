// The test for a name that outside text (a file's content, a registry value) may give us to be
// joined below a folder we own: one plain component that stays inside that folder and names
// no device. Stateless; any thread.
#pragma once
#include <string>

namespace Utils {
// True for a single file or folder name: not empty, at most 255 characters, not "." or "..",
// no separator, drive colon, wildcard or other character Windows refuses in a name, no control
// character, no trailing dot or blank (Windows would drop them and alias another name), and no
// device name such as "CON" or "com1.txt".
bool IsPlainName(const std::wstring& name);
}  // namespace Utils
