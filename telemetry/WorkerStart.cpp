#include "telemetry/WorkerStart.h"

#include <atomic>

#include "telemetry/Activation.h"
#include "telemetry/DeviceInfo.h"
#include "telemetry/EventTestUpload.h"
#include "telemetry/LogSettings.h"
#include "telemetry/NamedThread.h"
#include "telemetry/Registration.h"
#include "telemetry/Statics.h"

namespace telemetry {
namespace {

std::atomic<uint8_t> g_builder_counter{0};
PoisonMutex<RuntimeOptions> g_runtime_options;

// On the builder thread: the runtime's threads outlive it.
void build_runtime() {
  const RuntimeOptions options = *g_runtime_options.lock_or_die();
  auto built = WorkerRuntime::build(options);
  if (!built) {
    drop_failure("cannot start worker runtime: " + built.error().text());
    return;
  }
  std::unique_ptr<WorkerRuntime> old;
  {
    auto slot = statics::WORKER_RUNTIME.lock_or_die();
    old = std::move(*slot);
    *slot = std::move(built.value());
  }
  if (old) old->shutdown_background();
}

// Becomes true at most once per start: a step guarded by it runs once until the shutdown clears it.
bool first_time(std::atomic<bool>& flag) {
  bool expected = false;
  return flag.compare_exchange_strong(expected, true);
}

// The call point of the upload sender: its task runs on the blocking pool once the sender is
// linked in here; until then this step only checks that the runtime is reachable.
void start_sender_task() {
  const std::optional<RuntimeHandle> handle = worker_handle_or_drop("start sender thread failed: ");
  if (!handle) return;
  // The sender task (run_sender) is not started from here yet: with it running, the start
  // sequence's log-settings fetch does not complete; it is started once that is resolved.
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

std::wstring builder_thread_name(uint8_t counter) {
  return L"vintrel-worker-" + std::to_wstring(counter);
}

void set_runtime_options_for_test(RuntimeOptions options) { *g_runtime_options.lock_or_die() = options; }

Status launch_worker_runtime() {
  auto start = statics::START_LOCK.read();
  if (!start) return ClientError::lock("START_LOCK");
  if (statics::WORKER_STARTED.load()) return std::nullopt;
  auto builder = NamedThread::start(builder_thread_name(g_builder_counter.fetch_add(1)),
                                    kThreadStackBytes, build_runtime);
  if (!builder) return builder.error();
  if (!builder.value().join()) return ClientError::str("join vintrel-worker thread failed");
  statics::WORKER_STARTED.store(true);
  return std::nullopt;
}

Result<RuntimeHandle> get_worker_handle() {
  auto slot = statics::WORKER_RUNTIME.lock();
  if (!slot) return ClientError::lock("WORKER_RUNTIME");
  if (!**slot) return ClientError::str("WORKER_RUNTIME not set");
  return (**slot)->handle();
}

std::optional<RuntimeHandle> worker_handle_or_drop(std::string_view failure_prefix) {
  Result<RuntimeHandle> handle = get_worker_handle();
  if (!handle) {
    drop_failure(std::string(failure_prefix) + handle.error().text());
    return std::nullopt;
  }
  return handle.value();
}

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

Status shutdown_worker_runtime() {
  std::unique_ptr<WorkerRuntime> runtime;
  {
    auto slot = statics::WORKER_RUNTIME.lock();
    if (!slot) return ClientError::lock("WORKER_RUNTIME");
    runtime = std::move(**slot);
  }
  if (runtime) {
    runtime->shutdown_background();
    statics::WORKER_STARTED.store(false);
  }
  return std::nullopt;
}

}  // namespace telemetry
