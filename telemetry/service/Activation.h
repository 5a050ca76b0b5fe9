// Activation: tells the event-log service through the alert check that the application is
// active, at most once per 900 seconds, once the start thread is ready; each activation is a
// task on the worker runtime that starts itself again after failures. Any thread may ask; the
// flags and times are atomics.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "telemetry/runtime/RetryPause.h"
#include "telemetry/upload/NetworkError.h"

namespace telemetry {

inline constexpr uint64_t kActivationSpacingSeconds = 900;
// Indexed by the retry count; from the ninth failure on, every pause is the last one.
inline constexpr std::array<uint32_t, 8> kActivationPausesMs = {1000,   1000,   1000,   120000,
                                                                 120000, 120000, 180000, 180000};

namespace statics {
// Asked for before the start thread was ready; never cleared.
extern std::atomic<bool> ACTIVATION_PENDING;
// Unix seconds of the last activation started; survives a shutdown.
extern std::atomic<uint64_t> LAST_ACTIVATION_S;
extern std::atomic<uint32_t> ACTIVATION_RETRIES;
}  // namespace statics

// The request for an activation, at the current time.
void activate_if_due();
// The same at <now_seconds>; true when it started an activation.
bool activate_if_due_at(uint64_t now_seconds);
// Spawns the activation task on the worker runtime.
void start_activation();
// One alert check; none when the service said "success".
std::optional<NetworkError> activation_attempt();
// The task: one attempt; on failure the next pause, then start_activation again through <retry>.
void activate(RetryScheduler retry);
// The client's shutdown: not ready, retries from the first pause. The pending flag and the last
// activation time stay, so a new start does not activate again within 900 s.
void reset_activation_state();

}  // namespace telemetry
