// Which install a run elevated for a caller may act on: for a run the machine update task
// started only the all-users install that HKLM registers where only administrators change it;
// for a run the user confirmed at the prompt also the install the user's own HKCU records name.
// Stateless; any thread.
#pragma once
#include <string>

#include "foundation/product/ConfigInfo.h"
#include "foundation/product/InstallMode.h"

namespace ProjUtils {

struct ElevatedInstall {
  std::wstring dir;  // the install folder with a trailing "\"; empty when there is none to act on
  int refusal = 0;   // 0, or the exit code that names why the run may act on none (logged)
};

// The install of <mode> that the run acts on. All users: the folder HKLM registers, where it is,
// when it is an admin-only place, else refused (kExitElevatedFolderNotAdminOnly); none registered
// and <forNewInstall>: the default folder below Program Files. Current user: only when
// <confirmedAtPrompt>, the folder HKCU registers, else with <forNewInstall> the default per-user
// folder; one below Program Files or Windows, or a run started by the task, is refused
// (kExitElevatedPlaceRefused). An install is never moved: a registered one is the answer or none.
ElevatedInstall ChooseElevatedInstall(const ConfigInfo& config, InstallMode mode, bool confirmedAtPrompt,
                                      bool forNewInstall);

// Only administrators change what lies at <dir>: it is below Program Files, or its access list
// lets no one else change it (Utils::IsAdminOnlyFolder).
bool IsAdminOnlyPlace(const std::wstring& dir);

// <folder> is directly inside <installDir> under a plain name (where a version folder of that
// install lies), both taken at their final paths.
bool IsVersionFolderPlaceOf(const std::wstring& folder, const std::wstring& installDir);

// "unzip" for a caller: 0 when <target> is the place of a version folder (IsVersionFolderPlaceOf)
// of the install that ChooseElevatedInstall gives for the installed mode, else the refusal's
// exit code, logged. The application prepares its next version there.
int CheckElevatedUnzipTarget(const ConfigInfo& config, bool confirmedAtPrompt, const std::wstring& target);

}  // namespace ProjUtils
