// The installer's telemetry delegate: the channel from the installer tag, the "install_info"
// payload, and the client it starts (header values, storage folder, a second start). The client
// is process-wide, so each test runs in a process of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/product/ConfigInfo.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"
#include "telemetry/api/LumoReport.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "telemetry/store/TelemetryStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RemoveTree.h"
#include "tests/telemetry/StoreFiles.h"
#include "tests/telemetry/StoredRows.h"

namespace {

using nlohmann::json;

TEST(LumoReport, TheChannelComesFromTheTagsChannelNameOrTheWholeTag) {
  const struct {
    const wchar_t* tag;
    const char* channel;
  } cases[] = {{LR"({"channel_name":"spring-ads","x":1})", "spring-ads"},
               {LR"({"channel":"other"})", R"({"channel":"other"})"},
               {L"plain-channel", "plain-channel"},
               {LR"({"channel_name":7})", R"({"channel_name":7})"},
               {L"{broken", "{broken"}};
  for (const auto& c : cases) EXPECT_EQ(LumoReport::_ReadTagChannel(c.tag), c.channel) << c.channel;
}

TEST(LumoReport, ThePayloadIsFormattedJsonWithStringMembersInKeyOrder) {
  const std::string text = LumoReport::_ParamsToJson(
      {{"product_name", "KestroDesk online installer"}, {"install_stage", "click_install"}, {"app_version", "6.1.0"}});
  EXPECT_EQ(text, "{\n\t\"app_version\":\t\"6.1.0\",\n\t\"install_stage\":\t\"click_install\",\n\t\"product_name\":\t"
                  "\"KestroDesk online installer\"\n}");
  EXPECT_EQ(json::parse(text).size(), 3u);
}

TEST(LumoReport, InitStartsTheClientOnceWithItsHeaderAndStorage) {
  ConfigInfo config;
  config.productAppId = 1190538;
  config.productVersion = L"6.1.0";
  config.productNameEn = L"KestroDesk";
  config.installerTag = LR"({"channel_name":"tagged"})";
  config.dataDirName = testing_support::UniqueName(L"OrvikTestLumo") + L"\\User Data";
  const std::wstring storage = Utils::GetLocalAppDataPath(config.dataDirName) + L"\\Installer";
  // Members the header holds are not queried: the start thread runs no management command while
  // this short process ends (the installer program tests run the whole start).
  for (const char* member : {"pc_uuid", "pc_serial", "device_model", "device_brand", "os_version"})
    telemetry::header_set(member, json(std::string("test-") + member));
  telemetry::header_set("mem_total", json(uint64_t{1024}));
  std::string cdid;
  {
    LumoReport report;
    report.Init(config);
    EXPECT_EQ(telemetry::header_get("aid"), json("1190538"));
    EXPECT_EQ(telemetry::header_get("channel"), json("tagged"));
    EXPECT_EQ(telemetry::header_get("app_version"), json("6.1.0"));
    EXPECT_EQ(telemetry::header_get("custom"), (json{{"ug_utm_source", "tagged"}}));
    ASSERT_TRUE(telemetry::header_get("cdid").has_value());
    cdid = telemetry::header_get("cdid")->get<std::string>();
    EXPECT_TRUE(std::filesystem::is_directory(storage));

    config.productAppId = 42;  // a second start changes nothing
    report.Init(config);
    EXPECT_EQ(telemetry::header_get("aid"), json("1190538"));
    report.Report({{"install_stage", "click_install"}});
    // The client took the event over: its event store holds it, with the members the delegate adds.
    std::string stored;
    EXPECT_TRUE(telemetry_test::WaitUntil([&] {
      for (const auto& [key, row] : telemetry_test::StoredRows(telemetry::event_store_handle())) {
        if (row.dump().find("click_install") != std::string::npos) stored = row.dump();
      }
      return !stored.empty();
    }));
    EXPECT_NE(stored.find("product_name"), std::string::npos) << stored;
    EXPECT_NE(stored.find("KestroDesk"), std::string::npos) << stored;
  }
  // The delegate's end shut the client down: its threads run on (registering with a service
  // that is not there, the sender waiting for a device id) and end with this process, and the
  // cdid and the event reported just before are on disk already.
  const auto events = telemetry::TelemetryStore::decode(
      telemetry_test::read_file(storage + L"\\" + Utils::Utf8ToWide(telemetry::kEventFileName))).map;
  ASSERT_EQ(events.size(), 1u);
  const json event = json::parse(telemetry::decode_text(events.begin()->second).value_or("null"));
  EXPECT_EQ(event["event"], "install_info");
  EXPECT_EQ(event["params"], (json{{"app_version", "6.1.0"}, {"install_stage", "click_install"},
                                   {"product_name", "KestroDesk online installer"}}));
  const auto cache = telemetry::TelemetryStore::decode(
      telemetry_test::read_file(storage + L"\\" + Utils::Utf8ToWide(telemetry::kCacheFileName))).map;
  ASSERT_TRUE(cache.count("cdid"));
  EXPECT_EQ(telemetry::decode_text(cache.at("cdid")), cdid);
  testing_support::RemoveTree(Utils::GetLocalAppDataPath(config.dataDirName.substr(0, config.dataDirName.find(L'\\'))));
}

}  // namespace
