// The install window's folder page: collapsed (start button only) or expanded (folder, its
// problem and the desktop-shortcut check box), the one check every folder goes through before
// the start button may be used, and the Shell folder dialog. UI thread.
#include <windows.h>

#include <shlobj.h>

#include <memory>
#include <vector>

#include "foundation/app/OrvikApp.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/switches/InstallerSwitches.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/ui/Label.h"
#include "foundation/ui/Option.h"
#include "installer/pipeline/InstallDirChoice.h"
#include "installer/window/DownloadWindow.h"

// pageExpanded_ starts out true, so a first call with true does nothing unless force is set. The
// collapsed page shows the place holder instead of the path, error and shortcut areas and is 60
// units shorter.
void CDownloadWindow::_SetPageExpanded(bool expanded, bool force) {
  if (expanded == pageExpanded_ && !force) return;
  pageExpanded_ = expanded;
  if (!expanded) {
    SetClientHeight(kCollapsedHeight);
    _SetControlVisible(L"path_area", false);
    _SetControlVisible(L"error_area", false);
    _SetControlVisible(L"place_holder", true);
    _SetControlVisible(L"desktop_shortcuts", false);
    return;
  }
  SetClientHeight(kExpandedHeight);
  // The text goes in before the fit, because _FitOptionToText measures what the control holds at
  // that moment.
  _SetControlText(L"desktop_shortcuts_check", Utils::Format(UiText("Orvik_Installer_CreateDesktopShortcut").c_str()));
  _FitOptionToText(L"desktop_shortcuts_check");
  _SetControlVisible(L"path_area", true);
  _SetControlVisible(L"error_area", true);
  _SetControlVisible(L"place_holder", false);
  _SetControlVisible(L"desktop_shortcuts", true);
}

void CDownloadWindow::_FitOptionToText(const std::wstring& controlName) {
  auto* control = dynamic_cast<ui::Label*>(paintManager_.FindControl(controlName));
  if (!control || !control->GetParent()) return;
  // The text is measured in scaled pixels, while the fixed width is given unscaled: at 150 percent
  // a text of 150 pixels becomes 100 units, plus 2 to spare.
  const SIZE measured = control->MeasureText({0, 0});
  control->GetParent()->SetFixedWidth(paintManager_.GetDPIObj().Unscale(measured.cx) + 2);
}

// Takes the outer window size. The frame is a fixed number of pixels, so it comes off before the
// unscaling. At 150 percent a client area of 960 by 600 or 960 by 690 pixels gives 640 by 400 or
// 640 by 460, both page sizes.
bool CDownloadWindow::_IsPageSize(int windowWidth, int windowHeight) const {
  const ui::DpiInfo& dpi = paintManager_.GetDPIObj();
  const int width = dpi.Unscale(windowWidth - kFramePixels);
  const int height = dpi.Unscale(windowHeight - kFramePixels);
  return width == kPageWidth && (height == kCollapsedHeight || height == kExpandedHeight);
}

LRESULT CDownloadWindow::OnDPIChanged(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  RECT rc = {};
  GetWindowRect(window_, &rc);
  // The size is judged before the base class handles the change. The call needs force, because
  // pageExpanded_ is passed back unchanged and the method would otherwise return at once.
  if (!_IsPageSize(rc.right - rc.left, rc.bottom - rc.top)) _SetPageExpanded(pageExpanded_, true);
  return CBaseWindow::OnDPIChanged(message, wParam, lParam, handled);
}

std::wstring CDownloadWindow::_GetDefaultInstallDir() const {
  return g_app ? ProjUtils::GetDefaultInstallDir(g_app->GetConfigInfo(), g_app->GetInstallMode()) : L"";
}

void CDownloadWindow::_InitInstallDir() {
  _SetInstallDirUI(g_app ? InstallUtils::ChooseInstallDir(g_app->GetConfigInfo(), g_app->GetInstallMode(),
                                                          {g_app->IsElevatedForCaller(), g_app->IsConfirmedAtPrompt()},
                                                          g_app->GetOption(InstallerSwitches::kTargetDir))
                         : L"");
}

std::wstring CDownloadWindow::_GetPathText() {
  ui::Control* path = paintManager_.FindControl(L"path_text");
  return path ? path->GetText() : L"";
}

// Shows the folder first and judges it afterwards, so a refused folder stays readable beside its
// problem. _StartInstall reads the folder back from path_text; the disabled start button is what
// keeps a refused one from being used there.
void CDownloadWindow::_SetInstallDirUI(const std::wstring& folder) {
  try {
    _SetControlText(L"path_text", folder);
    const ConfigInfo* info = g_app ? &g_app->GetConfigInfo() : nullptr;
    LogInfo(L"init name png. language:%s product:%s", g_app ? g_app->GetLanguage().c_str() : L"",
            info ? info->productInfoKey.c_str() : L"");
    if (g_app && g_app->HasOption(InstallerSwitches::kDisableDesktopShortcuts)) {
      if (auto* check = dynamic_cast<ui::Option*>(paintManager_.FindControl(L"desktop_shortcuts_check")))
        check->Selected(false, true);
    }
    // A name Windows cannot use is refused before anything is made by it.
    const Utils::NameFault nameFault = Utils::FindFolderPathFault(folder);
    // The file system checks below all depend on this flag, so a refused name touches no disk.
    const bool usableName = nameFault == Utils::NameFault::kNone;
    // The checks need the folder itself; one that was made only for them goes again below.
    const bool existed = usableName && Utils::IsDirectory(folder);
    // CreateDirectoryW makes just the last folder of a path. With a missing parent it fails,
    // created stays false and nothing is removed at the end.
    const bool created = usableName && !existed && CreateDirectoryW(folder.c_str(), nullptr);
    const bool writable = usableName && Utils::IsDirWritable(folder);
    double freeMb = 0;
    // Free space that cannot be read, or a missing product info, does not count as a shortage.
    // Exactly the required amount is enough.
    const bool spaceShort =
        usableName && Utils::GetDiskFreeMB(folder, freeMb) && info && freeMb < info->requiredDiskSpaceMb;
    const int length = static_cast<int>(folder.size());
    std::wstring problem;
    // The first matching case names the problem: a path that is both too long and on a full disk
    // is reported as lacking space. A writable path of 100 characters passes, one of 101 is
    // refused.
    if (!usableName) {
      LogError(L"dir name refused: %s", Utils::NameFaultText(nameFault));
      problem = UiText("Orvik_Installer_FolderNameInvalid");
    } else if (spaceShort) {
      LogError(L"dir free size:%.2f MB", freeMb);
      problem = UiText("Orvik_Installer_NoSpaceDiskError");
    } else if (writable && folder.size() <= kMaxInstallDirChars) {
      _SetControlVisible(L"error_text", false);
      _SetControlEnabled(L"start_install", true);
      _SetControlEnabled(L"option_switch", true);
    } else if (writable) {
      LogError(L"dir writable:%d, dir len:%d", 1, length);
      problem = UiText("Orvik_Installer_FolderPathTooLong");
    } else {
      LogError(L"dir writable:%d, dir len:%d", 0, length);
      problem = UiText("Orvik_Installer_FolderNotWritable");
    }
    if (!problem.empty()) {
      _SetControlText(L"error_text", problem);
      _SetControlVisible(L"error_text", true);
      // Without force this changes nothing on a page that is already expanded; a collapsed one
      // opens so that the reason can be seen.
      _SetPageExpanded(true, false);
      _SetControlEnabled(L"start_install", false);
      _SetControlEnabled(L"option_switch", false);
    }
    // Comes after the checks, which need the folder. RemoveDirectoryW takes away empty folders
    // only, so anything put there in the meantime survives.
    if (created) RemoveDirectoryW(folder.c_str());
  } catch (...) {
    LogError(L"CDownloadWindow::_SetInstallDirUI, exception");
  }
}

// The install-folder rule is the one of every other chosen folder; the trailing backslash keeps
// a folder that already ends with the install folder name in the form the page shows.
std::wstring CDownloadWindow::_ChosenInstallDir(const std::wstring& chosen, const ConfigInfo& config) {
  return ProjUtils::NormalizeInstallDir(Utils::EnsureTrailingSlash(chosen), config);
}

namespace {
int CALLBACK BrowseFolderCallback(HWND dialog, UINT message, LPARAM, LPARAM data) {
  // The selection can be set once the dialog is initialized. TRUE says that data is a path string
  // and not an item list.
  if (message == BFFM_INITIALIZED) SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

// Makes <folder> with its missing parents; the folders it made, deepest first (none when the
// folder existed or could not be made).
std::vector<std::wstring> MakeFolderWithParents(HWND window, const std::wstring& folder) {
  std::vector<std::wstring> missing;
  // Trailing separators are cut first; otherwise the first step up from "C:\A\" would give "C:\A",
  // the same folder listed twice.
  std::wstring at = folder;
  while (!at.empty() && (at.back() == L'\\' || at.back() == L'/')) at.pop_back();
  // Walks up to the nearest existing folder: for C:\A\B\C with only C:\A present, missing becomes
  // C:\A\B\C, then C:\A\B.
  while (!at.empty() && !Utils::IsDirectory(at)) {
    missing.push_back(at);
    const size_t slash = at.find_last_of(L"\\/");
    // Nothing is left to cut, as with a drive that does not exist. Going on would call resize with
    // npos, which throws.
    if (slash == std::wstring::npos) break;
    at.resize(slash);
  }
  if (missing.empty() || SHCreateDirectoryExW(window, folder.c_str(), nullptr) != ERROR_SUCCESS) return {};
  return missing;
}

// The Shell hands the chosen item list to the caller, who must release it with CoTaskMemFree.
struct ItemIdListFree {
  void operator()(ITEMIDLIST* list) const { CoTaskMemFree(list); }
};
}  // namespace

void CDownloadWindow::_SelectInstallDir() {
  std::wstring current = _GetPathText();
  if (current.empty()) current = _GetDefaultInstallDir();
  const std::wstring title =
      Utils::Format(UiText("Orvik_Installer_WhatFolderInstall").c_str(), g_app ? g_app->GetProductDisplayName().c_str() : L"");
  // The dialog can only select a folder that exists.
  std::vector<std::wstring> madeForDialog = MakeFolderWithParents(window_, current);
  // An empty list means either that the folder existed or that it could not be made; the directory
  // test tells the two apart. In the second case the dialog starts from the default folder.
  if (madeForDialog.empty() && !Utils::IsDirectory(current)) {
    current = _GetDefaultInstallDir();
    madeForDialog = MakeFolderWithParents(window_, current);
  }
  std::wstring displayName(2049, L'\0');
  BROWSEINFOW browse = {};
  browse.hwndOwner = window_;
  browse.pszDisplayName = displayName.data();
  browse.lpszTitle = title.c_str();
  // The new dialog style needs COM initialized as a single-threaded apartment on the calling
  // thread; this method does not do that itself.
  browse.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNFSANCESTORS | BIF_DONTGOBELOWDOMAIN | BIF_RETURNONLYFSDIRS;
  browse.lpfn = BrowseFolderCallback;
  // The callback receives this pointer, so current must stay unchanged until the dialog has
  // returned.
  browse.lParam = reinterpret_cast<LPARAM>(current.c_str());
  std::unique_ptr<ITEMIDLIST, ItemIdListFree> chosenList(SHBrowseForFolderW(&browse));
  wchar_t chosen[MAX_PATH] = {};
  // A cancelled dialog gives a null list and leaves the page as it is. So does choosing the shown
  // folder again, whatever its letter case.
  if (chosenList && SHGetPathFromIDListW(chosenList.get(), chosen) && _wcsicmp(chosen, current.c_str()) != 0 && g_app)
    _SetInstallDirUI(_ChosenInstallDir(chosen, g_app->GetConfigInfo()));
  // Only empty folders go, deepest first: one the user filled in the dialog stays, and so do
  // the folders above it.
  for (const std::wstring& folder : madeForDialog) {
    // A folder made here goes even if it was chosen, as long as it is empty: the page keeps just
    // its path.
    if (!RemoveDirectoryW(folder.c_str())) break;
  }
}
