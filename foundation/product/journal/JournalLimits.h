// How much a journal reader takes in: the journal and each saved copy have a size cap, and a saved
// registry key a depth cap. Above a cap a file is refused as a damaged one is, from its size
// before it is read; the writer refuses whatever the reader would refuse, so a copy that was
// written can always be read back.
#pragma once
#include <cstddef>

namespace ProjUtils {

// A journal is a few KB of text.
inline constexpr size_t kJournalMaxBytes = 1u << 20;
// A saved copy holds the product's small files (shortcuts, the icon, the two programs) and keys.
inline constexpr size_t kSavedCopyMaxBytes = 64u << 20;
// Levels of sub keys below a product key that are the product's: deeper than any key of ours. A
// same-user program can nest a key as deep as it likes; what lies deeper is its own, and is never
// saved, put back nor removed (SavedEntries.h), so that it stops no upgrade and loses nothing.
inline constexpr int kMaxSavedKeyDepth = 32;

}  // namespace ProjUtils
