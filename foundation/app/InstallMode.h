// Install modes as stored and passed around: 0 none found, 1 current user ("cur_user"),
// 2 all users ("all_user"). The numbers go into logs and across processes as they are.
#pragma once

namespace ProjUtils {
enum InstallMode : int { kInstallModeNone = 0, kInstallModeUser = 1, kInstallModeMachine = 2 };
}  // namespace ProjUtils
