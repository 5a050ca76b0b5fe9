// The nine install tasks in their fixed order with the progress range the install window gives
// each; the window and the quiet install both queue the pipeline from this one table.
#pragma once
#include "installer/pipeline/InstallTasks.h"

namespace InstallUtils {
// Queues the nine tasks on <tasks>. With <windowRanges> each task gets its window range and
// <progress>; without, the range 0..0 and no progress function (the quiet install).
void AddInstallPipeline(CInstallTasks& tasks, const ProgressCallback& progress, bool windowRanges);
}  // namespace InstallUtils
