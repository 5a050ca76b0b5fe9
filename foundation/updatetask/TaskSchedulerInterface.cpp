/*
 * Keeps one process-wide factory pointer and opens sessions through it, or through the COM backend
 * while the pointer is null.
 */
#include "foundation/updatetask/TaskSchedulerInterface.h"

#include <atomic>

#include "foundation/updatetask/TaskSchedulerCom.h"

namespace ProjUtils {

namespace {
std::atomic<TaskSchedulerFactory> g_factory{nullptr};
}  // namespace

void SetTaskSchedulerFactory(TaskSchedulerFactory factory) { g_factory.store(factory); }

HRESULT OpenTaskScheduler(std::unique_ptr<TaskScheduler>* session) {
  // Loaded once, so the test and the call use the same pointer.
  const TaskSchedulerFactory factory = g_factory.load();
  return factory ? factory(session) : OpenComTaskScheduler(session);
}

}  // namespace ProjUtils
