#include "foundation/windows/SkinSetup.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/files/ResourceUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/ui/DpiInfo.h"
#include "foundation/ui/PaintManager.h"
#include "foundation/ui/SkinSource.h"
#include "resources/ResourceIds.h"

namespace {

// Shcore is loaded by name: older Windows has no per-monitor awareness.
bool SetPerMonitorDpiAwareness() {
  using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);
  HMODULE shcore = LoadLibraryW(L"Shcore.dll");  // kept for the process
  auto set = shcore ? reinterpret_cast<SetProcessDpiAwarenessFn>(
                          reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")))
                    : nullptr;
  if (!set) return false;
  const HRESULT hr = set(2 /* PROCESS_PER_MONITOR_DPI_AWARE */);
  if (FAILED(hr)) SetLastError(static_cast<DWORD>(hr));
  return SUCCEEDED(hr);
}
}  // namespace

bool SetUpProgramSkin(const COrvikApp& app, const wchar_t* logName, const wchar_t* zipFailureName) {
  LogInfo(L"%s", logName);
  if (!Utils::IsOffValue(app.GetOption(CommonSwitches::kDpiAware))) {
    const bool aware = SetPerMonitorDpiAwareness();
    if (aware) ui::GetDefaultDPIObj().SetAwareness(ui::kDpiPerMonitorAware);
    LogInfo(L"%s, SetDPIAwareness=%d, error=%d", logName, aware ? 1 : 0, GetLastError());
  }
  if (app.HasOption(CommonSwitches::kDpi)) {
    const int dpi = _wtoi(app.GetOption(CommonSwitches::kDpi).c_str());
    LogInfo(L"%s, dpi=%d", logName, dpi);
    ui::PaintManager::SetAllDPI(dpi);
  }
  if (app.HasOption(CommonSwitches::kScale)) {
    const int scale = _wtoi(app.GetOption(CommonSwitches::kScale).c_str());
    if (scale >= 1 && scale <= 999) {
      LogInfo(L"%s, scale=%d", logName, scale);
      ui::PaintManager::SetAllScale(scale);
    }
  }
  // An elevated run for another process draws only its own skin: a caller's folder could
  // feed its layout parser anything.
  if (app.HasOption(CommonSwitches::kSkinDir) && !app.IsElevatedForCaller()) {
    // A missing folder shows only when a window loads its layout.
    const std::wstring folder = app.GetOption(CommonSwitches::kSkinDir);
    ui::SkinSource::SetFolder(!folder.empty() ? folder
                                              : Utils::GetModuleDir() + app.GetConfigInfo().productNameEn +
                                                    L"_installer_skin");
    return true;
  }
  std::string bytes;
  if (Utils::LoadBinResource(ORVIK_RES_SKIN_ZIP, bytes, false) <= 0) {
    LogError(L"%s, load skin zip failed, error=%d", zipFailureName, GetLastError());
    return false;
  }
  // The toolkit reads the archive from this buffer for the rest of the process.
  static const std::vector<unsigned char> skinZip(bytes.begin(), bytes.end());
  if (!ui::SkinSource::SetZip(skinZip.data(), skinZip.size())) {
    LogError(L"%s, load skin zip failed, error=%d", zipFailureName, ERROR_BAD_FORMAT);
    return false;
  }
  return true;
}
