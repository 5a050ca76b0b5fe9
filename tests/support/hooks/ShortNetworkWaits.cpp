// Linked into a test variant of the installer: every step of a request waits a second or two and
// an answer a few, so that a service that never answers, or drips, ends the run in seconds
// instead of the product's minutes.
#include "installer/network/UrlBase.h"

namespace {
[[maybe_unused]] const bool g_shortWaits =
    (CUrlBase::OverrideBoundsForTest(WinHttpBounds{2000, 2000, 2000, 2000, 1500, 5000, 64 * 1024, 5000}), true);
}  // namespace
