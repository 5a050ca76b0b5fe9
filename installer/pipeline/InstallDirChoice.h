// The folder an install starts with, one rule for the window's folder page, its install of
// option "S" and the quiet install: the mode's default, the install a run elevated for another
// process may act on, or the folder the command line names. Stateless; any thread.
#pragma once
#include <string>

#include "foundation/product/ConfigInfo.h"
#include "foundation/product/InstallMode.h"
#include "installer/pipeline/InstallContext.h"

namespace InstallUtils {

// How the run stands to the process it works for.
struct ElevationOfRun {
  bool forCaller = false;          // elevated for another process (COrvikApp::IsElevatedForCaller)
  bool confirmedAtPrompt = false;  // and that is the prompt relaunch (COrvikApp::IsConfirmedAtPrompt)
};

// <namedDir> is the folder the command line asks for (empty: none), made a product folder by
// NormalizeInstallDir. A run elevated for another process takes no folder from its caller: it
// installs where ProjUtils::ChooseElevatedInstall says, empty when that refuses.
std::wstring ChooseInstallDir(const ConfigInfo& config, ProjUtils::InstallMode mode, ElevationOfRun elevation,
                              const std::wstring& namedDir);

// Option "S": the install folder for the unpacked version folder <versionDir> the command line
// names, and whether that folder's files may be installed as they are (<useUnpacked>). A run
// elevated for another process installs where ChooseInstallDir says and takes the unpacked files
// only from a version folder inside that install, never from a folder of its caller.
std::wstring ChooseInstallAtOnceDir(const ConfigInfo& config, ProjUtils::InstallMode mode, ElevationOfRun elevation,
                                    const std::wstring& versionDir, bool* useUnpacked);

// Before any task runs, logged and reported through <context>: kInstallDirNameInvalid when
// Windows cannot use the folder's name (Utils::FindFolderPathFault), kInstallDirTooDeep when a
// program of an install in <installDir> would have a path Windows does not start,
// kInstallDirHoldsOtherFiles when the folder holds files and no install of the product
// (ProjUtils::HoldsOnlyOthersFiles); else 0.
int RefuseUnfitInstallDir(const InstallContext& context, const std::wstring& installDir);

}  // namespace InstallUtils
