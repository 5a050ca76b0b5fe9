// Copies, kept in memory, of install entries that a task is about to change, so that they can be
// put back as they were: files (content and attributes, or their absence), folders of files and
// registry keys (values and sub keys, or their absence, down to kMaxSavedKeyDepth levels:
// JournalLimits.h). A key is put back in place, value by value and sub key by sub key, so it keeps
// the access list it has (a key made anew inherits one), and the sub keys below the depth cap are
// left as they are. Putting back writes only what differs, so an entry that nothing changed is left
// alone (a locked file that stayed the same is no failure). Plain data; one thread at a time.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "foundation/product/ConfigInfo.h"
#include "foundation/product/InstallMode.h"

namespace ProjUtils {

// An entry marked too large would take a saved copy past kSavedCopyMaxBytes (JournalLimits.h): it
// is read no further (logged), never put back and never written to a journal's copy, so the task
// that saves it fails before it changes anything.
struct SavedFile {
  std::wstring path;
  bool existed = false;
  std::string bytes;
  DWORD attributes = 0;
  bool tooLarge = false;
};

struct SavedFolder {
  std::wstring path;
  bool existed = false;
  std::vector<SavedFile> files;  // every file below it, sub folders included
  bool tooLarge = false;
};

struct SavedKey {
  struct Value {
    std::wstring name;
    DWORD type = 0;
    std::string data;
    bool operator==(const Value&) const = default;
  };
  std::wstring name;  // the full sub key path for the saved root; one level for sub keys
  bool existed = false;
  std::vector<Value> values;
  // None below a key kMaxSavedKeyDepth levels down: what it has there is not saved.
  std::vector<SavedKey> subKeys;
  bool tooLarge = false;  // on the saved root, for the key as a whole
  bool operator==(const SavedKey&) const = default;
};

// One value of a key that other programs share (the autorun list, a file type's "Open with" list).
struct SavedValue {
  std::wstring key;  // the sub key path for the saved root
  std::wstring name;
  bool existed = false;
  DWORD type = 0;
  std::string data;
};

SavedFile SaveFile(const std::wstring& path);
SavedFolder SaveFolder(const std::wstring& path);
// Walks the key's sub keys with a stack of its own, down to kMaxSavedKeyDepth levels; sub keys
// deeper than that are not saved (logged, naming the first key that has them).
SavedKey SaveKey(HKEY root, const std::wstring& subKey);
SavedValue SaveValue(HKEY root, const std::wstring& subKey, const std::wstring& name);
// False when something that differed could not be put back (logged).
bool RestoreFile(const SavedFile& saved);
bool RestoreFolder(const SavedFolder& saved);
// Ends as resumable as it began: run again after an end half-way, it completes the key.
bool RestoreKey(HKEY root, const SavedKey& saved);
bool RestoreValue(HKEY root, const SavedValue& saved);
// Removes a key of the product as far as it is the product's: the values and sub keys of its top
// kMaxSavedKeyDepth levels. A key at the last of them that has sub keys stays, with the keys above
// it and without values, and what lies below it is left alone (logged). True when nothing of the
// product's part is left.
bool DeleteKeyToSavedDepth(HKEY root, const std::wstring& subKey);

// The entries an install owns outside its version folder.
struct SavedInstallEntries {
  std::vector<SavedFile> files;
  std::vector<SavedFolder> folders;
  std::vector<std::pair<HKEY, SavedKey>> keys;
  std::vector<std::pair<HKEY, SavedValue>> values;
};
bool RestoreInstallEntries(const SavedInstallEntries& saved);

}  // namespace ProjUtils

namespace ProjUtils {
// The product's shortcuts of an install mode (desktop and Start menu, with and without the
// browser suffix, and the Start-menu folder), as they are now.
SavedInstallEntries SaveProductShortcuts(const std::wstring& displayName, const std::wstring& browserSuffix, InstallMode mode);
// The install key and the uninstall entry under the root of the install mode.
SavedInstallEntries SaveProductKeys(const std::wstring& productInfoKey, const std::wstring& uninstallKey, InstallMode mode);
// The link router's store below the local application data and its protocol key, for an install
// for the current user only; nothing for an install for all users, which runs elevated and
// leaves the current user's folders and keys alone (a same-user program could have made them
// links into the machine's). Put back by its own rule (JournalLinkRouter.h).
SavedInstallEntries SaveLinkRouter(InstallMode mode);
// The shell registrations of an install for the current user (below HKEY_CURRENT_USER) that the
// old version's uninstaller removes: the autorun value, the context-menu extension, the image
// file type with its "Open with" entries, the product's place in the registered applications and
// its protocol handlers. Nothing for an install for all users.
// Each place with the role a journal's saved copy names it by (SavedEntryRoles.h).
struct ShellRegistrationPlaces {
  struct Key {
    std::wstring role;
    std::wstring key;
  };
  struct Value {
    std::wstring role;
    std::wstring key;
    std::wstring name;
  };
  std::vector<Key> keys;
  std::vector<Value> values;
};
ShellRegistrationPlaces GetShellRegistrationPlaces(const ConfigInfo& config, InstallMode mode);
SavedInstallEntries SaveShellRegistrations(const ConfigInfo& config, InstallMode mode);
void Append(SavedInstallEntries& to, SavedInstallEntries more);
}  // namespace ProjUtils
