// Linked into a test variant of the installer: every step of a request waits a second or two, so
// that a service that never answers ends the run in seconds instead of the product's minutes.
#include "installer/network/UrlBase.h"

namespace {
[[maybe_unused]] const bool g_shortWaits =
    (CUrlBase::OverrideBoundsForTest(WinHttpBounds{2000, 2000, 2000, 2000, 1500}), true);
}  // namespace
