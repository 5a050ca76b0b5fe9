/*
 * Answers whether a journal's saved list stays inside one install, by comparing each entry with
 * places worked out here from the reader's own scope and install mode. The constructor of
 * SavedScope derives the shortcut and router folders once; Allows then walks files, folders, keys
 * and values in that order and stops at the first entry that no rule accepts. Text comparisons of
 * names and keys ignore case. The list is only read, so a refusal leaves it as it was.
 */
#include "foundation/product/journal/SavedEntryRule.h"

#include <windows.h>

#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"

namespace ProjUtils {
namespace {

bool SameText(const std::wstring& a, const std::wstring& b) { return Utils::EqualsNoCase(a, b); }

// Direct children only: for C:\App, C:\App\icon.ico passes, while C:\App\sub\icon.ico has
// C:\App\sub as its parent and does not. An empty folder, one that could not be determined,
// matches nothing.
bool IsDirectlyIn(const std::wstring& path, const std::wstring& folder) {
  return !folder.empty() && IsSameFolder(Utils::GetDirPath(path), folder) &&
         Utils::IsPlainName(Utils::GetFileName(path, true));
}

// The size test comes first because the subtraction is unsigned and would wrap around for a text
// shorter than its ending.
bool EndsWithNoCase(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && SameText(text.substr(text.size() - end.size()), end);
}

class SavedScope {
 public:
  SavedScope(const JournalScope& scope, InstallMode mode) : scope_(scope), mode_(mode) {
    // The link name "x" is a filler: only the folder of the resulting path is kept.
    desktop_ = Utils::GetDirPath(GetDesktopShortcutPath(L"x", mode));
    startMenu_ = Utils::GetDirPath(GetStartMenuShortcutPath(L"x", mode));
    // Stays empty in machine mode, which makes AllowsFolder refuse the router folder there.
    if (mode != kInstallModeMachine) router_ = Utils::GetLocalAppDataPath(L"KestroLinkRouter");
  }

  bool Allows(const InstallUtils::SavedInstallEntries& saved) const {
    for (const auto& file : saved.files)
      if (!AllowsFile(file.path)) return Refuse(file.path);
    // The folder itself is judged before its files, since each file is then accepted merely for
    // lying below it.
    for (const auto& folder : saved.folders) {
      if (!AllowsFolder(folder.path)) return Refuse(folder.path);
      for (const auto& file : folder.files)
        if (!Utils::IsPathBelow(file.path, folder.path)) return Refuse(file.path);
    }
    for (const auto& [root, key] : saved.keys)
      if (!AllowsKey(root, key.name)) return Refuse(key.name);
    for (const auto& [root, value] : saved.values)
      if (!AllowsValue(root, value.key, value.name)) return Refuse(value.key + L"\\" + value.name);
    return true;
  }

 private:
  // Returns false so that a caller can log and refuse in one statement.
  static bool Refuse(const std::wstring& what) {
    LogError(L"install journal refused, it names '%s', which is not an entry of this install", what.c_str());
    return false;
  }
  // A path directly in the install folder is decided by the name list alone; an unlisted name is
  // refused there and never reaches the shortcut rules below.
  bool AllowsFile(const std::wstring& path) const {
    if (IsDirectlyIn(path, scope_.installDir)) {
      const std::wstring name = Utils::GetFileName(path, true);
      for (const std::wstring& own : {std::wstring(kVersionIniName), scope_.productNameEn + L".ini",
                                      std::wstring(kUninstallerFileName), std::wstring(L"icon.ico"), scope_.exeFileName})
        if (!own.empty() && SameText(name, own)) return true;
      return false;
    }
    // The product's shortcuts: links named after the product on the desktop and in the Start
    // menu, and the links in the product's own Start-menu folder.
    const std::wstring name = Utils::GetFileName(path, true);
    if (!IsShortcutName(name)) return false;
    if (IsDirectlyIn(path, desktop_) || IsDirectlyIn(path, startMenu_)) return StartsWithProductName(name);
    return AllowsFolder(WithoutTrailingSlash(Utils::GetDirPath(path)));
  }
  // In the Start menu the whole folder name must equal a product name, which is stricter than for
  // links: with the product "Foo", the link "Foo Browser.lnk" passes but the folder "Foo Browser"
  // does not.
  bool AllowsFolder(const std::wstring& path) const {
    const std::wstring folder = WithoutTrailingSlash(path);
    if (IsDirectlyIn(folder, startMenu_)) {
      const std::wstring name = Utils::GetFileName(folder, true);
      for (const std::wstring& product : scope_.productNames)
        if (!product.empty() && SameText(name, product)) return true;
      return false;
    }
    // Without the test for an empty router_, an empty path could count as equal to it.
    return !router_.empty() && SameText(folder, WithoutTrailingSlash(router_));
  }
  // A plain ".lnk" name that is no short alias of another name.
  static bool IsShortcutName(const std::wstring& name) {
    // Any tilde refuses the name, so "PRODUC~1.LNK" fails, and so does a long name that really
    // contains one.
    return Utils::IsPlainName(name) && EndsWithNoCase(name, L".lnk") && name.find(L'~') == std::wstring::npos;
  }
  // The product's name in one of its languages, alone or followed by a suffix ("<name> Browser").
  bool StartsWithProductName(const std::wstring& name) const {
    for (const std::wstring& product : scope_.productNames)
      if (!product.empty() && name.size() > product.size() && SameText(name.substr(0, product.size()), product))
        return true;
    return false;
  }
  bool AllowsKey(HKEY root, const std::wstring& name) const {
    // A key under this root that matches neither name is not refused yet; it goes on to the
    // per-user rules.
    if (root == GetRegRoot(mode_)) {
      if (!scope_.productKey.empty() && SameText(name, GetProductRegKey(scope_.productKey))) return true;
      if (!scope_.uninstallKey.empty() && SameText(name, GetUninstallRegKey(scope_.uninstallKey))) return true;
    }
    // The protocol key and the shell registrations count only for a per-user install and only
    // under HKEY_CURRENT_USER.
    if (mode_ == kInstallModeMachine || root != HKEY_CURRENT_USER) return false;
    if (SameText(name, L"Software\\Classes\\kestro")) return true;
    for (const std::wstring& own : scope_.shell.keys)
      if (SameText(name, own)) return true;
    return false;
  }
  bool AllowsValue(HKEY root, const std::wstring& key, const std::wstring& name) const {
    if (mode_ == kInstallModeMachine || root != HKEY_CURRENT_USER) return false;
    // Key and name must match within the same pair; a listed name under a different listed key is
    // not enough.
    for (const auto& [ownKey, ownName] : scope_.shell.values)
      if (SameText(key, ownKey) && SameText(name, ownName)) return true;
    return false;
  }

  // A reference, so the caller's scope must outlive this object.
  const JournalScope& scope_;
  InstallMode mode_;
  std::wstring desktop_, startMenu_, router_;
};

}  // namespace

bool SavedEntriesAreOfInstall(const InstallUtils::SavedInstallEntries& saved, const JournalScope& scope,
                              InstallMode mode) {
  return SavedScope(scope, mode).Allows(saved);
}

}  // namespace ProjUtils
