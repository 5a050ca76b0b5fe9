// The next start of a program on an install folder, as the journal tests run it: under the
// folder's lock, as the user's own run (without administrator rights) or an elevated one, with no
// registry record naming the folder.
#pragma once
#include <gtest/gtest.h>

#include "foundation/product/journal/InstallFolderLock.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/system/ProcessUtils.h"

namespace journal_test {

inline ProjUtils::JournalFound Resolve(const ProjUtils::JournalScope& scope, bool elevated = false) {
  Utils::OverrideAdminRightsForTest(elevated);
  ProjUtils::InstallFolderLock lock;
  EXPECT_TRUE(lock.Take(scope.installDir, false, ProjUtils::LockUse::kChangeNow));
  const ProjUtils::JournalFound found =
      ProjUtils::ResolveInterruptedInstall(scope, ProjUtils::kInstallModeNone, lock);
  Utils::OverrideAdminRightsForTest(true);  // what Wine answers for every process
  return found;
}

}  // namespace journal_test
