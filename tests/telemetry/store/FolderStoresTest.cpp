// The four stores opened from a storage folder: the files' names, what an earlier run left in
// them, and the named operations reaching the files. The stores open once per process, so this
// program holds this one test.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <set>

#include "foundation/text/StringUtils.h"
#include "telemetry/api/ClientApi.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/store/LocalStorage.h"
#include "tests/support/ScratchFolder.h"
#include "tests/telemetry/StoreFiles.h"

using telemetry_test::read_file;
using telemetry_test::store_file;

namespace {

// The keys of the store file as it is now; none while it cannot be read whole (a writer of the
// store holds it for a moment while it replaces it).
std::optional<std::set<std::string>> keys_now(const std::wstring& path) {
  const auto decoded = telemetry::TelemetryStore::decode(read_file(path));
  if (decoded.fault) return std::nullopt;
  std::set<std::string> keys;
  for (const auto& entry : decoded.map) keys.insert(entry.first);
  return keys;
}

std::set<std::string> keys_in_file(const std::wstring& path) {
  const auto decoded = telemetry::TelemetryStore::decode(read_file(path));
  EXPECT_FALSE(decoded.fault.has_value()) << *decoded.fault;
  std::set<std::string> keys;
  for (const auto& entry : decoded.map) keys.insert(entry.first);
  return keys;
}

}  // namespace

TEST(FolderStoresTest, StoresOpenFromTheFolderAndWriteBackToIt) {
  ScratchFolder folder(L"telemetry-folder");
  // What an earlier run left: the cache with its ids, and a broken session file.
  telemetry_test::write_file(folder / L"vintrel.cache2",
                             store_file({{"cdid", telemetry::encode_text("OLD-CDID")},
                                         {"device_id", telemetry::encode_u64(77)}}));
  telemetry_test::write_file(folder / L"session.db2", "broken");
  // The folder text is used as given, with "/" before each file name.
  const std::string base = Utils::WideToUtf8(folder.path()) + "/";
  **telemetry::statics::CACHE_PATH.write() = base + telemetry::kCacheFileName;
  **telemetry::statics::EVENT_PATH.write() = base + telemetry::kEventFileName;
  **telemetry::statics::CUSTOM_PATH.write() = base + telemetry::kCustomFileName;
  **telemetry::statics::SESSION_PATH.write() = base + telemetry::kSessionFileName;

  ASSERT_FALSE(telemetry::open_stores().has_value());
  EXPECT_EQ(telemetry::cache_get_text("cdid"), "OLD-CDID");
  EXPECT_EQ(telemetry::cache_get_u64("device_id"), 77u);
  // Loaded files are written back at once; new ones wait for their first write.
  EXPECT_EQ(keys_in_file(folder / L"vintrel.cache2"), (std::set<std::string>{"cdid", "device_id"}));
  EXPECT_FALSE(std::filesystem::exists(folder / L"vintrel.db2"));
  EXPECT_FALSE(std::filesystem::exists(folder / L"custom.db2"));
  EXPECT_EQ(read_file(folder / L"session.db2"), "broken");

  telemetry::event_insert_row("{\"event\":\"a\"}");
  telemetry::event_insert_row("{\"event\":\"b\"}");
  ASSERT_FALSE(telemetry::dump_store(telemetry::event_store_handle()).has_value());
  const auto rows = keys_in_file(folder / L"vintrel.db2");
  ASSERT_EQ(rows.size(), 2u);
  for (const std::string& key : rows) EXPECT_EQ(key.find('|'), 10u) << key;

  telemetry::session_insert_text("terminate", "{}");
  ASSERT_FALSE(telemetry::session_dump().has_value());
  EXPECT_EQ(keys_in_file(folder / L"session.db2"), (std::set<std::string>{"terminate"}));

  telemetry::cache_insert_text("install_id", "9");
  ASSERT_FALSE(telemetry::dump_store(telemetry::cache_store_handle()).has_value());
  EXPECT_EQ(keys_in_file(folder / L"vintrel.cache2"), (std::set<std::string>{"cdid", "device_id", "install_id"}));

  // Opening again, even from another folder, keeps the stores that are open.
  **telemetry::statics::CACHE_PATH.write() = "";
  ASSERT_FALSE(telemetry::open_stores().has_value());
  EXPECT_EQ(telemetry::cache_get_text("cdid"), "OLD-CDID");
}

// A store keeps changes that come inside its write period in memory; they still reach the file
// by themselves soon after, and at once with a flush.
TEST(FolderStoresTest, ChangesInsideTheWritePeriodReachTheFileWithoutALaterChange) {
  ScratchFolder folder(L"telemetry-trailing");
  const std::string base = Utils::WideToUtf8(folder.path()) + "/";
  **telemetry::statics::CACHE_PATH.write() = base + telemetry::kCacheFileName;
  **telemetry::statics::EVENT_PATH.write() = base + telemetry::kEventFileName;
  ASSERT_FALSE(telemetry::open_stores().has_value());
  const std::wstring cache = folder / L"vintrel.cache2";

  // A new store was "written" when it was made: both changes fall inside the period.
  telemetry::cache_insert_text("cdid", "FIRST-RUN");
  telemetry::cache_insert_u64("device_id", 7);
  while (keys_now(cache) != std::set<std::string>{"cdid", "device_id"}) Sleep(10);

  // A flush writes what the period still holds before it returns.
  telemetry::event_insert_row("{\"event\":\"last\"}");
  telemetry::cache_insert_text("install_id", "9");
  telemetry_flush();
  EXPECT_EQ(keys_in_file(cache), (std::set<std::string>{"cdid", "device_id", "install_id"}));
  EXPECT_EQ(keys_in_file(folder / L"vintrel.db2").size(), 1u);
}
