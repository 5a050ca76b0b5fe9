// The entry points and the client's start and shutdown sequences.
#include "telemetry/api/ClientApi.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/files/FolderUtils.h"
#include "foundation/text/StringUtils.h"
#include "telemetry/api/StartSequence.h"
#include "telemetry/base/ClientError.h"
#include "telemetry/base/Clock.h"
#include "telemetry/base/Utf8Text.h"
#include "telemetry/base/Uuid.h"
#include "telemetry/events/EventCollector.h"
#include "telemetry/events/EventSender.h"
#include "telemetry/events/EventTestUpload.h"
#include "telemetry/runtime/NamedThread.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/runtime/WorkerSlot.h"
#include "telemetry/service/Activation.h"
#include "telemetry/service/Registration.h"
#include "telemetry/settings/LogSettings.h"
#include "telemetry/settings/LogSettingsValues.h"
#include "telemetry/state/DeviceIds.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"

namespace telemetry {

namespace {

constexpr char kSdkVersion[] = "1.6.3";
constexpr std::chrono::milliseconds kShutdownSettleLimit{1000};
constexpr char kSdkPlatformWord[] = "win64";
// Checked by telemetry/CMakeLists.txt, which sets it.
#ifndef ORVIK_TELEMETRY_GIT_HASH
#error "ORVIK_TELEMETRY_GIT_HASH comes from the build"
#endif

// A caller's text up to its NUL, invalid sequences replaced.
std::string CopyText(const char* text) { return text ? replace_invalid_utf8(text) : std::string(); }

void SetIfAbsent(const char* name, const char* value) {
  if (!header_contains(name)) header_set(name, nlohmann::json(value));
}

// Step 5 of the start: the header's "cdid", else the stored one, else a new one kept for later runs.
void EnsureCdid() {
  const std::optional<nlohmann::json> current = header_get("cdid");
  if (current && current->is_string()) return;
  std::optional<std::string> stored = cache_get_text("cdid");
  if (!stored) {
    stored = new_uuid();
    cache_insert_text("cdid", *stored);
  }
  header_set("cdid", nlohmann::json(*stored));
}

void SetPath(PoisonRwLock<std::string>& path, const char* name, const std::string& value, bool* ok) {
  if (!*ok) return;
  auto guard = path.write();
  if (!guard) {
    drop_failure(std::string("get lock failed: ") + name);
    *ok = false;
    return;
  }
  **guard = value;
}

// What the wait for delivery came to, handed from its thread to the caller, who may have gone.
class DeliveryOutcome {
 public:
  void finish(bool delivered) {
    std::lock_guard<std::mutex> lock(mutex_);
    delivered_ = delivered;
    changed_.notify_all();
  }
  // True when the service accepted every row before <deadline>.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return delivered_.has_value(); });
    return delivered_.value_or(false);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> delivered_;
};

constexpr DWORD kShutdownGraceMs = 500;

void ShutdownBody(void (*done)()) {
  header_clear();
  clear_collector_cache();
  statics::COLLECTOR_STARTED.store(false);
  reset_registration_state();
  reset_activation_state();
  clear_real_time_events();
  clear_event_test_state();
  reset_sender_state();
  statics::STOP_SIGNAL.notify_waiters();
  if (auto error = shutdown_worker_runtime()) drop_failure(error->text());
  // After the runtime was told to stop: its tasks that wait for a device id give up now.
  wake_device_id_waiters_for_stop();
  statics::INITED.store(false);
  statics::START_FN_STARTED.store(false);
  // The runtime was told to stop, not waited for: a short grace lets its tasks that are between
  // two steps see the stop before the caller's callback runs, which may end the process.
  Sleep(kShutdownGraceMs);
  if (done) done();
}

}  // namespace

}  // namespace telemetry

using namespace telemetry;

extern "C" void telemetry_init(const char* app_id, const char* channel) {
  const std::string appId = CopyText(app_id);
  const std::string channelText = CopyText(channel);
  bool expected = false;
  if (!statics::INITED.compare_exchange_strong(expected, true)) return;
  if (auto error = open_stores()) return drop_failure(error->text());
  if (auto error = load_cached_ids()) {
    drop_failure(error->text());
    return drop_failure("load id cache failed!");
  }
  header_set("aid", nlohmann::json(appId));
  header_set("channel", nlohmann::json(channelText));
  EnsureCdid();
  SetIfAbsent("sdk_version_v2", kSdkVersion);
  SetIfAbsent("sdk_version_name", (std::string(kSdkPlatformWord) + "@" + kSdkVersion).c_str());
  SetIfAbsent("git_hash", ORVIK_TELEMETRY_GIT_HASH);
  SetIfAbsent("os", "Windows");
  SetIfAbsent("device_platform", "PC");
  if (auto error = launch_worker_runtime()) return drop_failure(error->text());
  Result<RuntimeHandle> handle = get_worker_handle();
  if (!handle) {
    drop_failure(handle.error().text());
  } else {
    handle.value().spawn(&load_stored_log_settings);
  }
  bool collectorOff = false;
  if (kCollectorSwitch && statics::COLLECTOR_STARTED.compare_exchange_strong(collectorOff, true)) {
    if (!handle) {
      drop_failure(handle.error().text());
    } else if (!handle.value().spawn_blocking(&run_collector)) {
      fail_invariant();  // the runtime cannot start the collector's thread
    }
  }
  if (kStartSwitch) spawn_start_thread();
}

extern "C" void telemetry_set_header(const char* key, const char* value) {
  header_set(CopyText(key), nlohmann::json(CopyText(value)));
}

extern "C" void telemetry_set_storage_dir(const char* folder) {
  if (!folder || !*folder || find_utf8_fault(folder)) return;
  const std::string text = folder;
  if (!Utils::EnsureDirectory(Utils::Utf8ToWide(text), false)) {
    return drop_failure("create storage folder failed: " + text);
  }
  bool ok = true;
  // The folder text is used unchanged and "/" is appended, on Windows too.
  SetPath(statics::CACHE_PATH, "CACHE_PATH", text + "/" + kCacheFileName, &ok);
  SetPath(statics::EVENT_PATH, "EVENT_PATH", text + "/" + kEventFileName, &ok);
  SetPath(statics::CUSTOM_PATH, "CUSTOM_PATH", text + "/" + kCustomFileName, &ok);
  SetPath(statics::SESSION_PATH, "SESSION_PATH", text + "/" + kSessionFileName, &ok);
  if (auto failure = open_stores()) drop_failure(failure->text());
}

extern "C" void telemetry_track_event(const char* name, const char* params) {
  std::string eventName = CopyText(name);
  std::string text = CopyText(params);
  if (!kCollectorSwitch) return;
  send_origin_message_to_channel(OriginV3{std::move(eventName), std::move(text), now_ms()});
}

extern "C" void telemetry_set_custom_header(const char* key, const char* value) {
  const std::string member = CopyText(key);
  const std::string text = CopyText(value);
  {
    auto header = statics::HEADER.lock_or_die();
    const auto custom = header->find("custom");
    if (custom != header->end()) {
      if (!custom->second.is_object()) fail_invariant();
      custom->second[member] = text;
      return;
    }
  }
  header_set("custom", nlohmann::json{{member, text}});
}

// The process may end soon after a flush (the install window ends it 3 s later): what the
// stores hold goes to disk now, whether or not the upload gets through.
extern "C" void telemetry_flush() {
  write_all_stores(std::chrono::steady_clock::now() + kStoreFileLockLimit);
  trigger_report(RequestFrom::Flush);
}

extern "C" int telemetry_wait_for_delivery(uint32_t limit_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  // Without a start nothing is sent: the rows wait on disk for the next run.
  if (!statics::INITED.load()) return 0;
  // The store work runs on a thread of its own, so that nothing holds the caller past the
  // deadline: a large store's rewrite, or a store that another thread or process holds, goes on
  // alone then, and what did not reach the service waits on disk for the next run.
  auto outcome = std::make_shared<DeliveryOutcome>();
  Result<NamedThread> thread = NamedThread::start(L"vintrel-delivery-wait", kThreadStackBytes, [outcome, deadline] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool settled = settle_collector(std::max(left, std::chrono::milliseconds(0)));
    // What the collector did store goes to disk even when the rest of its queue did not fit.
    write_all_stores_until(deadline);
    outcome->finish(settled && wait_for_delivery(deadline));
  });
  if (!thread) {
    drop_failure(thread.error().text());
    return 0;
  }
  thread.value().detach();
  return outcome->wait_until(deadline) ? 1 : 0;
}

// What was tracked before the call is stored and the stores are written on the caller's thread
// before it returns, since the process usually ends right after; the collector touches only
// the stores, and a bound keeps a stuck disk from holding the caller. The teardown itself runs
// detached and nobody waits for it.
extern "C" void telemetry_shutdown(void (*done)()) {
  if (!settle_collector(kShutdownSettleLimit)) drop_failure("collector did not settle before the shutdown");
  if (!write_all_stores_until(std::chrono::steady_clock::now() + kStoreFileLockLimit))
    drop_failure("stores not written before the shutdown");
  Result<NamedThread> thread = NamedThread::start(L"vintrel-shutdown-fn", kThreadStackBytes, [done] { ShutdownBody(done); });
  if (!thread) return drop_failure(thread.error().text());
  thread.value().detach();
}

extern "C" void telemetry_add_did_listener(void (*listener)(int64_t device_id)) {
  if (!listener) return;
  add_did_listener([listener](uint64_t id) { listener(static_cast<int64_t>(id)); });
}
