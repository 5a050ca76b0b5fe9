// What a journal's saved copy may name: only the entries of the install the journal belongs
// to (its own files in the install folder, its shortcuts and Start-menu folder, its registry
// keys and shell registrations), judged from the reader's own configuration. Stateless; any
// thread.
#pragma once
#include "foundation/product/InstallMode.h"
#include "foundation/product/journal/JournalScope.h"
#include "foundation/product/journal/SavedEntries.h"

namespace ProjUtils {

// False (logged, naming the first entry refused) when <saved> names anything else.
bool SavedEntriesAreOfInstall(const InstallUtils::SavedInstallEntries& saved, const JournalScope& scope,
                              InstallMode mode);

}  // namespace ProjUtils
