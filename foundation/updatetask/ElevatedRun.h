// The elevated side of the hand-over between our programs: whether a run is elevated for another
// process, the places such a run may act on, and the one elevate-and-relaunch sequence (the
// machine update task first, the "runas" prompt second) that the three programs share.
// Stateless; the main thread of the program that relaunches itself.
#pragma once
#include <windows.h>

#include <string>

struct ConfigInfo;

namespace ProjUtils {

// The option a relaunched instance carries so that it does not try again.
inline constexpr wchar_t kTriedAdminOption[] = L"tried_admin_user";

// True when this process has administrator rights (read from its token) and works for another
// process: started through the machine update task, or relaunched elevated (<relaunched>, the
// "tried_admin_user" option). Such a run takes no place from its caller. The second condition
// only ever makes a run stricter; the rights themselves never come from a flag.
bool IsElevatedForCaller(bool relaunched);

// True when a run may start itself again elevated: it is not the relaunched instance
// (<relaunched>), has no administrator rights yet, and the system knows elevation (Vista on).
bool MayRelaunchElevated(bool relaunched);

// How RelaunchElevated went.
struct RelaunchOutcome {
  bool refused = false;      // MayRelaunchElevated said no: nothing was tried
  bool started = false;      // an elevated instance runs now
  bool taskTried = false;    // the task was asked
  HRESULT taskResult = S_OK; // its result when asked
  bool promptTried = false;  // the "runas" prompt was shown
  int promptResult = 0;      // ShellExecuteW's result (above 32: started)
};

// When MayRelaunchElevated(<relaunched>), starts this program again elevated with
// "--tried_admin_user <rawCmdLine>": through the machine update task of <installDirName> with
// <taskRunType> when that is not empty, then, when <allowPrompt>, behind the "runas" prompt in
// the current folder.
RelaunchOutcome RelaunchElevated(const std::wstring& rawCmdLine, const std::wstring& installDirName, bool relaunched,
                                 const std::wstring& taskRunType, bool allowPrompt);

}  // namespace ProjUtils
