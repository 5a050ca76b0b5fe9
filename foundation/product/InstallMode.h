// Install modes: 0 none found, 1 current user (option value "cur_user"), 2 all users
// ("all_user"). The logs show the numbers, so they never change.
#pragma once

namespace ProjUtils {
enum InstallMode : int { kInstallModeNone = 0, kInstallModeUser = 1, kInstallModeMachine = 2 };
}  // namespace ProjUtils
