#include "installer/pipeline/InstallDirChoice.h"

#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/ElevatedTarget.h"
#include "foundation/product/InstallStage.h"
#include "foundation/product/ProjUtils.h"

namespace InstallUtils {

std::wstring ChooseInstallDir(const ConfigInfo& config, ProjUtils::InstallMode mode, ElevationOfRun elevation,
                              const std::wstring& namedDir) {
  if (elevation.forCaller) {
    if (!namedDir.empty()) LogWarn(L"elevated run, install folder '%s' of the caller ignored", namedDir.c_str());
    return ProjUtils::ChooseElevatedInstall(config, mode, elevation.confirmedAtPrompt, true).dir;
  }
  // The default comes first whatever follows: it is the folder made ready for the mode.
  const std::wstring defaultDir = ProjUtils::GetDefaultInstallDir(config, mode);
  if (namedDir.empty()) return defaultDir;
  LogInfo(L"Found cmdline set install dir '%s'", namedDir.c_str());
  return ProjUtils::NormalizeInstallDir(namedDir, config);
}

std::wstring ChooseInstallAtOnceDir(const ConfigInfo& config, ProjUtils::InstallMode mode, ElevationOfRun elevation,
                                    const std::wstring& versionDir, bool* useUnpacked) {
  if (!elevation.forCaller) return Utils::GetDirPath(versionDir);
  const std::wstring installDir = ChooseInstallDir(config, mode, elevation, L"");
  if (*useUnpacked && !ProjUtils::IsVersionFolderPlaceOf(versionDir, installDir)) {
    LogWarn(L"elevated run, unpacked folder '%s' of the caller lies outside the install, downloading instead",
            versionDir.c_str());
    *useUnpacked = false;
  }
  return installDir;
}

int RefuseUnfitInstallDir(const InstallContext& context, const std::wstring& installDir) {
  // First, before anything looks into the folder: a name Windows reads as another folder or a
  // device would make the install's files land elsewhere, or nowhere.
  const Utils::NameFault fault = Utils::FindFolderPathFault(installDir);
  if (fault != Utils::NameFault::kNone) {
    LogError(L"install refused, '%s' is no folder Windows can use: %s", installDir.c_str(), Utils::NameFaultText(fault));
    if (context.reportFailure) context.reportFailure(kInstallDirNameInvalid, 0, "");
    return kInstallDirNameInvalid;
  }
  const size_t longest = ProjUtils::LongestProgramPathChars(installDir, context.config);
  if (longest > ProjUtils::kMaxStartablePathChars) {
    LogError(L"install refused, a program path in '%s' would be %d characters, at most %d start", installDir.c_str(),
             static_cast<int>(longest), static_cast<int>(ProjUtils::kMaxStartablePathChars));
    if (context.reportFailure) context.reportFailure(kInstallDirTooDeep, 0, "");
    return kInstallDirTooDeep;
  }
  // An install writes, and its uninstall removes, names of the product's in its folder: never in
  // a folder of someone else's files.
  if (ProjUtils::HoldsOnlyOthersFiles(installDir, context.config)) {
    LogError(L"install refused, '%s' holds files and no install of the product", installDir.c_str());
    if (context.reportFailure) context.reportFailure(kInstallDirHoldsOtherFiles, 0, "");
    return kInstallDirHoldsOtherFiles;
  }
  return 0;
}

}  // namespace InstallUtils
