/*
 * Keeps the current WorkerRuntime in one shared slot. A launch has a short-lived builder thread
 * make the runtime and put it there, callers then fetch handles from the slot, and a shutdown
 * empties it and clears WORKER_STARTED so that a later launch builds anew.
 */
#include "telemetry/runtime/WorkerSlot.h"

#include <atomic>

#include "telemetry/runtime/NamedThread.h"
#include "telemetry/runtime/Statics.h"

namespace telemetry {
namespace {

// Wraps after 255, so a builder's name can come up again.
std::atomic<uint8_t> g_builder_counter{0};
PoisonMutex<RuntimeOptions>& g_runtime_options = *new PoisonMutex<RuntimeOptions>();

// On the builder thread: the runtime's threads outlive it.
void build_runtime() {
  // Copied, so the options lock is free again before the threads are made.
  const RuntimeOptions options = *g_runtime_options.lock_or_die();
  auto built = WorkerRuntime::build(options);
  if (!built) {
    drop_failure("cannot start worker runtime: " + built.error().text());
    return;
  }
  std::unique_ptr<WorkerRuntime> old;
  {
    // Only the swap runs under the lock; the old runtime is stopped after it, so get_worker_handle
    // is not held up.
    auto slot = statics::WORKER_RUNTIME.lock_or_die();
    old = std::move(*slot);
    *slot = std::move(built.value());
  }
  if (old) old->shutdown_background();
}

}  // namespace

std::wstring builder_thread_name(uint8_t counter) {
  return L"vintrel-worker-" + std::to_wstring(counter);
}

void set_runtime_options_for_test(RuntimeOptions options) { *g_runtime_options.lock_or_die() = options; }

// An empty Status means success, also when WORKER_STARTED was already set and nothing is built.
Status launch_worker_runtime() {
  auto start = statics::START_LOCK.read();
  if (!start) return ClientError::lock("START_LOCK");
  if (statics::WORKER_STARTED.load()) return std::nullopt;
  auto builder = NamedThread::start(builder_thread_name(g_builder_counter.fetch_add(1)),
                                    kThreadStackBytes, build_runtime);
  if (!builder) return builder.error();
  // False when build_runtime left by an exception.
  if (!builder.value().join()) return ClientError::str("join vintrel-worker thread failed");
  statics::WORKER_STARTED.store(true);
  return std::nullopt;
}

Result<RuntimeHandle> get_worker_handle() {
  auto slot = statics::WORKER_RUNTIME.lock();
  if (!slot) return ClientError::lock("WORKER_RUNTIME");
  // **slot is the unique_ptr itself, null before the first build and after a shutdown.
  if (!**slot) return ClientError::str("WORKER_RUNTIME not set");
  return (**slot)->handle();
}

std::optional<RuntimeHandle> worker_handle_or_drop(std::string_view failure_prefix) {
  Result<RuntimeHandle> handle = get_worker_handle();
  if (!handle) {
    // The prefix is joined on as it stands, so it must bring its own separator.
    drop_failure(std::string(failure_prefix) + handle.error().text());
    return std::nullopt;
  }
  return handle.value();
}

Status shutdown_worker_runtime() {
  std::unique_ptr<WorkerRuntime> runtime;
  {
    auto slot = statics::WORKER_RUNTIME.lock();
    if (!slot) return ClientError::lock("WORKER_RUNTIME");
    runtime = std::move(**slot);
  }
  if (runtime) {
    // This detaches the threads, so the destructor that runs on return has none left to join and
    // does not wait for a long task.
    runtime->shutdown_background();
    statics::WORKER_STARTED.store(false);
  }
  return std::nullopt;
}

}  // namespace telemetry
