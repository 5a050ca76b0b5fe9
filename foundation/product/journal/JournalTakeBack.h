// What each recorded change of the install journal does when it is taken back, and what the end
// steps of a run that succeeded do; every place comes from the reader's JournalScope. Stateless;
// one install run's thread.
#pragma once
#include <string>
#include <vector>

#include "foundation/product/InstallMode.h"
#include "foundation/product/journal/JournalFormat.h"
#include "foundation/product/journal/JournalScope.h"

namespace ProjUtils {

// Puts back one recorded change; true when it is back (or had never been made).
bool TakeBackJournalEntry(const JournalEntry& entry, const JournalScope& scope, InstallMode mode);
// The end steps of a run that succeeded, in the order recorded.
void RunJournalEndSteps(const std::vector<JournalEndStep>& steps, const JournalScope& scope);
// Files set aside by an earlier take-back, and version-file temporaries of ended writers.
void RemoveJournalLeftovers(const std::wstring& installDir);

}  // namespace ProjUtils
