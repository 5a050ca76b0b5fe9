// Which of our programs a version block names: our installer, uninstaller or launcher, by the
// block's internal or original name. A name says what a file claims to be, never who made it:
// callers pair it with a signature. Stateless; any thread.
#pragma once
#include "foundation/system/VersionUtils.h"

namespace ProjUtils {

enum class OwnProgram { kNone, kInstaller, kUninstaller, kLauncher };

OwnProgram OwnProgramOf(const Utils::FileVersionInfo& info);

}  // namespace ProjUtils
