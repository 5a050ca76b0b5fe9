#include "telemetry/api/StartSequence.h"

#include <atomic>

#include "telemetry/device/DeviceInfo.h"
#include "telemetry/events/EventSender.h"
#include "telemetry/events/EventTestUpload.h"
#include "telemetry/runtime/NamedThread.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/runtime/WorkerSlot.h"
#include "telemetry/service/Activation.h"
#include "telemetry/service/Registration.h"
#include "telemetry/settings/LogSettings.h"

namespace telemetry {
namespace {

// Becomes true at most once per start: a step guarded by it runs once until the shutdown clears it.
bool first_time(std::atomic<bool>& flag) {
  bool expected = false;
  return flag.compare_exchange_strong(expected, true);
}

// The sender waits for the device id on a thread of the blocking pool and ends with the runtime.
void start_sender_task() {
  if (const auto handle = worker_handle_or_drop("start sender thread failed: ")) {
    if (!handle->spawn_blocking(&run_sender)) drop_failure("start sender thread failed: the runtime is stopping");
  }
}

// Only the device commands block this thread; everything that talks to the service runs on the
// runtime, and the tasks that need a device id wait for registration there.
void start_sequence() {
  if (auto error = launch_worker_runtime()) {
    drop_failure(error->text());
    return;
  }
  collect_device_info();
  if (kRegistrationSwitch && first_time(statics::REGISTRATION_STARTED)) start_registration();
  // An activation asked for before this point was only noted; it is due now.
  if (!statics::ACTIVATION_READY.exchange(true) && statics::ACTIVATION_PENDING.load()) activate_if_due();
  start_log_settings_fetch();
  if (kEventTestSwitch && first_time(statics::EVENT_TEST_STARTED)) start_event_test_looper();
  if (kSenderSwitch) start_sender_task();
}

}  // namespace

void spawn_start_thread() {
  if (!statics::INITED.load()) return;
  if (!first_time(statics::START_FN_STARTED)) return;
  auto thread = NamedThread::start(L"vintrel-start-fn", kThreadStackBytes, start_sequence);
  if (!thread) {
    drop_failure(thread.error().text());
    return;
  }
  thread.value().detach();
}

}  // namespace telemetry
