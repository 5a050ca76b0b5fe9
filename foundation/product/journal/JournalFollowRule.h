// Who may follow a journal found in an install folder: the reader decides, from its own token,
// its own record of the folder and the folder's access lists; nothing the journal says counts.
// - An elevated run (any administrator token) follows a journal whose install folder, journal
//   file and saved folder it opened without following links and found owned and changeable by
//   administrators only: an install for all users. It follows the journal of a per-user install
//   that the user's own registry records only where the folder, every folder above it up to the
//   profile, the journal, its saved folder and each saved copy are no links and are owned and
//   changeable by none but SYSTEM, Administrators and the run's own user, and never when it
//   runs elevated for another process.
// - A run without administrator rights follows only an install for its own user: never one that
//   the machine's records name.
// Stateless; any thread.
#pragma once
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/product/InstallMode.h"
#include "foundation/product/journal/JournalScope.h"

namespace ProjUtils {

// What a follow decision leaves the reader with while it acts: the install's kind, and the
// install folder held without delete sharing so that it cannot be renamed or swapped meanwhile.
struct JournalFollow {
  InstallMode kind = kInstallModeNone;
  UniqueHandle heldFolder;
};

// <recordedKind>: what the reader's own registry records say of this folder (kInstallModeNone
// when they name it nowhere). False, logged with the reason, when this run may not act on the
// folder's journal; it then lists, deletes and renames nothing there.
bool MayFollowJournal(const JournalScope& scope, InstallMode recordedKind, JournalFollow* follow);

}  // namespace ProjUtils
