/*
 * Reads the files, folders, registry keys and values an install may change into plain structures,
 * and later makes the disk and registry match them again. The Save functions mark what was absent
 * and what is too large; the Restore functions compare the present state first and write or delete
 * where it differs. Keys are read, deleted and put back by three walks that keep their own stack
 * and share one depth limit, so that they agree on which sub keys are the product's. Restores go
 * on after a failed entry and report the failure in their result.
 */
#include "foundation/product/journal/SavedEntries.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/LinkRouterShare.h"
#include "foundation/product/ProductShellNames.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/journal/JournalLimits.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/RegistryUtils.h"

namespace ProjUtils {
namespace {

bool IsFolder(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Every file below <folder>, deepest last; what a link leads to is not ours, so links are passed
// over.
void CollectFilePaths(const std::wstring& folder, std::vector<std::wstring>* paths) {
  WIN32_FIND_DATAW found = {};
  UniqueFindHandle find(FindFirstFileW(Utils::PathJoin(folder, L"*").c_str(), &found));
  if (!find) return;
  do {
    const std::wstring name = found.cFileName;
    if (name.empty() || name == L"." || name == L"..") continue;
    const std::wstring path = Utils::PathJoin(folder, name);
    // Tested before the folder bit, since a link to a folder carries both and would be walked
    // into.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      CollectFilePaths(path, paths);
    else
      paths->push_back(path);
  } while (FindNextFileW(find.get(), &found));
}

// What an entry would add to a saved copy, to stop reading one that could never be written.
class CopyBudget {
 public:
  void Add(size_t bytes) { used_ += bytes; }
  // Text counts 4 bytes plus 2 for each character: a 10-character name counts 24.
  void AddText(const std::wstring& text) { used_ += 4 + 2 * text.size(); }
  // Exactly the cap still fits; one byte more does not.
  bool Exceeded() const { return used_ > ProjUtils::kSavedCopyMaxBytes; }

 private:
  // 64 bits wide, so the sum does not wrap where size_t has 32 bits.
  uint64_t used_ = 0;
};

void LogTooLarge(const std::wstring& what) {
  LogError(L"'%s' is larger than a saved copy may be (%d MB): not saved", what.c_str(),
           static_cast<int>(ProjUtils::kSavedCopyMaxBytes >> 20));
}

// False, with what was read so far, once the files would not fit in a saved copy.
bool CollectFiles(const std::wstring& folder, std::vector<SavedFile>* files) {
  std::vector<std::wstring> paths;
  CollectFilePaths(folder, &paths);
  CopyBudget budget;
  for (const std::wstring& path : paths) {
    // The file that breaks the limit is already in the list, so the caller must treat the list as
    // partial. A 20-character path with 100 bytes counts 44 + 9 + 100 = 153.
    SavedFile& file = files->emplace_back(SaveFile(path));
    budget.AddText(path);
    budget.Add(9 + file.bytes.size());
    if (file.tooLarge || budget.Exceeded()) return false;
  }
  return true;
}

bool SameFile(const SavedFile& saved) {
  const DWORD attributes = GetFileAttributesW(saved.path.c_str());
  // A file recorded as absent matches when the name has no attributes to read, so a folder
  // standing there counts as a difference.
  if (!saved.existed) return attributes == INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  std::string bytes;
  // Contents decide; differing attributes alone do not make RestoreFile write.
  return Utils::ReadFileBytes(saved.path, &bytes) && bytes == saved.bytes;
}

SavedKey AbsentKey(const std::wstring& name) {
  SavedKey saved;
  saved.name = name;
  return saved;
}

// One key without its sub keys: its values. <valueName> is the caller's
// buffer for the longest value name the registry allows.
SavedKey ReadKeyItself(HKEY key, const std::wstring& name, std::wstring& valueName) {
  SavedKey saved;
  saved.name = name;
  saved.existed = true;
  for (DWORD i = 0;; ++i) {
    // Set anew each turn, because the call replaces the buffer size with the length of the name it
    // found.
    DWORD nameChars = static_cast<DWORD>(valueName.size());
    DWORD type = 0;
    DWORD size = 0;
    if (RegEnumValueW(key, i, valueName.data(), &nameChars, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    // Checked before the buffer is allocated, so an oversized value costs no memory; the mark
    // makes ReadKey give up the whole key.
    if (size > ProjUtils::kSavedCopyMaxBytes) {
      saved.tooLarge = true;
      break;
    }
    SavedKey::Value value{std::wstring(valueName.data(), nameChars), type, std::string(size, '\0')};
    DWORD read = size;
    if (RegQueryValueExW(key, value.name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data.data()),
                         &read) == ERROR_SUCCESS) {
      value.data.resize(read);
      saved.values.push_back(std::move(value));
    }
  }
  return saved;
}

// The keys at the last level of the product's part of a key that have sub keys below it, which
// are not the product's.
struct DeeperLeft {
  int keys = 0;
  std::wstring first;  // the full path of the first
};

// One path, the last thing on the line: the log hides a line's path token whole.
void LogDeeperLeft(const DeeperLeft& left) {
  if (left.keys == 0) return;
  LogWarn(L"registry key with sub keys deeper than %d levels, which are not the product's: left as they are below %d "
          L"of its keys, the first %s",
          kMaxSavedKeyDepth, left.keys, left.first.c_str());
}

// Registry names ignore case, so Icon and ICON have to be one entry in the sets below.
struct NoCaseLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

// The key and its sub keys depth first, down to kMaxSavedKeyDepth levels, walked with a stack of
// its own: a same-user program can nest a product key as deep as it likes, and a thread's stack
// is small. <left>, when given, counts the keys whose sub keys lie deeper.
SavedKey ReadKey(HKEY parent, const std::wstring& name, DeeperLeft* left) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return AbsentKey(name);
  // Value names have at most 16383 characters, plus the null. One buffer serves the whole walk, so
  // none is allocated per key.
  std::wstring valueName(16384, L'\0');
  struct Level {
    UniqueHKey key;
    SavedKey* saved;  // stays in place: only the top's sub keys grow, and none of them is on the path
    DWORD next = 0;
  };
  SavedKey root = ReadKeyItself(raw, name, valueName);
  CopyBudget budget;
  const auto count = [&budget](const SavedKey& key) {
    // A key with an oversized value was not read to its end, so its sum would look small; adding
    // more than the cap forces the limit.
    if (key.tooLarge) budget.Add(ProjUtils::kSavedCopyMaxBytes + 1);
    budget.AddText(key.name);
    budget.Add(9);
    for (const SavedKey::Value& value : key.values) {
      budget.AddText(value.name);
      budget.Add(8 + value.data.size());
    }
    return !budget.Exceeded();
  };
  std::vector<Level> path;
  path.push_back({UniqueHKey(raw), &root});
  if (!count(root)) path.clear();
  while (!path.empty()) {
    Level& top = path.back();
    wchar_t subName[256];
    DWORD chars = ARRAYSIZE(subName);
    // The index moves on before a level is pushed, since the push can move <top> in memory.
    if (RegEnumKeyExW(top.key.get(), top.next++, subName, &chars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      path.pop_back();
      continue;
    }
    // The top key alone gives size 1 and is level 0, so size 33 means a key 32 levels down. One
    // sub key found there is enough: the key counts once and is left without reading on.
    if (path.size() > static_cast<size_t>(kMaxSavedKeyDepth)) {
      if (left && left->keys++ == 0) {
        left->first = name;
        for (size_t i = 1; i < path.size(); ++i) left->first += L"\\" + path[i].saved->name;
      }
      path.pop_back();
      continue;
    }
    const std::wstring subKey(subName, chars);
    if (RegOpenKeyExW(top.key.get(), subKey.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) {
      // Recorded by name though unreadable: the name keeps DeleteSubKeysNotSaved from removing it,
      // and PutKeyBack passes it over.
      top.saved->subKeys.push_back(AbsentKey(subKey));
      continue;
    }
    SavedKey& sub = top.saved->subKeys.emplace_back(ReadKeyItself(raw, subKey, valueName));
    // <sub> lives in the saved tree and not in <path>, so it is still valid after the push; <top>
    // may not be.
    path.push_back({UniqueHKey(raw), &sub});
    if (!count(sub)) break;
  }
  // Read no further, and marked so that it is never written nor put back.
  root.tooLarge = budget.Exceeded();
  return root;
}

// Every value of the key; false when one stayed.
bool DeleteValues(HKEY key, std::wstring& valueName) {
  bool ok = true;
  // Deleting moves the later values down, so the index advances only past a value that stayed.
  // With a, b, c and b undeletable: a goes at 0, b fails at 0, c goes at 1.
  for (DWORD i = 0;;) {
    DWORD chars = static_cast<DWORD>(valueName.size());
    if (RegEnumValueW(key, i, valueName.data(), &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      return ok;
    if (RegDeleteValueW(key, std::wstring(valueName.data(), chars).c_str()) != ERROR_SUCCESS) {
      ok = false;
      ++i;
    }
  }
}

// The key <name> below <parent> and its sub keys <depth> levels down, deepest first, with a stack
// of its own; a key <depth> levels down that has sub keys keeps them, and so the keys above it
// stay, without values. False when something of those levels could not be removed.
bool DeleteKeyWithin(HKEY parent, const std::wstring& name, int depth, DeeperLeft* left) {
  HKEY raw = nullptr;
  const LSTATUS opened = RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | KEY_SET_VALUE, &raw);
  // Already gone is the wanted state; any other failure to open is an error.
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  std::wstring valueName(16384, L'\0');
  struct Level {
    UniqueHKey key;
    std::wstring name;
    DWORD next = 0;     // the sub keys before it stay
    bool keep = false;  // it has sub keys below the depth
  };
  std::vector<Level> path;
  path.push_back({UniqueHKey(raw), name});
  bool ok = true;
  while (!path.empty()) {
    Level& top = path.back();
    wchar_t subName[256];
    DWORD chars = ARRAYSIZE(subName);
    if (!top.keep &&
        RegEnumKeyExW(top.key.get(), top.next, subName, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      // With <depth> 0 the first sub key found marks the top key itself as kept. With 32, keys
      // down to level 32 are entered, and one of those is kept if it has sub keys.
      if (path.size() > static_cast<size_t>(depth)) {
        top.keep = true;
        if (left && left->keys++ == 0) {
          left->first = name;
          for (size_t i = 1; i < path.size(); ++i) left->first += L"\\" + path[i].name;
        }
        continue;
      }
      if (RegOpenKeyExW(top.key.get(), subName, 0, KEY_READ | KEY_SET_VALUE, &raw) != ERROR_SUCCESS) {
        ok = false;
        // Counted as staying, which also keeps the key above, as RegDeleteKeyW refuses a key with
        // sub keys.
        ++top.next;
        continue;
      }
      path.push_back({UniqueHKey(raw), std::wstring(subName, chars)});
      continue;
    }
    // Reached once no further sub key is to be visited. The values go even where the key stays.
    ok = DeleteValues(top.key.get(), valueName) && ok;
    const bool keep = top.keep || top.next > 0;
    // Copied, because the pop destroys the level. The pop also closes the handle; a deleted key
    // lingers until its last handle is closed.
    const std::wstring done = top.name;
    path.pop_back();
    const HKEY above = path.empty() ? parent : path.back().key.get();
    if (!keep) {
      if (RegDeleteKeyW(above, done.c_str()) == ERROR_SUCCESS) continue;  // the names after it moved up
      ok = false;
    }
    // The key stayed, so the walk steps past it; a count above 0 then keeps the key above as well.
    if (!path.empty()) ++path.back().next;
  }
  return ok;
}

// The values of the key as saved: the others go, those that differ are written.
bool PutValuesBack(HKEY key, const SavedKey& saved, std::wstring& valueName) {
  bool ok = true;
  std::set<std::wstring, NoCaseLess> savedNames;
  for (const SavedKey::Value& value : saved.values) savedNames.insert(value.name);
  // Collected first and deleted afterwards, as deleting during the enumeration would shift the
  // indexes and skip names.
  std::vector<std::wstring> others;
  for (DWORD i = 0;; ++i) {
    DWORD chars = static_cast<DWORD>(valueName.size());
    if (RegEnumValueW(key, i, valueName.data(), &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::wstring name(valueName.data(), chars);
    if (!savedNames.contains(name)) others.push_back(std::move(name));
  }
  for (const std::wstring& name : others) ok = RegDeleteValueW(key, name.c_str()) == ERROR_SUCCESS && ok;
  for (const SavedKey::Value& value : saved.values) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, value.name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == value.type && size == value.data.size()) {
      std::string now(size, '\0');
      if (RegQueryValueExW(key, value.name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(now.data()), &size) ==
              ERROR_SUCCESS &&
          now == value.data)
        continue;
    }
    ok = RegSetValueExW(key, value.name.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                        static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS && ok;
  }
  return ok;
}

// The sub keys of a key <level> levels down that the saved copy does not hold go, as far as they
// are the product's.
bool DeleteSubKeysNotSaved(HKEY key, const SavedKey& saved, int level) {
  std::set<std::wstring, NoCaseLess> savedNames;
  // Names of sub keys that could not be read are in the set too, so those are not taken for new
  // ones.
  for (const SavedKey& sub : saved.subKeys) savedNames.insert(sub.name);
  bool ok = true;
  for (const std::wstring& name : Utils::EnumRegSubKeys(key)) {
    // The depth left shrinks with the level, so that the limit counts from the product key: a sub
    // key of the top key (level 0) is cleared up to 31 levels further down, one below a level 31
    // key gets 0.
    if (!savedNames.contains(name))
      ok = DeleteKeyWithin(key, name, kMaxSavedKeyDepth - level - 1, nullptr) && ok;
  }
  return ok;
}

// The saved key in place, level by level, with a stack of its own: nothing is deleted first, so
// a put-back ended half-way leaves no more changed than before it, and the next one completes
// it. A sub key that could not be read when saved is left as it is.
bool PutKeyBack(HKEY root, const SavedKey& saved) {
  HKEY raw = nullptr;
  if (RegCreateKeyExW(root, saved.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &raw, nullptr) !=
      ERROR_SUCCESS)
    return false;
  std::wstring valueName(16384, L'\0');
  struct Level {
    UniqueHKey key;
    const SavedKey* saved;
    size_t next = 0;
  };
  std::vector<Level> path;
  path.push_back({UniqueHKey(raw), &saved});
  bool ok = PutValuesBack(raw, saved, valueName);
  ok = DeleteSubKeysNotSaved(raw, saved, 0) && ok;
  while (!path.empty()) {
    Level& top = path.back();
    if (top.next == top.saved->subKeys.size()) {
      path.pop_back();
      continue;
    }
    const SavedKey& sub = top.saved->subKeys[top.next++];
    if (!sub.existed) continue;
    if (RegCreateKeyExW(top.key.get(), sub.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &raw,
                        nullptr) != ERROR_SUCCESS) {
      // What lies below this sub key is skipped; its siblings still come back.
      ok = false;
      continue;
    }
    // The levels above <sub> are on the path, so its size is the level: 1 for a sub key of the
    // top, 32 for the last level saved, where the depth left would be -1.
    const int level = static_cast<int>(path.size());
    ok = PutValuesBack(raw, sub, valueName) && ok;
    // Below the last saved level nothing is the product's.
    if (level < kMaxSavedKeyDepth) ok = DeleteSubKeysNotSaved(raw, sub, level) && ok;
    path.push_back({UniqueHKey(raw), &sub});
  }
  return ok;
}

bool NotPutBack(const std::wstring& what) {
  LogError(L"Restore '%s' refused: it was too large to be saved", what.c_str());
  return false;
}

}  // namespace

SavedFile SaveFile(const std::wstring& path) {
  SavedFile saved;
  saved.path = path;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return saved;
  saved.attributes = attributes;
  saved.existed = Utils::ReadFileBytesAtMost(path, ProjUtils::kSavedCopyMaxBytes, &saved.bytes);
  // Looked at straight after the failed read, before another call can change the last error. The
  // mark makes RestoreFile refuse instead of writing a file without its contents.
  if (!saved.existed && GetLastError() == ERROR_FILE_TOO_LARGE) {
    saved.existed = true;
    saved.tooLarge = true;
    LogTooLarge(path);
  }
  return saved;
}

SavedFolder SaveFolder(const std::wstring& path) {
  SavedFolder saved;
  saved.path = path;
  saved.existed = IsFolder(path);
  if (saved.existed && !CollectFiles(path, &saved.files)) {
    // The list is partial now; without this mark RestoreFolder would delete the files missing from
    // it.
    saved.tooLarge = true;
    LogTooLarge(path);
  }
  return saved;
}

SavedKey SaveKey(HKEY root, const std::wstring& subKey) {
  DeeperLeft left;
  SavedKey saved = ReadKey(root, subKey, &left);
  LogDeeperLeft(left);
  if (saved.tooLarge) LogTooLarge(subKey);
  return saved;
}

bool DeleteKeyToSavedDepth(HKEY root, const std::wstring& subKey) {
  DeeperLeft left;
  const bool ok = DeleteKeyWithin(root, subKey, kMaxSavedKeyDepth, &left);
  LogDeeperLeft(left);
  return ok;
}

SavedValue SaveValue(HKEY root, const std::wstring& subKey, const std::wstring& name) {
  // Returned when the second call fails, since <saved> already holds a type and a buffer by then.
  const SavedValue absent{.key = subKey, .name = name, .existed = false, .type = 0, .data = {}};
  SavedValue saved = absent;
  DWORD size = 0;
  // RRF_NOEXPAND keeps texts such as %TEMP% as they are stored; an expanded one would be restored
  // changed. This call asks for type and size alone.
  if (RegGetValueW(root, subKey.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &saved.type, nullptr, &size) !=
      ERROR_SUCCESS)
    return saved;
  saved.data.assign(size, '\0');
  if (RegGetValueW(root, subKey.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &saved.type, saved.data.data(),
                   &size) != ERROR_SUCCESS)
    return absent;
  // The second call reports the bytes it copied, which can be fewer than were asked for.
  saved.data.resize(size);
  saved.existed = true;
  return saved;
}

bool RestoreValue(HKEY root, const SavedValue& saved) {
  const SavedValue now = SaveValue(root, saved.key, saved.name);
  if (now.existed == saved.existed && (!saved.existed || (now.type == saved.type && now.data == saved.data)))
    return true;
  LSTATUS status = ERROR_SUCCESS;
  if (saved.existed) {
    status = RegSetKeyValueW(root, saved.key.c_str(), saved.name.c_str(), saved.type, saved.data.data(),
                             static_cast<DWORD>(saved.data.size()));
  } else {
    status = RegDeleteKeyValueW(root, saved.key.c_str(), saved.name.c_str());
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  if (status == ERROR_SUCCESS) return true;
  LogError(L"Restore registry value '%s' of '%s' failed, error=%d", saved.name.c_str(), saved.key.c_str(),
           static_cast<int>(status));
  return false;
}

bool RestoreFile(const SavedFile& saved) {
  if (saved.tooLarge) return NotPutBack(saved.path);
  // An equal file is not touched, so a program that is running and unchanged does not make the
  // restore fail.
  if (SameFile(saved)) return true;
  // A read-only file refuses both the delete and the write. The result is not checked, as the file
  // may be missing.
  SetFileAttributesW(saved.path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!saved.existed) {
    if (DeleteFileW(saved.path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    LogError(L"Restore, delete '%s' failed, error=%d", saved.path.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  Utils::EnsureDirectory(Utils::GetDirPath(saved.path), true);
  // The result is compared with the full size, so a short write fails as well.
  if (Utils::WriteWholeFile(saved.path, saved.bytes, false) != static_cast<int64_t>(saved.bytes.size())) {
    LogError(L"Restore '%s' failed, error=%d", saved.path.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  // Last, since a read-only attribute set earlier would block the write.
  SetFileAttributesW(saved.path.c_str(), saved.attributes);
  return true;
}

bool RestoreFolder(const SavedFolder& saved) {
  if (saved.tooLarge) return NotPutBack(saved.path);
  if (!saved.existed) {
    if (IsFolder(saved.path)) Utils::DeleteDirRecursive(saved.path);
    return !IsFolder(saved.path);
  }
  bool ok = true;
  std::vector<std::wstring> now;
  CollectFilePaths(saved.path, &now);
  for (const std::wstring& path : now) {
    bool kept = false;
    for (const SavedFile& file : saved.files) kept = kept || _wcsicmp(file.path.c_str(), path.c_str()) == 0;
    // An entry with existed false turns RestoreFile into a delete, including its handling of
    // read-only files.
    if (!kept) ok = RestoreFile(SavedFile{path, false, {}, 0}) && ok;
  }
  // Needed for a folder saved without files, which no RestoreFile call would create.
  Utils::EnsureDirectory(saved.path, true);
  for (const SavedFile& file : saved.files) ok = RestoreFile(file) && ok;
  return ok;
}

bool RestoreKey(HKEY root, const SavedKey& saved) {
  if (saved.tooLarge) return NotPutBack(saved.name);
  // The same walk as in saving, so the present key is read under the same depth and size limits as
  // the saved one. An equal key is not written to.
  if (ReadKey(root, saved.name, nullptr) == saved) return true;
  const bool ok = saved.existed ? PutKeyBack(root, saved)
                                : DeleteKeyWithin(root, saved.name, kMaxSavedKeyDepth, nullptr);
  if (!ok) LogError(L"Restore registry key '%s' failed", saved.name.c_str());
  return ok;
}

bool RestoreInstallEntries(const SavedInstallEntries& saved) {
  bool ok = true;
  // The call stands before <ok>, so each entry is tried even after an earlier one failed.
  for (const SavedFile& file : saved.files) ok = RestoreFile(file) && ok;
  for (const SavedFolder& folder : saved.folders) ok = RestoreFolder(folder) && ok;
  for (const auto& [root, key] : saved.keys) ok = RestoreKey(root, key) && ok;
  for (const auto& [root, value] : saved.values) ok = RestoreValue(root, value) && ok;
  return ok;
}

SavedInstallEntries SaveProductShortcuts(const std::wstring& displayName, const std::wstring& browserSuffix, ProjUtils::InstallMode mode) {
  SavedInstallEntries saved;
  // Two names with two places each give four files; the Start-menu folder below is saved for the
  // display name alone.
  for (const std::wstring& name : {displayName, displayName + browserSuffix}) {
    saved.files.push_back(SaveFile(ProjUtils::GetDesktopShortcutPath(name, mode)));
    saved.files.push_back(SaveFile(ProjUtils::GetStartMenuShortcutPath(name, mode)));
  }
  saved.folders.push_back(SaveFolder(ProjUtils::GetStartMenuFolderPath(displayName, mode)));
  return saved;
}

SavedInstallEntries SaveProductKeys(const std::wstring& productInfoKey, const std::wstring& uninstallKey, ProjUtils::InstallMode mode) {
  SavedInstallEntries saved;
  const HKEY root = ProjUtils::GetRegRoot(mode);
  if (!productInfoKey.empty()) saved.keys.emplace_back(root, SaveKey(root, ProjUtils::GetProductRegKey(productInfoKey)));
  if (!uninstallKey.empty()) saved.keys.emplace_back(root, SaveKey(root, ProjUtils::GetUninstallRegKey(uninstallKey)));
  return saved;
}

SavedInstallEntries SaveLinkRouter(ProjUtils::InstallMode mode) {
  SavedInstallEntries saved;
  // With neither entry recorded, TakeBackLinkRouter has nothing to do and returns true.
  if (mode == ProjUtils::kInstallModeMachine) return saved;
  saved.folders.push_back(SaveFolder(ProjUtils::GetLinkRouterFolder()));
  saved.keys.emplace_back(HKEY_CURRENT_USER, SaveKey(HKEY_CURRENT_USER, ProjUtils::kLinkRouterProtocolKey));
  return saved;
}

// Pairs a role with its registry place. SaveShellRegistrations saves from this list and
// MakeJournalScope puts the per-user list into the scope, so a role added or renamed here changes
// both sides.
ShellRegistrationPlaces GetShellRegistrationPlaces(const ConfigInfo& config, ProjUtils::InstallMode mode) {
  ShellRegistrationPlaces places;
  if (mode == ProjUtils::kInstallModeMachine) return places;
  const ProjUtils::ProductShellNames names = ProjUtils::GetProductShellNames(config);
  const std::wstring clsid = names.shellExtClsid;
  const std::wstring progId = names.imageProgId;
  places.keys = {{L"shell-extension", L"Software\\Classes\\CLSID\\" + clsid},
                 {L"context-menu-handler", L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\" + clsid},
                 {L"image-file-type", L"Software\\Classes\\" + progId},
                 {L"protocol-handlers", L"Software\\" + std::wstring(names.productName) + L"\\AppProtocolHandlers\\" + progId}};
  if (!config.autolaunchKey.empty())
    places.values.push_back({L"autorun", L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", config.autolaunchKey});
  // The extension is part of the role, which tells these entries apart although their value name
  // is the same <progId>.
  for (const wchar_t* ext : ProjUtils::kImageExtensions)
    places.values.push_back({L"open-with" + std::wstring(ext), L"Software\\Classes\\" + std::wstring(ext) + L"\\OpenWithProgids", progId});
  places.values.push_back({L"registered-application", L"Software\\RegisteredApplications", names.productName});
  return places;
}

SavedInstallEntries SaveShellRegistrations(const ConfigInfo& config, ProjUtils::InstallMode mode) {
  SavedInstallEntries saved;
  const ShellRegistrationPlaces places = GetShellRegistrationPlaces(config, mode);
  for (const auto& place : places.keys)
    saved.keys.emplace_back(HKEY_CURRENT_USER, SaveKey(HKEY_CURRENT_USER, place.key));
  for (const auto& place : places.values)
    saved.values.emplace_back(HKEY_CURRENT_USER, SaveValue(HKEY_CURRENT_USER, place.key, place.name));
  return saved;
}

// Takes <more> by value and moves its entries behind those of <to>, keeping the order in which
// RestoreInstallEntries goes through them.
void Append(SavedInstallEntries& to, SavedInstallEntries more) {
  for (SavedFile& file : more.files) to.files.push_back(std::move(file));
  for (SavedFolder& folder : more.folders) to.folders.push_back(std::move(folder));
  for (auto& key : more.keys) to.keys.push_back(std::move(key));
  for (auto& value : more.values) to.values.push_back(std::move(value));
}

}  // namespace ProjUtils
