// The machine's user profiles as ProfileList records them, and the token privileges that loading
// another user's registry hive needs. Stateless; the main thread of the Active Setup modes.
#pragma once
#include <string>
#include <vector>

namespace InstallUtils {
struct UserProfile {
  std::wstring sid;         // the ProfileList sub key name
  std::wstring profileDir;  // "ProfileImagePath", environment references expanded
  bool loaded = false;      // this run loaded the profile's hive under HKEY_USERS
};

// Every ProfileList entry with a profile folder, in enumeration order; empty when the list
// cannot be opened.
std::vector<UserProfile> EnumAllUsersRegistry();
// Enables the debug, backup and restore privileges of the process token (those that are held).
void GrandProcessPrivilege();
}  // namespace InstallUtils
