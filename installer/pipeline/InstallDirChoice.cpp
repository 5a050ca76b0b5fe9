#include "installer/pipeline/InstallDirChoice.h"

#include "foundation/logging/Logger.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/updatetask/ElevatedRun.h"

namespace InstallUtils {

std::wstring ChooseInstallDir(const ConfigInfo& config, ProjUtils::InstallMode mode, bool elevatedForCaller,
                              const std::wstring& namedDir) {
  // The default comes first whatever follows: it is the folder made ready for the mode.
  const std::wstring defaultDir = ProjUtils::GetDefaultInstallDir(config, mode);
  if (elevatedForCaller)
    return mode == ProjUtils::kInstallModeMachine ? ProjUtils::GetElevatedInstallDir(config, true) : defaultDir;
  if (namedDir.empty()) return defaultDir;
  LogInfo(L"Found cmdline set install dir '%s'", namedDir.c_str());
  return ProjUtils::NormalizeInstallDir(namedDir, config);
}

}  // namespace InstallUtils
