// The install a journal belongs to, as the program reading or writing it knows it from its own
// configuration: every place a journal's steps touch is derived from this, never read from the
// file. Stateless; any thread.
#pragma once
#include <string>
#include <vector>

#include "foundation/product/ConfigInfo.h"
#include "foundation/product/journal/SavedEntries.h"

namespace ProjUtils {

struct JournalScope {
  std::wstring productKey;    // productInfoKey of the configuration
  std::wstring uninstallKey;  // uninstallKey of the configuration
  std::wstring installDir;
  std::wstring versionDirName;
  std::wstring productNameEn;  // the version file's older name "<name>.ini"
  std::wstring exeFileName;    // the launcher's name in the install folder
  // The product's name in each language: what its shortcuts and its Start-menu folder are named.
  std::vector<std::wstring> productNames;
  std::wstring dataDir;        // the user data folder "<data_dir_name>\User Data" of this run
  // The product's shell registrations of a per-user install, which a saved copy may name.
  ShellRegistrationPlaces shell;
};
JournalScope MakeJournalScope(const ConfigInfo& config, const std::wstring& installDir);

// A folder path as a journal compares it: no trailing separator (but a drive root's).
std::wstring WithoutTrailingSlash(std::wstring path);
// Two folder paths name one folder: the same text, or the same folder however spelled (another
// drive letter, a share, the "\\?\" form), by file identity.
bool IsSameFolder(const std::wstring& a, const std::wstring& b);

}  // namespace ProjUtils
