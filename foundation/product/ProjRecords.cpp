/*
 * Reads the install channel from the product's data folder and appends update events to a report
 * there, one JSON object per line. The two functions share no state, and neither throws an error
 * of its own: a missing channel gives an empty string, and a report that cannot be built or placed
 * is dropped.
 */
#include <cJSON.h>

#include <memory>

#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/JsonUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/text/TimeUtils.h"

namespace ProjUtils {

// Text that is not JSON, or JSON whose member is missing or empty, comes back whole and untrimmed:
// a file holding {"channel_name":""} yields exactly that text.
std::wstring ReadInstallChannel(const ConfigInfo& config) {
  const std::wstring dataDir = Utils::GetLocalAppDataDir(config.dataDirName, true);
  std::string text;
  if (!dataDir.empty()) Utils::ReadWholeFile(Utils::PathJoin(dataDir, L"channel_name"), text);
  cJSON* root = text.empty() ? nullptr : cJSON_Parse(text.c_str());
  std::unique_ptr<cJSON*, decltype(&Utils::FreeJson)> guard(&root, &Utils::FreeJson);
  const std::string channel = root ? JsonUtils::GetString(root, "channel_name", "") : std::string();
  if (!channel.empty()) return Utils::Utf8ToWide(channel);
  if (!text.empty()) {
    const std::wstring whole = Utils::Utf8ToWide(text);
    LogInfo(L"ReadInstallChannel return channel: %s ", whole.c_str());
    return whole;
  }
  LogError(L"Not find channel in setup file");
  return L"";
}

void AppendUpdateReport(const std::wstring& dataDirName, const std::string& eventName,
                        const std::string& failReason, const std::string& extra1Key,
                        const std::string& extra1Val, const std::string& extra2Key,
                        const std::string& extra2Val) {
  cJSON* event = cJSON_CreateObject();
  std::unique_ptr<cJSON*, decltype(&Utils::FreeJson)> guard(&event, &Utils::FreeJson);
  if (!event) return;
  cJSON_AddStringToObject(event, "event_name", eventName.c_str());
  cJSON_AddStringToObject(event, "fail_reason", failReason.c_str());
  cJSON_AddStringToObject(event, "extra1_key", extra1Key.c_str());
  cJSON_AddStringToObject(event, "extra1_val", extra1Val.c_str());
  cJSON_AddStringToObject(event, "extra2_key", extra2Key.c_str());
  cJSON_AddStringToObject(event, "extra2_val", extra2Val.c_str());
  // Seconds with the milliseconds as a fraction: 1500 ms is written as 1.5.
  cJSON_AddNumberToObject(event, "timestamp", static_cast<double>(Utils::GetUnixTimeMs()) / 1000.0);
  // Unformatted printing escapes line breaks inside the values, so the "\n" added below is the
  // only one in the record. The buffer is a separate allocation that the guard does not cover,
  // hence the copy and cJSON_free.
  char* printed = cJSON_PrintUnformatted(event);
  if (!printed) return;
  std::string line = printed;
  cJSON_free(printed);
  line += "\n";
  const std::wstring folder =
      Utils::MakeDirPath(Utils::GetLocalAppDataDir(dataDirName, true), L"update", true);
  if (folder.empty()) return;
  // One write per record keeps each line whole even when two programs append.
  Utils::WriteWholeFile(Utils::PathJoin(folder, L"update_report.json"), line, true);
}

}  // namespace ProjUtils
