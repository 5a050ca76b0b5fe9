// Who may follow a journal found in an install folder. A journal of an install for all users is
// followed only in a folder that only administrators change; a per-user one never in a run
// elevated for another process (the user's own next run takes it back). Stateless; any thread.
#pragma once
#include "foundation/product/journal/JournalFormat.h"
#include "foundation/product/journal/JournalScope.h"

namespace ProjUtils {

// False (logged with the reason) when this run may not act on <record> in <scope>'s folder.
bool MayFollowJournal(const JournalRecord& record, const JournalScope& scope);

}  // namespace ProjUtils
