// Saved install entries as bytes, for the install journal's copies on disk. The format is ours
// alone (little-endian lengths, UTF-16 texts); every entry is written as its role reference
// (SavedEntryRoles.h), never as a place. A decoder reads only what it can check, so a damaged or
// foreign file is refused rather than half followed. Stateless; any thread.
#pragma once
#include <string>
#include <string_view>

#include "foundation/product/journal/SavedEntries.h"

namespace ProjUtils {

// False (nothing written to <bytes>) for what the decoder would refuse: a key with sub keys deeper
// than kMaxSavedKeyDepth (SaveKey never makes one, ERROR_INVALID_DATA), a copy above
// kSavedCopyMaxBytes (JournalLimits.h) or an entry too large to be saved (ERROR_FILE_TOO_LARGE).
bool EncodeSavedEntries(const SavedInstallEntries& saved, std::string* bytes);

enum class SavedCopyForm {
  kWhole,    // read whole
  kDamaged,  // not whole, or not a saved copy at all: nothing is taken
  kOther,    // a saved copy of another form (a newer writer's): nothing is taken
};
// Memory follows the bytes read, never a count in them; key depth is walked without recursion.
// Keys and values come back below no root: their role says where they belong.
SavedCopyForm DecodeSavedEntries(std::string_view bytes, SavedInstallEntries* saved);

}  // namespace ProjUtils
