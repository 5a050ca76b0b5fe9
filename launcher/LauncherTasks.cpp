// The launcher's small commands: task registration, the uninstaller start and the notice shown
// while the application updates itself.
#include <windows.h>
#include <shellapi.h>

#include <map>

#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/SystemUtils.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "launcher/LauncherApp.h"
#include "launcher/LauncherExitCodes.h"
#include "resources/ResourceIds.h"

namespace {
// Keyed by the language codes that language_ is compared with. Each text takes exactly one %s, the
// product name. The "en" entry must stay: _ShowUpdatingMessage falls back to it through at(),
// which throws when the key is missing.
const std::map<std::wstring, std::wstring>& UpdatingTexts() {
  static const std::map<std::wstring, std::wstring> texts = {
      {L"en", L"%s is updating, it will be automatically launched after completion.Please wait."},
      {L"cn", L"%s\u6B63\u5728\u66F4\u65B0,\u5B8C\u6210\u540E\u5C06\u4F1A\u81EA\u52A8\u62C9\u8D77,\u8BF7\u7A0D\u540E\u3002"},
      {L"jp", L"%s\u306E\u66F4\u65B0\u4E2D\u3067\u3059\u3002\u3057\u3070\u3089\u304F\u304A\u5F85\u3061\u304F\u3060\u3055\u3044\u3002"},
  };
  return texts;
}
}  // namespace

int CLauncherApp::AddTaskSchedule() {
  if (Utils::IsAdmin()) {
    // The task runs its program elevated for any caller: only a launcher that only
    // administrators can change may be that program.
    if (!Utils::IsUnderProgramFiles(launcherPath_)) {
      LogError(L"AddTaskSchedule refused, launcher '%s' lies outside Program Files", launcherPath_.c_str());
      return kExitElevatedPlaceRefused;
    }
    // The outcome of the registration travels only in the report below, as "ret"; the exit code is
    // 0 whatever the HRESULT says.
    const HRESULT result = ProjUtils::RegisterMachineUpdateTask(
        configInfo_.installDirName, launcherPath_, GetLocaleText("Orvik_Installer_TaskScheduleDescription"),
        GetProductDisplayName());
    ProjUtils::AppendUpdateReport(configInfo_.dataDirName, "update_launcher_add_task", "", "version",
                                  configInfo_.productVersionUtf8, "ret", std::to_string(static_cast<long>(result)));
    return 0;
  }
  LogInfo(L"AddTaskSchedule cur is not admin");
  // Zero here means that an elevated launcher was started, not that the task exists.
  return _RelaunchElevated(L"", true).started ? 0 : kExitNotAdmin;
}

int CLauncherApp::_RunUninstaller() {
  const std::wstring path = Utils::PathJoin(installDir_, ProjUtils::kUninstallerFileName);
  if (!Utils::FileExists(path)) {
    LogError(L"Not found uninstaller '%s'", path.c_str());
    return kExitUninstallerNotStarted;
  }
  // ShellExecuteW returns an HINSTANCE only by tradition: it is a number, and success is any value
  // above 32. A return of 2 (file not found), for instance, is logged and ends in
  // kExitUninstallerNotStarted. Success means started; nothing here waits for the uninstaller to
  // finish.
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", path.c_str(), L"", nullptr, SW_SHOW));
  if (result <= 32) {
    LogError(L"Run uninstaller failed, return=%d, error=%d, path='%s'", static_cast<int>(result),
             static_cast<int>(GetLastError()), path.c_str());
    return kExitUninstallerNotStarted;
  }
  return 0;
}

namespace {

// The launcher's notices: the product's icon and name above the text.
void ShowNotice(const std::wstring& text, const std::wstring& productName) {
  // Zeroed first, so the box has no owner window. MB_USERICON makes Windows take lpszIcon from the
  // module in hInstance, so the icon must be linked into this executable. The call blocks until
  // the user closes the box.
  MSGBOXPARAMSW params = {};
  params.cbSize = sizeof(params);
  params.hInstance = GetModuleHandleW(nullptr);
  params.lpszText = text.c_str();
  params.lpszCaption = productName.c_str();
  params.dwStyle = MB_USERICON;
  params.lpszIcon = MAKEINTRESOURCEW(ORVIK_RES_LAUNCHER_ICON);
  MessageBoxIndirectW(&params);
}

// The product's name in the notice's own language.
const std::wstring& NoticeProductName(const std::wstring& language, const ConfigInfo& config) {
  // Any other code gets the English name, matching the text fallback in _ShowUpdatingMessage: with
  // "fr", both the sentence and the name are English.
  return language == L"cn" ? config.productNameCn : language == L"jp" ? config.productNameJp : config.productNameEn;
}

}  // namespace

void CLauncherApp::_ShowUpdatingMessage() {
  const auto& texts = UpdatingTexts();
  const auto found = texts.find(language_);
  const std::wstring& templateText = found != texts.end() ? found->second : texts.at(L"en");
  const std::wstring& name = NoticeProductName(language_, configInfo_);
  ShowNotice(Utils::Format(templateText.c_str(), name.c_str()), name);
}

void CLauncherApp::_ShowUnfinishedUpdateMessage() {
  const std::wstring& name = NoticeProductName(language_, configInfo_);
  // The name is passed twice so that the localized text can use it in two places; a text with a
  // third %s would read an argument that isn't there.
  ShowNotice(Utils::Format(GetLocaleText("Orvik_Launcher_UpdateUnfinished").c_str(), name.c_str(), name.c_str()),
             name);
}
