/*
 * Turns the installer's event maps into JSON and feeds them to the telemetry client. Init derives
 * the channel, storage folder and header values from the product configuration, then starts the
 * client. Report adds the version and product name to a copy of the event and passes it on as
 * "install_info". Uninit starts the client's shutdown, and the destructor does so when the caller
 * has not. The initialized_ flag guards against a double start or stop, but does not hold back
 * events.
 */
#include "telemetry/api/LumoReport.h"

#include <cJSON.h>

#include <memory>

#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/ConfigInfo.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"
#include "telemetry/api/ClientApi.h"

namespace {
constexpr char kDefaultChannel[] = "1001";
constexpr char kEventName[] = "install_info";

struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonTree = std::unique_ptr<cJSON, JsonDeleter>;
}  // namespace

LumoReport::~LumoReport() {
  if (initialized_) Uninit();
}

void LumoReport::Init(const ConfigInfo& config) {
  if (initialized_) {
    LogWarn(L"Reporter already initialized");
    return;
  }
  // The client needs this order: the listener before it loads a cached device id, the storage
  // folder before it opens its stores, the header values before its first request.
  telemetry_add_did_listener(&LumoReport::_OnDeviceIdChanged);
  _InitFields(config);
  telemetry_init(appId_.c_str(), channel_.c_str());
  initialized_ = true;
}

void LumoReport::_InitFields(const ConfigInfo& config) {
  appId_ = std::to_string(config.productAppId);
  // An empty tag gives "1001"; the tag {"channel_name":"abc"} gives "abc"; a plain tag abc is not
  // JSON and is used as it stands.
  channel_ = config.installerTag.empty() ? kDefaultChannel : _ReadTagChannel(config.installerTag);
  storageDir_ = Utils::WideToUtf8(Utils::PathJoin(Utils::GetLocalAppDataDir(config.dataDirName, true), L"Installer"));
  telemetry_set_storage_dir(storageDir_.c_str());
  appVersion_ = Utils::WideToUtf8(config.productVersion);
  telemetry_set_header("app_version", appVersion_.c_str());
  productName_ = Utils::WideToUtf8(config.productNameEn + L" online installer");
  telemetry_set_custom_header("ug_utm_source", channel_.c_str());
}

std::string LumoReport::_ReadTagChannel(const std::wstring& tag) {
  const std::string text = Utils::WideToUtf8(tag);
  JsonTree root(cJSON_Parse(text.c_str()));
  const cJSON* channel = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "channel_name") : nullptr;
  // The string belongs to the JSON tree, so it is copied into the result before root frees it. A
  // member that is missing or not a string, such as {"channel_name":5}, yields the whole tag text.
  if (cJSON_IsString(channel) && channel->valuestring) return channel->valuestring;
  return text;
}

void LumoReport::Uninit() {
  if (!initialized_) return;
  // Pending events are stored before this returns, but the teardown runs on a detached thread;
  // with a null callback, nothing signals its end.
  telemetry_shutdown(nullptr);
  initialized_ = false;
}

void LumoReport::Report(const EventParams& params) {
  if (params.empty()) {
    LogWarn(L"Empty events map, skipping report");
    return;
  }
  EventParams event = params;
  event.emplace("app_version", appVersion_);  // a member the caller set stays
  event.emplace("product_name", productName_);
  _SendEvent(kEventName, _ParamsToJson(event));
}

void LumoReport::Flush() { telemetry_flush(); }

bool LumoReport::WaitForDelivery(unsigned limitMs) { return telemetry_wait_for_delivery(limitMs) != 0; }

std::string LumoReport::_ParamsToJson(const EventParams& params) {
  JsonTree root(cJSON_CreateObject());
  if (!root) return "{}";
  for (const auto& [key, value] : params) cJSON_AddStringToObject(root.get(), key.c_str(), value.c_str());
  // cJSON allocates the printed text with its own allocator, so it must go back through
  // cJSON_free, not delete.
  std::unique_ptr<char, decltype(&cJSON_free)> printed(cJSON_Print(root.get()), &cJSON_free);
  return printed ? std::string(printed.get()) : std::string("{}");
}

// The result is true on every path, so it says nothing about whether the event was stored or sent.
bool LumoReport::_SendEvent(const std::string& name, const std::string& json) {
  // The client keeps or drops an event by its own state.
  if (!initialized_) LogWarn(L"Reporter not initialized");
  if (json.empty()) {
    LogWarn(L"Empty JSON string, skipping report");
    return true;
  }
  telemetry_track_event(name.c_str(), json.c_str());
  return true;
}

void LumoReport::_OnDeviceIdChanged(int64_t deviceId) {
  LogInfo(L"device id changed, did = %lld", static_cast<long long>(deviceId));
}
