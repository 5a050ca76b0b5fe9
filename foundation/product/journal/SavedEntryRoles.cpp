/*
 * Turns the places of saved install entries into role names before a copy is written, and role
 * names back into places when one is read. ToSavedRoles and ToSavedPlaces each build a RolePlaces
 * from the scope and mode, then ask it about one entry at a time, rewriting the entry where it
 * stands. Writing stops at the first entry that has no role; reading goes through all entries and
 * keeps the worst outcome. A ref read back is matched only against places worked out here, so it
 * can choose a place but never supply one.
 */
#include "foundation/product/journal/SavedEntryRoles.h"

#include <windows.h>

#include <vector>

#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/LinkRouterShare.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"

namespace ProjUtils {
namespace {

// These texts are what a saved copy holds, so a changed one turns a copy written before into an
// unknown role.
constexpr wchar_t kDesktopShortcut[] = L"desktop-shortcut";
constexpr wchar_t kStartMenuShortcut[] = L"start-menu-shortcut";
constexpr wchar_t kStartMenuFolder[] = L"start-menu-folder";
constexpr wchar_t kLinkRouter[] = L"link-router";

// For paths, file names and registry names, which Windows compares without case; role names are
// compared exactly with == instead.
bool Same(const std::wstring& a, const std::wstring& b) { return Utils::EqualsNoCase(a, b); }

struct RoleRef {
  std::wstring role;
  std::wstring name;  // below the role, or empty
};

// Cuts at the first backslash only: "desktop-shortcut\App.lnk" gives "desktop-shortcut" and
// "App.lnk", while "a\b\c" leaves "b\c" as the name, for the callers to check.
RoleRef Split(const std::wstring& ref) {
  const size_t slash = ref.find(L'\\');
  if (slash == std::wstring::npos) return {ref, L""};
  return {ref.substr(0, slash), ref.substr(slash + 1)};
}

std::wstring Join(const std::wstring& role, const std::wstring& name) { return role + L"\\" + name; }

// The places of one install's entries, each with its role, from the reader's or writer's own
// configuration.
class RolePlaces {
 public:
  // The mode decides the folders, the registry root and which roles count, so a copy has to be
  // read with the mode it was written with. "link-router-protocol", for example, is refused under
  // kInstallModeMachine because its inMode is then false.
  RolePlaces(const JournalScope& scope, InstallMode mode) : scope_(scope) {
    const bool perUser = mode != kInstallModeMachine;
    const std::wstring& dir = scope.installDir;
    files_ = {{L"version-file", Utils::PathJoin(dir, kVersionIniName)},
              {L"older-version-file", Utils::PathJoin(dir, scope.productNameEn + L".ini")},
              {L"launcher", Utils::PathJoin(dir, scope.exeFileName)},
              {L"uninstaller", Utils::PathJoin(dir, kUninstallerFileName)},
              {L"icon", Utils::PathJoin(dir, kIconFileName)}};
    // Only the folder of the shortcut path is wanted, so "x" is a filler name that GetDirPath
    // drops again.
    desktop_ = WithoutTrailingSlash(Utils::GetDirPath(GetDesktopShortcutPath(L"x", mode)));
    startMenu_ = WithoutTrailingSlash(Utils::GetDirPath(GetStartMenuShortcutPath(L"x", mode)));
    // Stays empty for a machine install; FolderRole and FolderPlace both test for that before they
    // use it.
    if (perUser) router_ = WithoutTrailingSlash(GetLinkRouterFolder());
    const HKEY root = GetRegRoot(mode);
    // An empty productKey or uninstallKey switches its role off, so no key matches it on writing
    // and a ref to it is refused on reading.
    keys_ = {{L"product-key", root, GetProductRegKey(scope.productKey), !scope.productKey.empty()},
             {L"uninstall-key", root, GetUninstallRegKey(scope.uninstallKey), !scope.uninstallKey.empty()},
             {L"link-router-protocol", HKEY_CURRENT_USER, kLinkRouterProtocolKey, perUser}};
    // The shell registrations belong to a per-user install only: an elevated run leaves the
    // current user's keys alone.
    for (const auto& place : scope.shell.keys) keys_.push_back({place.role, HKEY_CURRENT_USER, place.key, perUser});
    for (const auto& place : scope.shell.values)
      values_.push_back({place.role, HKEY_CURRENT_USER, place.key, place.name, perUser});
  }

  // The ref may be the very string that path refers to: it is written only on success, as the last
  // step, so after false the caller still has the path for its log line.
  bool FileRole(const std::wstring& path, std::wstring* ref) const {
    for (const Fixed& file : files_)
      if (Same(path, file.place)) return Set(ref, file.role);
    const std::wstring dir = WithoutTrailingSlash(Utils::GetDirPath(path));
    const std::wstring name = Utils::GetFileName(path, true);
    if (!IsProductShortcut(name)) return false;
    if (Same(dir, desktop_)) return Set(ref, Join(kDesktopShortcut, name));
    if (Same(dir, startMenu_)) return Set(ref, Join(kStartMenuShortcut, name));
    return false;
  }
  // The reverse of FileRole. A fixed role must come without a name ("launcher\x" is refused),
  // while a shortcut role needs one that passes the same check as on writing, before it is joined
  // to a folder.
  SavedRoles FilePlace(const std::wstring& ref, std::wstring* path) const {
    const RoleRef r = Split(ref);
    for (const Fixed& file : files_)
      if (r.role == file.role) return r.name.empty() ? Placed(path, file.place) : Refused(ref);
    if (r.role != kDesktopShortcut && r.role != kStartMenuShortcut) return Unknown(ref);
    if (!IsProductShortcut(r.name)) return Refused(ref);
    return Placed(path, Utils::PathJoin(r.role == kDesktopShortcut ? desktop_ : startMenu_, r.name));
  }

  bool FolderRole(const std::wstring& path, std::wstring* ref) const {
    const std::wstring folder = WithoutTrailingSlash(path);
    const std::wstring name = Utils::GetFileName(folder, true);
    if (Same(WithoutTrailingSlash(Utils::GetDirPath(folder)), startMenu_) && IsProductName(name))
      return Set(ref, Join(kStartMenuFolder, name));
    // Without the test for empty, an empty folder path would match the router folder of a machine
    // install, which has none.
    if (!router_.empty() && Same(folder, router_)) return Set(ref, kLinkRouter);
    return false;
  }
  SavedRoles FolderPlace(const std::wstring& ref, std::wstring* path) const {
    const RoleRef r = Split(ref);
    // A bare "start-menu-folder" is refused too: its name is empty, and IsProductName skips empty
    // product names.
    if (r.role == kStartMenuFolder)
      return IsProductName(r.name) ? Placed(path, Utils::PathJoin(startMenu_, r.name)) : Refused(ref);
    if (r.role != kLinkRouter) return Unknown(ref);
    return r.name.empty() && !router_.empty() ? Placed(path, router_) : Refused(ref);
  }

  bool KeyRole(HKEY root, const std::wstring& name, std::wstring* ref) const {
    for (const Key& key : keys_)
      if (key.inMode && root == key.root && Same(name, key.name)) return Set(ref, key.role);
    return false;
  }
  SavedRoles KeyPlace(const std::wstring& ref, HKEY* root, std::wstring* name) const {
    for (const Key& key : keys_) {
      if (ref != key.role) continue;
      // A known role that this install does not have is refused, not unknown.
      if (!key.inMode) return Refused(ref);
      *root = key.root;
      return Placed(name, key.name);
    }
    return Unknown(ref);
  }

  bool ValueRole(HKEY root, const SavedValue& value, std::wstring* ref) const {
    for (const Value& own : values_)
      if (own.inMode && root == own.root && Same(value.key, own.key) && Same(value.name, own.name))
        return Set(ref, own.role);
    return false;
  }
  // Fills in the root, key and name only; existed, type and data stay as they were read.
  SavedRoles ValuePlace(const std::wstring& ref, HKEY* root, SavedValue* value) const {
    for (const Value& own : values_) {
      if (ref != own.role) continue;
      if (!own.inMode) return Refused(ref);
      *root = own.root;
      value->key = own.key;
      value->name = own.name;
      return SavedRoles::kPlaced;
    }
    return Unknown(ref);
  }

 private:
  struct Fixed {
    std::wstring role, place;
  };
  struct Key {
    std::wstring role;
    HKEY root;
    std::wstring name;
    bool inMode;  // the role is one of this kind of install
  };
  struct Value {
    std::wstring role;
    HKEY root;
    std::wstring key, name;
    bool inMode;
  };

  // Returns true so that a match can be stored and reported in one return statement.
  static bool Set(std::wstring* ref, const std::wstring& value) {
    *ref = value;
    return true;
  }
  static SavedRoles Placed(std::wstring* place, const std::wstring& value) {
    *place = value;
    return SavedRoles::kPlaced;
  }
  static SavedRoles Refused(const std::wstring& ref) {
    LogError(L"install journal refused, its saved copy names '%s', which is not an entry of this install", ref.c_str());
    return SavedRoles::kRefused;
  }
  static SavedRoles Unknown(const std::wstring& ref) {
    LogError(L"install journal not ours, its saved copy names the unknown role '%s'", ref.c_str());
    return SavedRoles::kUnknown;
  }
  // The product's name in one of its languages, exactly.
  bool IsProductName(const std::wstring& name) const {
    if (!Utils::IsPlainName(name)) return false;
    for (const std::wstring& product : scope_.productNames)
      if (!product.empty() && Same(name, product)) return true;
    return false;
  }
  // A plain ".lnk" name, no short alias of another, that starts with the product's name
  // ("<name>.lnk", "<name> Browser.lnk").
  bool IsProductShortcut(const std::wstring& name) const {
    // The length test has to come before the substr below, where size() - 4 would wrap around for
    // a shorter name.
    if (!Utils::IsPlainName(name) || name.find(L'~') != std::wstring::npos || name.size() < 4 ||
        !Same(name.substr(name.size() - 4), L".lnk"))
      return false;
    // An empty product name is skipped because it would be the start of every file name.
    for (const std::wstring& product : scope_.productNames)
      if (!product.empty() && name.size() > product.size() && Same(name.substr(0, product.size()), product))
        return true;
    return false;
  }

  // Held by reference, so the scope must outlive this object; both users build it as a local from
  // their own parameter.
  const JournalScope& scope_;
  std::vector<Fixed> files_;
  std::wstring desktop_, startMenu_, router_;
  std::vector<Key> keys_;
  std::vector<Value> values_;
};

bool NotSaved(const std::wstring& place) {
  LogError(L"install journal, '%s' is not an entry of this install: not saved", place.c_str());
  return false;
}

// The worse of two outcomes: an unknown role leaves the whole copy alone.
SavedRoles Worse(SavedRoles a, SavedRoles b) {
  // Ranks kUnknown above kRefused above kPlaced, whatever the order of the arguments: kPlaced with
  // kRefused gives kRefused, and a later kUnknown still replaces that.
  if (a == SavedRoles::kUnknown || b == SavedRoles::kUnknown) return SavedRoles::kUnknown;
  return a == SavedRoles::kRefused ? a : b;
}

// Sub keys are names one level below their key, walked without recursion.
bool SubKeysArePlain(const SavedKey& root) {
  // The root's own name is not checked here, since it is a role that KeyPlace matches.
  std::vector<const SavedKey*> left{&root};
  while (!left.empty()) {
    const SavedKey* key = left.back();
    left.pop_back();
    for (const SavedKey& sub : key->subKeys) {
      // A backslash would make one name reach several levels down, and Windows allows a key name
      // at most 255 characters.
      if (sub.name.empty() || sub.name.size() > 255 || sub.name.find(L'\\') != std::wstring::npos) return false;
      left.push_back(&sub);
    }
  }
  return true;
}

}  // namespace

// Entries are rewritten as the loops go, so after false some hold roles and others still places,
// and the whole set is unfit to be written.
bool ToSavedRoles(SavedInstallEntries* saved, const JournalScope& scope, InstallMode mode) {
  const RolePlaces places(scope, mode);
  for (auto& file : saved->files)
    if (!places.FileRole(file.path, &file.path)) return NotSaved(file.path);
  for (auto& folder : saved->folders) {
    // Taken before FolderRole overwrites folder.path, because the files below still have to be cut
    // relative to the old place.
    const std::wstring base = WithoutTrailingSlash(folder.path);
    if (!places.FolderRole(base, &folder.path)) return NotSaved(base);
    for (auto& file : folder.files) {
      // The added backslash keeps a sibling such as "C:\Menu\App2\a.lnk" from counting as below
      // "C:\Menu\App". For "C:\Menu\App\a.lnk" the base has 11 characters, so substr(12) leaves
      // "a.lnk".
      const std::wstring below =
          Utils::StartsWithNoCase(file.path, base + L"\\") ? file.path.substr(base.size() + 1) : std::wstring();
      if (!Utils::IsPlainRelativePath(below)) return NotSaved(file.path);
      file.path = below;
    }
  }
  // Only the top key's name becomes a role; its values and sub keys keep their names. The root is
  // not encoded, so the role has to bring it back on reading.
  for (auto& [root, key] : saved->keys)
    if (!places.KeyRole(root, key.name, &key.name)) return NotSaved(key.name);
  for (auto& [root, value] : saved->values) {
    // A separate string, so that the key and name are still there for the log line if no role
    // fits.
    std::wstring role;
    if (!places.ValueRole(root, value, &role)) return NotSaved(value.key + L"\\" + value.name);
    value.key = role;
    // The role stands for key and name together, and ValuePlace sets both again.
    value.name.clear();
  }
  return true;
}

// Only kPlaced makes the result usable: a refused or unknown entry keeps its ref, and the files of
// such a folder are joined to that ref. No early return, so each bad entry gets its own log line.
SavedRoles ToSavedPlaces(SavedInstallEntries* saved, const JournalScope& scope, InstallMode mode) {
  const RolePlaces places(scope, mode);
  SavedRoles result = SavedRoles::kPlaced;
  for (auto& file : saved->files) result = Worse(result, places.FilePlace(file.path, &file.path));
  for (auto& folder : saved->folders) {
    const std::wstring ref = folder.path;
    result = Worse(result, places.FolderPlace(ref, &folder.path));
    for (auto& file : folder.files) {
      if (!Utils::IsPlainRelativePath(file.path)) {
        LogError(L"install journal refused, a file of its saved folder '%s' is named '%s'", ref.c_str(),
                 file.path.c_str());
        result = Worse(result, SavedRoles::kRefused);
      }
      file.path = Utils::PathJoin(folder.path, file.path);
    }
  }
  for (auto& [root, key] : saved->keys) {
    // Copied because KeyPlace replaces the name with the real key, and the log line below should
    // show the role.
    const std::wstring ref = key.name;
    result = Worse(result, places.KeyPlace(ref, &root, &key.name));
    if (!SubKeysArePlain(key)) {
      LogError(L"install journal refused, its saved key '%s' has a sub key that is no plain name", ref.c_str());
      result = Worse(result, SavedRoles::kRefused);
    }
  }
  for (auto& [root, value] : saved->values) {
    const std::wstring ref = value.key;
    result = Worse(result, places.ValuePlace(ref, &root, &value));
  }
  return result;
}

}  // namespace ProjUtils
