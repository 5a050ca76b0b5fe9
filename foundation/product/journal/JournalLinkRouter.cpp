/*
 * Takes the shared link router's entries out of a saved copy and puts them back by comparing what
 * is there now with what was saved. The protocol key is dealt with before the store folder,
 * because the router registered after that step decides which file of the store has to stay. An
 * entry is erased from the caller's copy once it was dealt with, so the general restore that
 * follows does not apply it a second time. Whose copy a router file is gets judged by its bytes.
 */
#include "foundation/product/journal/JournalLinkRouter.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/files/FileUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/LinkRouterShare.h"
#include "foundation/product/journal/JournalScope.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/text/StringUtils.h"

namespace ProjUtils {
namespace {

constexpr wchar_t kCommandKey[] = L"shell\\open\\command";

// The router a saved protocol key registered; empty when it registered none.
std::wstring SavedRouter(const SavedKey& key) {
  if (!key.existed) return {};
  const SavedKey* at = &key;
  for (const wchar_t* level : {L"shell", L"open", L"command"}) {
    const auto sub = std::find_if(at->subKeys.begin(), at->subKeys.end(),
                                  [level](const SavedKey& k) { return Utils::EqualsNoCase(k.name, level); });
    if (sub == at->subKeys.end() || !sub->existed) return {};
    at = &*sub;
  }
  for (const auto& value : at->values) {
    if (!value.name.empty() || (value.type != REG_SZ && value.type != REG_EXPAND_SZ)) continue;
    // The data is raw bytes: 6 bytes for a two-letter text with its null give 3 characters, and
    // the cut at the first null leaves 2. Without a null the whole text stays.
    std::wstring command(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
    command = command.substr(0, command.find(L'\0'));
    return RouterPathOfCommand(command);
  }
  return {};
}

// A file that cannot be read equals nothing, so it does not count as this install's copy.
bool SameBytes(const std::wstring& a, const std::wstring& b) {
  std::string first, second;
  return Utils::ReadFileBytes(a, &first) && Utils::ReadFileBytes(b, &second) && first == second;
}

}  // namespace

bool TakeBackLinkRouter(SavedInstallEntries* saved, const std::wstring& ownRouter) {
  const std::wstring store = WithoutTrailingSlash(GetLinkRouterFolder());
  auto& keys = saved->keys;
  const auto key = std::find_if(keys.begin(), keys.end(), [](const auto& k) {
    return k.first == HKEY_CURRENT_USER && Utils::EqualsNoCase(k.second.name, kLinkRouterProtocolKey);
  });
  auto& folders = saved->folders;
  const auto folder = std::find_if(folders.begin(), folders.end(), [&store](const SavedFolder& f) {
    return !store.empty() && Utils::EqualsNoCase(WithoutTrailingSlash(f.path), store);
  });
  if (key == keys.end() && folder == folders.end()) return true;
  // A file of the store that was not there before and is this install's own copy.
  const auto isOwnNewCopy = [&](const std::wstring& path) {
    if (folder != folders.end())
      for (const auto& file : folder->files)
        if (file.existed && Utils::EqualsNoCase(file.path, path)) return false;
    return Utils::StartsWithNoCase(path, store + L"\\") && SameBytes(path, ownRouter);
  };
  bool ok = true;
  std::wstring registered = RouterPathOfCommand(
      Utils::ReadRegString(HKEY_CURRENT_USER, std::wstring(kLinkRouterProtocolKey) + L"\\" + kCommandKey, L"", L""));
  if (key != keys.end()) {
    if (registered.empty() || !Utils::FileExists(registered) || isOwnNewCopy(registered)) {
      ok = RestoreKey(HKEY_CURRENT_USER, key->second) && ok;
      // From here on the saved router counts as the registered one, so the store pass below keeps
      // the file this registration names.
      registered = SavedRouter(key->second);
    } else if (!Utils::EqualsNoCase(registered, SavedRouter(key->second))) {
      LogInfo(L"install journal, the link router registered since ('%s') is a sibling's: it stays", registered.c_str());
    }
    keys.erase(key);
  }
  if (folder != folders.end()) {
    // What the store held comes back; of what came since, all but this install's own unregistered
    // copy stays as it is.
    SavedFolder kept = *folder;
    SavedFolder current = SaveFolder(store);
    // A store grown past what can be read whole: what came since cannot be told from what stays.
    if (current.tooLarge) return false;
    for (SavedFile& now : current.files) {
      const bool before = std::any_of(kept.files.begin(), kept.files.end(),
                                      [&now](const auto& f) { return Utils::EqualsNoCase(f.path, now.path); });
      // Example: the store held A and now holds A, a sibling's B and this install's unregistered
      // C. B joins the kept files, C does not, and RestoreFolder then deletes C as a file the list
      // lacks.
      if (before || (isOwnNewCopy(now.path) && !Utils::EqualsNoCase(now.path, registered))) continue;
      kept.files.push_back(std::move(now));
      // A store that was absent before would otherwise be deleted whole by RestoreFolder, with the
      // file just kept.
      kept.existed = true;
    }
    ok = RestoreFolder(kept) && ok;
    folders.erase(folder);
  }
  return ok;
}

}  // namespace ProjUtils
