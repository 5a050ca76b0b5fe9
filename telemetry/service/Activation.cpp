/*
 * Sends the alert check as a worker task and chains its retries. A due request stamps the time and
 * spawns a task, whose attempt either ends the chain or schedules start_activation again after a
 * pause. Retries bypass activate_if_due_at, and a success leaves the retry count where it is.
 */
#include "telemetry/service/Activation.h"

#include "telemetry/base/Clock.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/runtime/WorkerSlot.h"
#include "telemetry/upload/Endpoints.h"
#include "telemetry/upload/RequestTransport.h"

namespace telemetry {

namespace statics {
std::atomic<bool> ACTIVATION_PENDING{false};
std::atomic<uint64_t> LAST_ACTIVATION_S{0};
std::atomic<uint32_t> ACTIVATION_RETRIES{0};
}  // namespace statics

void activate_if_due() { activate_if_due_at(now_s().seconds); }

bool activate_if_due_at(uint64_t now_seconds) {
  if (!kActivationSwitch) return false;
  // An early request leaves only the flag and no timestamp, so it does not use up the spacing.
  if (!statics::ACTIVATION_READY.load()) {
    statics::ACTIVATION_PENDING.store(true);
    return false;
  }
  // With the last start at 10000 s, a call at 10899 returns false and one at 10900 starts a task.
  if (now_seconds < statics::LAST_ACTIVATION_S.load() + kActivationSpacingSeconds) return false;
  // Stored before the request: a failing activation still counts for the spacing.
  statics::LAST_ACTIVATION_S.exchange(now_seconds);
  start_activation();
  return true;
}

void start_activation() {
  const std::optional<RuntimeHandle> runtime = worker_handle_or_drop("do_active failed: ");
  // The task holds its own copy of the handle, because the retry scheduler needs it after this
  // function has returned.
  if (runtime) runtime->spawn([handle = *runtime] { activate(runtime_retry_scheduler(handle)); });
}

std::optional<NetworkError> activation_attempt() {
  const QueryParams query = query_params();
  const EndpointHosts hosts = endpoint_hosts();
  if (!hosts.active_host) return NetworkError::other("active host is empty");
  // No body: the transport sends an empty POST.
  const NetworkResult sent = post_request(build_url(*hosts.active_host, kAlertCheckPath, query), std::nullopt);
  if (!sent) return sent.error();
  const Result<nlohmann::json, NetworkError> answer = parse_answer(sent.value());
  if (!answer) return answer.error();
  return check_response(answer.value());
}

void activate(RetryScheduler retry) {
  const std::optional<NetworkError> failure = activation_attempt();
  if (!failure) return;
  drop_failure("do active failed: " + failure->text());
  // The count runs on across activations: after three failures at 1000 ms the next one waits
  // 120000 ms, even if a success came in between.
  const std::chrono::milliseconds pause = take_retry_pause(statics::ACTIVATION_RETRIES, kActivationPausesMs);
  // A retry is a new activation task, outside the 900-second spacing.
  retry(pause, [] { start_activation(); });
}

void reset_activation_state() {
  statics::ACTIVATION_READY.store(false);
  statics::ACTIVATION_RETRIES.store(0);
}

}  // namespace telemetry
