// The install window itself and its start-up: skin overrides, window texts, the automatic
// install of option "S", and the checks that may end the installer before the page is used
// (single instance, Windows version, own signature, running application).
#include "installer/window/DownloadWindow.h"

#include <windows.h>

#include <cstdlib>
#include <wintrust.h>

#include "foundation/app/OrvikApp.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/switches/InstallerSwitches.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/system/MutexUtils.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/SystemUtils.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/trust/SignatureUtils.h"
#include "foundation/ui/Control.h"
#include "foundation/ui/Option.h"
#include "foundation/ui/Progress.h"
#include "foundation/windows/MessageBoxV2.h"
#include "installer/pipeline/InstallDirChoice.h"
#include "installer/pipeline/InstallTasks.h"
#include "installer/pipeline/RunningAppOffer.h"

// Prepares the installer window and decides whether the user gets to work with its page.
// InitWindow fills the controls and then asks OnUICreated, which starts an install at once if the
// command line calls for it. Otherwise the start-up checks run one after another, show their
// questions through _ShowBox and may end the process. After that Notify turns clicks into actions
// by the name of the control. The settings gathered in config_ are what the install thread is
// started with.
CDownloadWindow::CDownloadWindow(ControlAttributes overrides, bool skipSignature, bool disableTaskSchedule)
    : CBaseWindow(L"download_window"), overrides_(std::move(overrides)), skipSignature_(skipSignature) {
  // With this off, UpdateRegistry deletes the update task of a machine install under Program Files
  // instead of registering it.
  if (disableTaskSchedule) config_.registerUpdateTask = false;
}

CDownloadWindow::~CDownloadWindow() {
  // Raised before the runner is torn down, so it is already set while the worker is being stopped.
  gone_ = true;
  // The runner's worker must be stopped before anything it reports to goes.
  tasks_.reset();
  slideImages_.clear();
  overrides_.clear();
}

void CDownloadWindow::InitWindow() {
  CBaseWindow::InitWindow();
  // The start page says what it installs; the overrides may still change it.
  const std::wstring product = g_app ? g_app->GetProductDisplayName() : L"";
  _SetControlText(L"name", product);
  _SetControlText(L"brand_name", product);
  // Comes after the product names so that an override wins over them, and before the option is
  // fitted, since an override may change that option's text.
  _ApplyControlOverrides();
  _FitOptionToText(L"option_switch");
  _SetPageExpanded(false, false);
  _InitInstallDir();
  // A skin without this control, or with another type under its name, is simply left without a bar
  // setup.
  if (auto* bar = dynamic_cast<ui::Progress*>(paintManager_.FindControl(L"download_progress_bar"))) {
    bar->SetValue(0);
    // The bar counts in thousandths: a value of 250 stands for a quarter of the way.
    bar->SetMaxValue(1000);
  }
  _SetControlText(L"download_status_text", L"");
  _SetControlText(L"download_progress_text", L"");
  if (g_app) SetWindowTextW(window_, g_app->GetProductDisplayName().c_str());
  _StartSlides();
  // True means an install is already under way; the start-up checks belong to the path where the
  // user works with the page.
  if (OnUICreated()) return;
  _RunStartupChecks();
}

// The instance check comes first, so a second installer ends before it asks about anything else. A
// check that finds nothing wrong simply returns, and if they all do, the page is left to the user.
void CDownloadWindow::_RunStartupChecks() {
  CheckIsInstallerRunning();
  _CheckSystemVersion();
  _CheckSignature();
  _CheckRunningApp();
}

// Ending the process this way runs no destructors or exit handlers, so whatever must be finished
// has to be done before the call. The exit code is 0 whichever check ended the installer.
void CDownloadWindow::_EndOwnProcess() { TerminateProcess(GetCurrentProcess(), 0); }

void CDownloadWindow::_ApplyControlOverrides() {
  for (const auto& [controlName, attributes] : overrides_) {
    ui::Control* control = paintManager_.FindControl(controlName);
    // An override for a control that the skin does not have is passed over, and the rest still
    // apply.
    if (!control) continue;
    for (const auto& [name, value] : attributes) {
      if (!name.empty()) control->SetAttribute(name, value);
    }
  }
}

namespace {
// Kept for the life of the process: it tells later installers that this one runs.
UniqueHandle g_instanceMutex;
}  // namespace

// Returns true once the install thread has been started; false leaves the window to the user and
// lets the checks run. The program, the switch and a folder make __argc 3, with the folder in
// __wargv[2]; fewer arguments never start an install here.
bool CDownloadWindow::OnUICreated() {
  if (!g_app || !g_app->HasOption(InstallerSwitches::kInstallAtOnce) || __argc < 3 || !__wargv) return false;
  config_.createStartMenuShortcut = false;
  config_.createDesktopShortcut = false;
  config_.unusedFlag1 = false;
  const std::wstring folder = __wargv[2] ? __wargv[2] : L"";
  const ConfigInfo& info = g_app->GetConfigInfo();
  if (!folder.empty()) {
    // Trailing separators are cut off so that the last path part can be compared: with version
    // 2.4.0, "D:\App\2.4.0\" becomes "D:\App\2.4.0" and its last part matches, while
    // "D:\App\2.4.0-old" does not.
    std::wstring trimmed = folder;
    while (!trimmed.empty() && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
    std::wstring exePath;
    // The folder counts as unpacked only if it is named exactly after the product version and the
    // main program is found in it.
    if (Utils::GetFileName(trimmed, true) == info.productVersion &&
        ProjUtils::GetMainExePath(trimmed, info, &exePath, nullptr)) {
      config_.packageUnzipped = true;
      LogInfo(L"CDownloadWindow::OnUICreated already unzipped to %s", folder.c_str());
    }
  }
  // Receives the folder as given, not the trimmed copy, and a pointer to packageUnzipped, so the
  // flag is to be read after this call.
  config_.installDir = InstallUtils::ChooseInstallAtOnceDir(
      info, g_app->GetInstallMode(), {g_app->IsElevatedForCaller(), g_app->IsConfirmedAtPrompt()}, folder,
      &config_.packageUnzipped);
  // Logged but not final: the install still starts if a folder to install into was chosen.
  if (!config_.packageUnzipped) LogError(L"CDownloadWindow::OnUICreated, unzipped dir %s not valid", folder.c_str());
  if (config_.installDir.empty()) return false;
  LogInfo(L"CDownloadWindow::OnUICreated, auto install to '%s'", config_.installDir.c_str());
  _StartInstallThread(config_);
  return true;
}

void CDownloadWindow::CheckIsInstallerRunning() {
  LogInfo(L"CheckIsInstallerRunning start");
  // The Global prefix makes the name known across all sessions, so an installer run by another
  // signed-in user is noticed too. The product name keeps installers of different products from
  // blocking each other.
  const std::wstring name =
      Utils::Format(L"Global\\%sInstallerInstanceMutex", g_app ? g_app->GetConfigInfo().productNameEn.c_str() : L"");
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
  // Read straight after the call: CreateMutexW also returns a valid handle when the mutex exists
  // already, and the last error alone tells the two cases apart.
  const DWORD error = GetLastError();
  if (mutex && error == ERROR_ALREADY_EXISTS) {
    HWND other = Utils::FindMutexOwnerWindow(name.c_str());
    if (other) {
      LogInfo(L"CheckIsInstallerRunning find wnd:0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(other)));
      // SetForegroundWindow does not bring back a minimized window, so it is restored first.
      if (IsIconic(other)) ::ShowWindow(other, SW_RESTORE);
      SetForegroundWindow(other);
    } else {
      // With no window to bring forward, the user is told by a note why this installer ends.
      LogInfo(L"CheckIsInstallerRunning ShowRunningPropmtUI");
      _ShowInstallingNote();
    }
    LogInfo(L"CheckIsInstallerRunning terminate self");
    CloseHandle(mutex);
    _EndOwnProcess();
    return;
  }
  // If the mutex could not be created, start-up goes on with no handle kept.
  if (mutex) g_instanceMutex.reset(mutex);
  LogInfo(L"CheckIsInstallerRunning OK");
}

// openBox_ points to the box just while it is shown and is null again afterwards. Callers create
// the box with new and do not touch it after this call. The place decides two things together:
// whether the box gets this window's paint manager, and whether it is topmost or stacked with its
// owner.
int CDownloadWindow::_ShowBox(CMessageBoxV2* box, BoxPlace place) {
  openBox_ = box;
  const bool over = place == BoxPlace::kOverTheWindow;
  const int result = box->ShowModal(over ? &paintManager_ : nullptr, window_,
                                    over ? CMessageBoxV2::Stacking::kTopmost : CMessageBoxV2::Stacking::kWithItsOwner);
  openBox_ = nullptr;
  return result;
}

namespace {
// Gives an empty name when there is no application object, so the notes can still be formatted.
std::wstring DisplayName() { return g_app ? g_app->GetProductDisplayName() : L""; }
}  // namespace

void CDownloadWindow::_ShowInstallingNote() {
  auto* box = new CMessageBoxV2(CMessageBoxV2::Kind::kErrorNotice);
  box->SetMessage(Utils::Format(UiText("Orvik_Installer_AlreadyInstallingNote").c_str(), DisplayName().c_str()));
  box->SetYesText(UiText("Orvik_Installer_ExitButton"));
  box->SetButtonMode(CMessageBoxV2::kYesOnly);
  // The result is not looked at, because CheckIsInstallerRunning ends the process however the note
  // was closed.
  _ShowBox(box, BoxPlace::kOverTheWindow);
}

void CDownloadWindow::_CheckSystemVersion() {
  uint32_t major = 0, minor = 0, build = 0;
  // A version that cannot be read does not hold up the install. Windows 11 also has major version
  // 10 and passes, while Windows 8.1, which is 6.3, goes on to the box.
  if (!Utils::GetOSVersion(&major, &minor, &build) || major >= 10) return;
  LogInfo(L"os version is too low, version = %ld.%ld.%ld", static_cast<long>(major), static_cast<long>(minor),
          static_cast<long>(build));
  auto* box = new CMessageBoxV2(CMessageBoxV2::Kind::kErrorNotice);
  box->SetTitle(UiText("Orvik_Installer_SystemVersionOutdatedTitle"));
  box->SetMessage(Utils::Format(UiText("Orvik_Installer_SystemVersionOutdated").c_str(), DisplayName().c_str()));
  box->SetYesText(UiText("Orvik_Installer_ExitButton"));
  box->SetButtonMode(CMessageBoxV2::kYesOnly);
  // Only the button ends the installer; a box closed otherwise lets the install go on.
  if (_ShowBox(box, BoxPlace::kOverTheWindow) == CMessageBoxV2::kResultYes) _EndOwnProcess();
}

void CDownloadWindow::_CheckSignature() {
  if (skipSignature_) {
    LogInfo(L"ignore signatures");
    return;
  }
  std::wstring signer;
  const int32_t status = Utils::VerifyFileSignature(Utils::GetModulePath(), &signer);
  // The box appears in two cases: no signer name was found, or the status is TRUST_E_BAD_DIGEST,
  // meaning the file's content no longer matches its signature. Other statuses with a signer name
  // let start-up go on.
  if (!signer.empty() && status != static_cast<int32_t>(TRUST_E_BAD_DIGEST)) return;
  LogInfo(L"signatures error");
  // The box only says the package is damaged; the log says why, and how a development build runs.
  LogError(L"CDownloadWindow::_CheckSignature, %s, status=0x%08X; a development build runs with --%s",
           signer.empty() ? L"the installer carries no signature" : L"the installer's signature does not match the file",
           static_cast<unsigned>(status), InstallerSwitches::kIgnoreSignature);
  auto* box = new CMessageBoxV2(CMessageBoxV2::Kind::kErrorNotice);
  box->SetMessage(UiText("Orvik_Installer_InvalidSignature"));
  box->SetYesText(UiText("Orvik_Installer_ExitButton"));
  box->SetButtonMode(CMessageBoxV2::kYesOnly);
  if (_ShowBox(box, BoxPlace::kOverTheWindow) == CMessageBoxV2::kResultYes) _EndOwnProcess();
}

void CDownloadWindow::_CheckRunningApp() {
  if (!g_app) return;
  // "Later" ends the installer: the window does not install beside a running application.
  const auto ask = [this](const std::wstring& note) {
    auto* box = new CMessageBoxV2(CMessageBoxV2::Kind::kErrorNotice);
    box->SetMessage(note);
    box->SetYesText(UiText("Orvik_Installer_InstallNowButton"));
    box->SetNoText(UiText("Orvik_Installer_LaterButton"));
    box->SetButtonMode(CMessageBoxV2::kBothButtons);
    // Closing the box in some other way counts the same as "Later".
    return _ShowBox(box, BoxPlace::kOverTheWindow) == CMessageBoxV2::kResultYes;
  };
  // The question is handed over as a callback, so the box stays the window's business. Just the
  // answer kKept leads to the end of the process; after the others the page stays open.
  if (InstallUtils::OfferToCloseRunningApp(g_app->GetConfigInfo(), UiText("Orvik_Installer_ProgramOpenNote"),
                                           DisplayName(), ask) != InstallUtils::RunningAppAnswer::kKept)
    return;
  LogInfo(L"InstallUtils::Install, user choose abort");
  _EndOwnProcess();
}

// A message without a sender gets an empty name and so matches no control. The base class receives
// every message afterwards, whether it was handled here or not.
void CDownloadWindow::Notify(ui::Notification& msg) {
  const std::wstring name = msg.sender ? msg.sender->GetName() : L"";
  // Slide buttons are tried last and are known by their attribute instead of a name: "2" shows
  // slide 2, and text that is no number becomes 0 through _wtoi.
  if (msg.type == L"click") {
    if (name == L"start_install") _StartInstall();
    else if (name == L"installed_close") _Exit();
    else if (name == L"select_path") _SelectInstallDir();
    else if (msg.sender && !msg.sender->GetCustomAttribute(L"slide_image_index").empty())
      _ShowSlide(static_cast<size_t>(_wtoi(msg.sender->GetCustomAttribute(L"slide_image_index").c_str())));
  } else if (msg.type == L"selectchanged" && name == L"option_switch") {
    // The option's state is the page's state: selected means expanded.
    if (auto* option = dynamic_cast<ui::Option*>(msg.sender)) _SetPageExpanded(option->IsSelected(), false);
  }
  CBaseWindow::Notify(msg);
}

// Does nothing when the skin has no control of that name, so callers need not check first; the two
// setters below keep the same rule.
void CDownloadWindow::_SetControlText(const wchar_t* name, const std::wstring& text) {
  if (ui::Control* control = paintManager_.FindControl(name)) control->SetText(text);
}

void CDownloadWindow::_SetControlVisible(const wchar_t* name, bool visible) {
  if (ui::Control* control = paintManager_.FindControl(name)) control->SetVisible(visible);
}

void CDownloadWindow::_SetControlEnabled(const wchar_t* name, bool enabled) {
  if (ui::Control* control = paintManager_.FindControl(name)) control->SetEnabled(enabled);
}
