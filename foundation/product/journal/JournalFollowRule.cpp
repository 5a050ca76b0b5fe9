#include "foundation/product/journal/JournalFollowRule.h"

#include "foundation/logging/Logger.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/trust/AdminOnlyFolder.h"
#include "foundation/trust/CallerRunPolicy.h"

namespace ProjUtils {

bool MayFollowJournal(const JournalRecord& record, const JournalScope& scope) {
  const bool forAllUsers = record.mode == kInstallModeMachine;
  const bool mayFollow = forAllUsers
                             ? Utils::IsUnderProgramFiles(scope.installDir) || Utils::IsAdminOnlyFolder(scope.installDir)
                             : !Utils::IsElevatedForCallerRun();
  if (!mayFollow) {
    LogError(L"install journal not followed: %s",
             forAllUsers ? L"the install folder is one that others can change"
                         : L"a per-user install in a run elevated for another process");
  }
  return mayFollow;
}

}  // namespace ProjUtils
