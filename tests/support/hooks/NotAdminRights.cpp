// Linked into a test variant of a program: it sees no administrator rights, as a normal user's
// process would (Wine always reports an administrator).
#include "foundation/system/ProcessUtils.h"

namespace {
[[maybe_unused]] const bool g_notAdmin = (Utils::OverrideAdminRightsForTest(false), true);
}  // namespace
