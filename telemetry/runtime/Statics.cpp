/*
 * Defines the locks, store paths, stop signal and progress flags that the client's parts share.
 */
#include "telemetry/runtime/Statics.h"

namespace telemetry::statics {

// These references are bound at run time, in no fixed order relative to other source files, so
// static initializers elsewhere must not use them.
PoisonRwLock<NoData>& START_LOCK = *new PoisonRwLock<NoData>();
PoisonMutex<std::unique_ptr<WorkerRuntime>>& WORKER_RUNTIME = *new PoisonMutex<std::unique_ptr<WorkerRuntime>>();
PoisonRwLock<std::string>& CACHE_PATH = *new PoisonRwLock<std::string>();
PoisonRwLock<std::string>& EVENT_PATH = *new PoisonRwLock<std::string>();
PoisonRwLock<std::string>& CUSTOM_PATH = *new PoisonRwLock<std::string>();
PoisonRwLock<std::string>& SESSION_PATH = *new PoisonRwLock<std::string>();
WakeSignal& STOP_SIGNAL = *new WakeSignal();

// Constant-initialized, so these flags are ready before any run-time initializer, unlike the
// references above.
std::atomic<bool> INITED{false};
std::atomic<bool> START_FN_STARTED{false};
std::atomic<bool> WORKER_STARTED{false};
std::atomic<bool> DB_INITED{false};
std::atomic<bool> COLLECTOR_STARTED{false};
std::atomic<bool> SENDER_STARTED{false};
std::atomic<bool> REGISTRATION_STARTED{false};
std::atomic<bool> ACTIVATION_READY{false};
std::atomic<bool> EVENT_TEST_STARTED{false};
std::atomic<bool> FOREGROUND_SEEN{false};
std::atomic<bool> TERMINATE_SEEN{false};

}  // namespace telemetry::statics
