// What the uninstaller's Run returns when it ends early. The process itself always exits with 0:
// callers run it for its effect, not its result.
#pragma once
#include "foundation/product/StartupExitCodes.h"

constexpr int kUninstallSkinFailed = -4;
// The hand-over to an elevated instance failed (or a quiet run could not ask for it).
constexpr int kUninstallElevationFailed = -15;
