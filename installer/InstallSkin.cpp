// The installer's skin and DPI set-up: once per process, before any window exists and in every
// mode (the modes without a window still show message boxes).
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/ui/DpiInfo.h"
#include "foundation/ui/PaintManager.h"
#include "foundation/ui/SkinSource.h"
#include "foundation/utils/ModuleUtils.h"
#include "foundation/utils/ResourceUtils.h"
#include "installer/InstallApp.h"

namespace {
constexpr int kSkinZipResourceId = 111;

bool IsOffValue(const std::wstring& value) { return value == L"false" || value == L"no" || value == L"0"; }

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

bool CInstallApp::_InitUISkin() {
  LogInfo(L"CInstallApp::_InitUISkin");
  if (!IsOffValue(GetOption(L"dpiaware"))) {
    const bool aware = SetPerMonitorDpiAwareness();
    if (aware) ui::GetDefaultDPIObj().SetAwareness(ui::kDpiPerMonitorAware);
    LogInfo(L"CInstallApp::_InitUISkin, SetDPIAwareness=%d, error=%d", aware ? 1 : 0, GetLastError());
  }
  if (HasOption(L"dpi")) {
    const int dpi = _wtoi(GetOption(L"dpi").c_str());
    LogInfo(L"CInstallApp::_InitUISkin, dpi=%d", dpi);
    ui::PaintManager::SetAllDPI(dpi);
  }
  if (HasOption(L"scale")) {
    const int scale = _wtoi(GetOption(L"scale").c_str());
    if (scale >= 1 && scale <= 999) {
      LogInfo(L"CInstallApp::_InitUISkin, scale=%d", scale);
      ui::PaintManager::SetAllScale(scale);
    }
  }
  if (HasOption(L"skin_dir")) {
    // A missing folder shows only when a window loads its layout.
    const std::wstring folder = GetOption(L"skin_dir");
    ui::SkinSource::SetFolder(!folder.empty() ? folder
                                              : Utils::GetModuleDir() + configInfo_.productNameEn + L"_installer_skin");
    return true;
  }
  std::string bytes;
  if (Utils::LoadBinResource(kSkinZipResourceId, bytes, false) <= 0) {
    LogError(L"CInstallWindow::_InitUISkin, load skin zip failed, error=%d", GetLastError());
    return false;
  }
  // The toolkit reads the archive from this buffer for the rest of the process.
  static const std::vector<unsigned char> skinZip(bytes.begin(), bytes.end());
  if (!ui::SkinSource::SetZip(skinZip.data(), skinZip.size())) {
    LogError(L"CInstallWindow::_InitUISkin, load skin zip failed, error=%d", ERROR_BAD_FORMAT);
    return false;
  }
  return true;
}
