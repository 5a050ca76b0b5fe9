/*
 * Defines the state that the telemetry client's threads share. A start step claims its flag by
 * switching it from false to true, and shutdown clears such flags so that a later start can run.
 */
#include "telemetry/Statics.h"

namespace telemetry::statics {

PoisonRwLock<NoData> START_LOCK;
// Null before the first build and after a shutdown, so users check it under the lock.
PoisonMutex<std::unique_ptr<WorkerRuntime>> WORKER_RUNTIME;
PoisonRwLock<std::string> CACHE_PATH;
PoisonRwLock<std::string> EVENT_PATH;
PoisonRwLock<std::string> CUSTOM_PATH;
PoisonRwLock<std::string> SESSION_PATH;
WakeSignal STOP_SIGNAL;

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
