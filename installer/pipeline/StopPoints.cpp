/*
 * Keeps one process-wide hook in an atomic and calls it, when set, at each named moment.
 */
#include "installer/pipeline/StopPoints.h"

#include <atomic>

namespace InstallUtils {
namespace {
std::atomic<StopPointHook> g_hook{nullptr};
}  // namespace

void SetStopPointHook(StopPointHook hook) { g_hook.store(hook); }

void StopPoint(const char* name) {
  // Loaded once, so a hook cleared meanwhile cannot turn this into a null call.
  if (StopPointHook hook = g_hook.load()) hook(name);
}

}  // namespace InstallUtils
