// User-data clearing: resets the browser-engine data folder but keeps the user's profiles
// (named in "Local State"), their bookmarks, history and logins, and the product's own files.
// An end step of a successful install (JournalTakeBack.h). One thread at a time.
#pragma once
#include <string>
#include <vector>

namespace ProjUtils {
// Always true; what cannot be deleted is logged and skipped.
bool ClearUserData(const std::wstring& dataFolder);
// Deletes every entry of <folder> whose name is not in <kept> (exact, case-sensitive).
void DeleteChildrenExcept(const std::wstring& folder, const std::vector<std::wstring>& kept);
// Leaves only "os_crypt" and "profile" in "<dataFolder>\Local State".
void ShrinkLocalState(const std::wstring& dataFolder);
// Sets "last_chromium_version" of "<dataFolder>\repair\record.json" when that file parses.
void UpdateRepairRecord(const std::wstring& dataFolder, const std::string& version);
// A profile name that may become a folder: one plain name, nothing outside the data folder.
bool IsPlainProfileName(const std::wstring& name);
}  // namespace ProjUtils
