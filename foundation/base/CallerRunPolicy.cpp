/*
 * Keeps one process-wide flag in an atomic, so that any thread can read it without a lock.
 */
#include "foundation/base/CallerRunPolicy.h"

#include <atomic>

namespace Utils {

namespace {
std::atomic<bool> g_elevatedForCaller{false};
}  // namespace

void SetElevatedForCallerRun(bool elevatedForCaller) { g_elevatedForCaller = elevatedForCaller; }

bool IsElevatedForCallerRun() { return g_elevatedForCaller; }

}  // namespace Utils
