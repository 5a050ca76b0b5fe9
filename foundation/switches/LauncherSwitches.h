// The launcher's commands and options (the installed "<product>.exe"), besides the common ones
// in CommonSwitches.h; a run request's options are the task protocol's
// (foundation/updatetask/MachineUpdateTask.h). Shortcuts and the task store these texts: they
// never change. Constants only.
#pragma once

namespace LauncherSwitches {

// Values of "command"; "run_update" is ProjUtils::kRunUpdateCommand.
inline constexpr wchar_t kRebuildTaskScheduleCommand[] = L"rebuild_taskschedule";
inline constexpr wchar_t kRunUninstallCommand[] = L"run_uninstall";

inline constexpr wchar_t kIgnoreRemoveCompatFlag[] = L"ignore_remove_compat_flag";

}  // namespace LauncherSwitches
