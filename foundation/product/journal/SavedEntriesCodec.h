// Saved install entries as bytes, for the install journal's copies on disk. The format is ours
// alone (little-endian lengths, UTF-16 names); a decoder reads only what it can check, so a
// damaged or foreign file is refused rather than half followed. Stateless; any thread.
#pragma once
#include <string>
#include <string_view>

#include "foundation/product/journal/SavedEntries.h"

namespace InstallUtils {

std::string EncodeSavedEntries(const SavedInstallEntries& saved);
// False when the bytes are no whole encoding of saved entries (nothing is taken then).
bool DecodeSavedEntries(std::string_view bytes, SavedInstallEntries* saved);

}  // namespace InstallUtils
