// The folder an install starts with, one rule for the window's folder page and the quiet
// install: the mode's default, the all-users folder for a run elevated for another process,
// or the folder the command line names. Stateless; any thread.
#pragma once
#include <string>

#include "foundation/product/ConfigInfo.h"
#include "foundation/product/InstallMode.h"

namespace InstallUtils {

// <namedDir> is the folder the command line asks for (empty: none), made a product folder by
// NormalizeInstallDir. A run elevated for another process (<elevatedForCaller>) takes no folder
// from its caller: an all-users install goes where the all-users install belongs.
std::wstring ChooseInstallDir(const ConfigInfo& config, ProjUtils::InstallMode mode, bool elevatedForCaller,
                              const std::wstring& namedDir);

}  // namespace InstallUtils
