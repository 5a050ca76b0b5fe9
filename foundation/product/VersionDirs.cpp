/*
 * Finds and ranks the version folders below an install folder, along with the set-aside and empty
 * ones. The searches all run on ListFolder, which hands each entry to a callback, and mostly on
 * GetMainExePath, which decides whether a folder can be started. FindCurrentMainExe picks the
 * folder to run, trusting the version file first and falling back to the order of
 * CompareVersionDirName. RestoreSetAsideVersionDir is the one function here that changes the disk;
 * the Find functions only report, and their out pointers may be null.
 */
#include "foundation/product/VersionDirs.h"

#include <windows.h>

#include <cwctype>
#include <functional>
#include <string_view>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/VersionIni.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/system/VersionUtils.h"
#include "foundation/trust/SignatureUtils.h"

namespace ProjUtils {
namespace {

// Calls <visit> with each entry of the folder except "." and ".." (and nameless ones); false
// when the folder cannot be listed.
bool ListFolder(const std::wstring& folder,
                const std::function<void(const WIN32_FIND_DATAW& entry)>& visit) {
  WIN32_FIND_DATAW found;
  UniqueFindHandle find(FindFirstFileW(Utils::PathJoin(folder, L"*").c_str(), &found));
  if (!find) return false;
  do {
    const std::wstring name = found.cFileName;
    // In a do-while loop, continue goes to the condition, so a skipped entry still moves the
    // search on.
    if (name.empty() || name == L"." || name == L"..") continue;
    // The callback has no way to end the listing; one that has its answer must ignore the entries
    // that follow.
    visit(found);
  } while (FindNextFileW(find.get(), &found));
  return true;
}

bool IsFolderEntry(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool EndsWith(const std::wstring& text, const std::wstring& ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

// Positive means that a is newer. The name is split at its first "-", and the part before it
// decides unless both are equal: "1.2.0" beats "1.2.0-beta", and "1.2.0-a" beats "1.2.0-b". A name
// without a dash is all version, and one that ends in its only dash, "1.2.0-", counts as a
// release.
int CompareVersionDirName(const std::wstring& a, const std::wstring& b) {
  const size_t dashA = a.find(L'-');
  const size_t dashB = b.find(L'-');
  const std::wstring versionA = a.substr(0, dashA);
  const std::wstring versionB = b.substr(0, dashB);
  const int byVersion = Utils::CompareVersion(versionA, versionB);
  if (byVersion != 0) return byVersion;
  const std::wstring suffixA = dashA == std::wstring::npos ? L"" : a.substr(dashA + 1);
  const std::wstring suffixB = dashB == std::wstring::npos ? L"" : b.substr(dashB + 1);
  if (suffixA.empty() || suffixB.empty()) {
    // A release is newer than any pre-release of the same version.
    if (suffixA.empty() && suffixB.empty()) return 0;
    return suffixA.empty() ? 1 : -1;
  }
  // Of two suffixes the one that sorts first as text is the newer, hence the reversed sign.
  const int byText = _wcsicmp(suffixA.c_str(), suffixB.c_str());
  return byText < 0 ? 1 : (byText > 0 ? -1 : 0);
}

bool IsSignedVersionDirBy(const std::wstring& folder, const std::wstring& signerName) {
  if (signerName.empty()) return false;
  bool signedBySigner = false;
  ListFolder(folder, [&](const WIN32_FIND_DATAW& entry) {
    // Checking a signature means reading the file, so once one match is found the remaining files
    // are passed over. Subfolders are not searched.
    if (signedBySigner || IsFolderEntry(entry)) return;
    const std::wstring name = entry.cFileName;
    if (!EndsWith(name, L".exe") && !EndsWith(name, L".dll")) return;
    std::wstring fileSigner;
    Utils::VerifyFileSignature(Utils::PathJoin(folder, name), &fileSigner);
    if (!fileSigner.empty() && _wcsicmp(fileSigner.c_str(), signerName.c_str()) == 0)
      signedBySigner = true;
  });
  return signedBySigner;
}

// Compares with the signer of the running program itself. When that yields no name, the empty-name
// test in IsSignedVersionDirBy makes the answer false for any folder.
bool IsSignedVersionDir(const std::wstring& folder) {
  std::wstring ownSigner;
  Utils::VerifyFileSignature(Utils::GetModulePath(), &ownSigner);
  return IsSignedVersionDirBy(folder, ownSigner);
}

size_t FindVersionDirs(const ConfigInfo& config, const std::wstring& installDir,
                       std::vector<std::wstring>* dirs) {
  size_t count = 0;
  ListFolder(installDir, [&](const WIN32_FIND_DATAW& entry) {
    if (!IsFolderEntry(entry)) return;
    const std::wstring path = Utils::PathJoin(installDir, entry.cFileName);
    std::wstring exePath;
    bool fromManifest = false;
    // The signature test runs only when no main executable is found, which spares the costly check
    // for intact folders. It also keeps a damaged version folder in the list as long as a signed
    // program or library is left in it.
    if (GetMainExePath(path, config, &exePath, &fromManifest) || IsSignedVersionDir(path)) {
      if (dirs) dirs->push_back(path);
      ++count;
    } else {
      LogDebug(L"Directory '%s' not orvik version dir, skip", path.c_str());
    }
  });
  return count;
}

// Accepts a name followed by the set-aside suffix, alone or with "-" and digits: for "1.2.0" plus
// the suffix, an added "-3" passes, while "-" or "-x" is refused.
bool IsSetAsideDirName(const ConfigInfo& config, const std::wstring& name) {
  std::wstring lower = name;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
  // The search runs in the lowered copy, so kSetAsideSuffix must itself be lower-case to be found.
  // Lowering goes character by character, so the position is valid in the original name too.
  const size_t mark = lower.find(kSetAsideSuffix);
  // The suffix needs a name before it; one at position 0 is no set-aside folder and goes on to the
  // staging test.
  if (mark != std::wstring::npos && mark > 0) {
    const std::wstring rest = name.substr(mark + std::wstring_view(kSetAsideSuffix).size());
    if (rest.empty()) return true;
    if (rest.size() < 2 || rest[0] != L'-') return false;
    for (size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] < L'0' || rest[i] > L'9') return false;
    }
    return true;
  }
  // A staging folder counts only for the configured version, whereas a set-aside folder counts for
  // whatever name it carries.
  return !config.versionDirName.empty() && _wcsicmp(name.c_str(), (config.versionDirName + kStagingSuffix).c_str()) == 0;
}

size_t FindSetAsideDirs(const ConfigInfo& config, const std::wstring& installDir,
                        std::vector<std::wstring>* dirs) {
  size_t count = 0;
  ListFolder(installDir, [&](const WIN32_FIND_DATAW& entry) {
    if (!IsFolderEntry(entry) || !IsSetAsideDirName(config, entry.cFileName)) return;
    if (dirs) dirs->push_back(Utils::PathJoin(installDir, entry.cFileName));
    ++count;
  });
  return count;
}

// Puts the set-aside copy back under the version's name. False covers both "nothing to restore"
// and a failed move; only the failed move logs an error. Only the plain suffix is tried, not the
// numbered forms that IsSetAsideDirName accepts.
bool RestoreSetAsideVersionDir(const ConfigInfo& config, const std::wstring& installDir) {
  if (config.versionDirName.empty()) return false;
  const std::wstring versionDir = Utils::PathJoin(installDir, config.versionDirName);
  const std::wstring aside = versionDir + kSetAsideSuffix;
  // Whatever holds the version's name, even a file, stops the restore, so nothing existing is
  // replaced.
  if (GetFileAttributesW(versionDir.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  std::wstring exePath;
  if (!GetMainExePath(aside, config, &exePath, nullptr)) return false;
  LogWarn(L"Version directory '%s' missing, restore '%s'", versionDir.c_str(), aside.c_str());
  if (MoveFileW(aside.c_str(), versionDir.c_str())) return true;
  LogError(L"Restore '%s' failed, error=%d", aside.c_str(), static_cast<int>(GetLastError()));
  return false;
}

// Looks at direct subfolders only. A folder whose sole content is another empty folder is not
// reported, because that inner folder counts as an entry.
size_t FindEmptyDirs(const std::wstring& folder, std::vector<std::wstring>* dirs) {
  size_t count = 0;
  ListFolder(folder, [&](const WIN32_FIND_DATAW& entry) {
    if (!IsFolderEntry(entry)) return;
    const std::wstring path = Utils::PathJoin(folder, entry.cFileName);
    bool holdsSomething = false;
    ListFolder(path, [&](const WIN32_FIND_DATAW&) { holdsSomething = true; });
    if (holdsSomething) return;
    LogInfo(L"%s is empty.", path.c_str());
    if (dirs) dirs->push_back(path);
    ++count;
  });
  return count;
}

bool FindCurrentMainExe(const ConfigInfo& config, const std::wstring& installDir,
                        std::wstring* versionDirName, std::wstring* mainExePath,
                        bool* fromManifest) {
  std::wstring chosenName;
  std::wstring chosenExe;
  bool chosenFromManifest = false;
  auto tryFolder = [&](const std::wstring& name) {
    std::wstring exe;
    bool manifest = false;
    // An empty name is refused so that the install folder itself is not tried as a version folder
    // when the version file names none.
    if (name.empty() || !GetMainExePath(Utils::PathJoin(installDir, name), config, &exe, &manifest))
      return false;
    chosenName = name;
    chosenExe = exe;
    chosenFromManifest = manifest;
    return true;
  };

  // The version file wins even when a newer folder lies beside it, and the configured version
  // comes next. Only when neither can be started are all folders compared, so "1.3.0" is ignored
  // while the file names a working "1.2.0".
  bool found = tryFolder(ReadVersionIni(installDir)) || tryFolder(config.versionDirName);
  if (!found) {
    struct Candidate {
      std::wstring name, exe;
      bool fromManifest;
    };
    std::vector<Candidate> candidates;
    ListFolder(installDir, [&](const WIN32_FIND_DATAW& entry) {
      if (!IsFolderEntry(entry)) return;
      const std::wstring name = entry.cFileName;
      std::wstring exe;
      bool manifest = false;
      if (!GetMainExePath(Utils::PathJoin(installDir, name), config, &exe, &manifest)) return;
      for (Candidate& known : candidates) {
        if (CompareVersionDirName(known.name, name) == 0) {
          // Equal names are one entry: the first name stays, the last executable wins.
          known.exe = exe;
          known.fromManifest = manifest;
          return;
        }
      }
      candidates.push_back({name, exe, manifest});
    });
    // The pointer refers into candidates, which no longer grows once the listing is done; adding
    // entries after this point could leave it dangling.
    const Candidate* newest = nullptr;
    for (const Candidate& candidate : candidates)
      if (!newest || CompareVersionDirName(candidate.name, newest->name) > 0) newest = &candidate;
    if (newest) {
      chosenName = newest->name;
      chosenExe = newest->exe;
      chosenFromManifest = newest->fromManifest;
      found = true;
    }
  }
  // The out values are written only past this point, so a failed search leaves the caller's
  // variables as they were.
  if (!found) return false;
  if (versionDirName) *versionDirName = chosenName;
  if (mainExePath) *mainExePath = chosenExe;
  if (fromManifest) *fromManifest = chosenFromManifest;
  return true;
}

}  // namespace ProjUtils
