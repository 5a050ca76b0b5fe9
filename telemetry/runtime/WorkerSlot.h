// The slot of the client's worker runtime (WORKER_RUNTIME): starting the runtime, reaching it
// from every step that runs work on it, and taking it out again at shutdown. Any thread; the
// flags of Statics.h make each start happen once.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>

#include "telemetry/base/ClientError.h"
#include "telemetry/runtime/WorkerRuntime.h"

namespace telemetry {

// Builds the runtime on a builder thread once per start; nothing when it already started.
Status launch_worker_runtime();
// A handle of the running runtime: the lock error of WORKER_RUNTIME, or "WORKER_RUNTIME not set".
Result<RuntimeHandle> get_worker_handle();
// The same for a step that is skipped without a runtime: the failure, after <failure_prefix>,
// is dropped and no handle is given.
std::optional<RuntimeHandle> worker_handle_or_drop(std::string_view failure_prefix);
// Takes the runtime out of WORKER_RUNTIME and stops it without waiting for its threads.
Status shutdown_worker_runtime();

// "vintrel-worker-" and the builder counter.
std::wstring builder_thread_name(uint8_t counter);
// The runtime that the builder makes. Test programs only: no product input reaches it.
void set_runtime_options_for_test(RuntimeOptions options);

}  // namespace telemetry
