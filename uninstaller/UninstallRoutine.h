// The uninstall routine: removes one install (registry entries, shell registrations, shortcuts,
// processes, caches or user data, version folders, root files, the journal's files, the machine
// update task and the folder), or only its registry entries and shortcuts when the folder holds
// no version file.
// One call per run on the uninstaller's main thread; nothing is kept between calls.
#pragma once
#include <functional>
#include <string>

#include "foundation/base/ProgressCallback.h"
#include "foundation/product/ConfigInfo.h"
#include "foundation/product/InstallMode.h"
#include "foundation/product/journal/InstallFolderLock.h"

struct UninstallOptions {
  // None: no registered install matches the folder.
  ProjUtils::InstallMode installMode = ProjUtils::kInstallModeNone;
  bool quiet = false;
  bool deleteUserData = false;
  // Held by the caller for the removal: the journal's files go under it, and it is let go just
  // before the install folder itself, where its file lies. Null: the journal's files stay.
  ProjUtils::InstallFolderLock* folderLock = nullptr;
};

namespace UninstallUtils {

// What the routine needs of the product and its texts; the uninstaller fills it from its
// application object, tests directly.
struct UninstallProduct {
  ConfigInfo config;
  std::wstring displayName;
  std::wstring browserSuffix;   // the UI text "Orvik_Browser_Suffix"
  std::wstring unsafeToDelete;  // the UI text "Orvik_Uninstaller_UnsafeToDelete"
  std::wstring userDataLinkKept;  // the UI text "Orvik_Uninstaller_UserDataLinkKept", "%s" the link's target
  std::function<void(const std::wstring& text)> showMessage;  // the uninstaller's box; may be empty
};
// Always 0; failures are logged and never stop the routine.
int Uninstall(const UninstallProduct& product, const std::wstring& installDir, const ProgressCallback& progress,
              const UninstallOptions& options);

}  // namespace UninstallUtils
