// Device registration: asks the event-log service for the device id and the install id once per
// start of the client, as a task on the worker runtime that tries again with growing pauses
// until the service gives a valid device id, then puts the ids into the header record. Any
// thread may start it; the attempts run on the runtime's workers.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "telemetry/base/ClientError.h"
#include "telemetry/runtime/RetryPause.h"
#include "telemetry/state/DeviceIds.h"

namespace telemetry {


// Indexed by the retry count; from the eleventh failure on, every pause is the last one.
inline constexpr std::array<uint32_t, 10> kRegistrationPausesMs = {100,    15000,  20000,  20000,  60000,
                                                                    60000,  180000, 180000, 540000, 540000};

namespace statics {
// Reset only by the client's shutdown; a success leaves it where it is.
extern std::atomic<uint32_t> REGISTRATION_RETRIES;
}  // namespace statics

// The service's registration answer. Members it does not name are ignored.
struct RegistrationAnswer {
  DeviceIdInfo ids;
  bool new_user = false;
  std::optional<std::string> vorse_egdi;
  std::optional<std::string> device_token;
};

using RegistrationCallback = std::function<void(uint64_t device_id)>;

// The answer record, or the reader's failure text. Ids that are not unsigned integer numbers, a
// member given twice, members of another type, or text after the value make it invalid.
Result<RegistrationAnswer, std::string> parse_registration_answer(std::string_view text);
// {"header": the header record, "magic_tag": "kx_app_log"}.
nlohmann::json registration_body();
// One attempt: request, answer, and on a valid device id the callback and the header's ids.
// The failure is the text that the task drops.
Result<uint64_t, std::string> register_attempt(const RegistrationCallback& callback);
// The task: one attempt, then on failure the next pause and a new attempt through <retry>,
// until one succeeds.
void register_device(RegistrationCallback callback, RetryScheduler retry);
// The start thread's step: the task on the worker runtime, with a callback that does nothing.
void start_registration();
// The client's shutdown: the next start registers again from the first pause.
void reset_registration_state();

}  // namespace telemetry
