// The installer's telemetry delegate: the channel from the installer tag, the "install_info"
// payload, and the client it starts (header values, storage folder, a second start). The client
// is process-wide, so each test runs in a process of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/app/ConfigInfo.h"
#include "foundation/utils/KnownFolderUtils.h"
#include "foundation/utils/StringUtils.h"
#include "telemetry/HeaderRecord.h"
#include "telemetry/LumoReport.h"
#include "tests/telemetry/StoredRows.h"
#include "tests/foundation/ChildProcess.h"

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
  {
    LumoReport report;
    report.Init(config);
    EXPECT_EQ(telemetry::header_get("aid"), json("1190538"));
    EXPECT_EQ(telemetry::header_get("channel"), json("tagged"));
    EXPECT_EQ(telemetry::header_get("app_version"), json("6.1.0"));
    EXPECT_EQ(telemetry::header_get("custom"), (json{{"ug_utm_source", "tagged"}}));
    EXPECT_TRUE(telemetry::header_get("cdid").has_value());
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
  std::error_code ignored;
  std::filesystem::remove_all(Utils::GetLocalAppDataPath(config.dataDirName.substr(0, config.dataDirName.find(L'\\'))),
                              ignored);
}

}  // namespace
