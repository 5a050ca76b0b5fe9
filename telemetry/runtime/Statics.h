// The client's process-wide state: the named locks, signals and flags that its parts share.
// They are made before the program's main code runs and are never destroyed (each lives on the
// heap behind a reference), because the client's threads may still run while the process ends
// and must never meet a destroyed lock or runtime; any thread may use them through their own
// locks and atomics.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "telemetry/base/PoisonLock.h"
#include "telemetry/runtime/WakeSignal.h"
#include "telemetry/runtime/WorkerRuntime.h"

namespace telemetry {

// Fixed at build time.
inline constexpr bool kCollectorSwitch = true;
inline constexpr bool kStartSwitch = true;
inline constexpr bool kRegistrationSwitch = true;
inline constexpr bool kActivationSwitch = true;
inline constexpr bool kSenderSwitch = true;
inline constexpr bool kEventTestSwitch = false;

namespace statics {

// Orders the runtime's start against other starts (taken shared).
extern PoisonRwLock<NoData>& START_LOCK;
extern PoisonMutex<std::unique_ptr<WorkerRuntime>>& WORKER_RUNTIME;
// The four store files (UTF-8), set by the storage folder setting.
extern PoisonRwLock<std::string>& CACHE_PATH;
extern PoisonRwLock<std::string>& EVENT_PATH;
extern PoisonRwLock<std::string>& CUSTOM_PATH;
extern PoisonRwLock<std::string>& SESSION_PATH;
extern WakeSignal& STOP_SIGNAL;

extern std::atomic<bool> INITED;
extern std::atomic<bool> START_FN_STARTED;
extern std::atomic<bool> WORKER_STARTED;
extern std::atomic<bool> DB_INITED;
extern std::atomic<bool> COLLECTOR_STARTED;
extern std::atomic<bool> SENDER_STARTED;
extern std::atomic<bool> REGISTRATION_STARTED;
extern std::atomic<bool> ACTIVATION_READY;
extern std::atomic<bool> EVENT_TEST_STARTED;
extern std::atomic<bool> FOREGROUND_SEEN;
extern std::atomic<bool> TERMINATE_SEEN;

}  // namespace statics
}  // namespace telemetry
