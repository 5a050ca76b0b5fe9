// Linked into a test variant of a program: selects the Task Scheduler stand-in before main runs.
#include "tests/support/standins/StandInTaskScheduler.h"

namespace {
[[maybe_unused]] const bool g_standInInstalled = (InstallStandInTaskScheduler(), true);
}  // namespace
