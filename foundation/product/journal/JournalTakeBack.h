// What each recorded change of the install journal does when it is taken back, and what the end
// steps of a run that succeeded do; every place comes from the reader's JournalScope. Stateless;
// one install run's thread.
#pragma once
#include <string>
#include <vector>

#include "foundation/product/InstallMode.h"
#include "foundation/product/journal/JournalFormat.h"
#include "foundation/product/journal/JournalScope.h"
#include "foundation/product/journal/SavedEntries.h"

namespace ProjUtils {

enum class SavedCopy {
  kPlaced,    // read whole, every entry placed by this reader's configuration
  kUnusable,  // missing, damaged, or naming what is not the install's (logged)
  kNotOurs,   // of a form or with roles this program does not know (logged)
};
// The saved copy of a "saved" entry, its roles turned into this reader's places.
SavedCopy LoadSavedCopy(const JournalEntry& entry, const JournalScope& scope, InstallMode mode,
                        SavedInstallEntries* placed);
// Puts back one recorded change; true when it is back (or had never been made).
bool TakeBackJournalEntry(const JournalEntry& entry, const JournalScope& scope, InstallMode mode);
// The end steps of a run that succeeded, in the order recorded.
void RunJournalEndSteps(const std::vector<JournalEndStep>& steps, const JournalScope& scope);
// Files set aside by an earlier take-back, and version-file temporaries of ended writers.
void RemoveJournalLeftovers(const std::wstring& installDir);

}  // namespace ProjUtils
