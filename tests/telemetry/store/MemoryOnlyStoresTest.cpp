// The four stores opened with no storage folder set: memory only, no file anywhere. The stores
// open once per process, so this program holds this one test.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "telemetry/runtime/Statics.h"
#include "telemetry/store/LocalStorage.h"
#include "tests/support/RemoveTree.h"

TEST(MemoryOnlyStoresTest, WithoutAFolderTheStoresLiveInMemory) {
  ASSERT_FALSE(telemetry::statics::DB_INITED.load());
  // Before the opening: no handles, and the named operations do nothing.
  EXPECT_EQ(telemetry::cache_store_handle(), nullptr);
  EXPECT_EQ(telemetry::event_store_handle(), nullptr);
  telemetry::cache_insert_text("cdid", "early");
  EXPECT_EQ(telemetry::cache_get_text("cdid"), std::nullopt);
  EXPECT_EQ(telemetry::cache_get_u64("n"), 0u);
  EXPECT_FALSE(telemetry::session_dump().has_value());
  EXPECT_FALSE(telemetry::cache_remove_key("cdid").has_value());

  // Work in a folder of our own, so that a store that wrote to a relative path would show.
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path folder = std::filesystem::path(temp) / ("orvik-telemetry-memory-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);

  ASSERT_FALSE(telemetry::open_stores().has_value());
  EXPECT_TRUE(telemetry::statics::DB_INITED.load());
  const telemetry::StoreRef stores[] = {telemetry::cache_store_handle(), telemetry::event_store_handle(),
                                        telemetry::custom_store_handle(), telemetry::session_store_handle()};
  for (const auto& store : stores) {
    ASSERT_NE(store, nullptr);
    auto inner = store->lock_or_die();
    ASSERT_TRUE(inner->has_value());
    EXPECT_EQ((*inner)->policy(), telemetry::WritePolicy::Never);
    EXPECT_TRUE((*inner)->path().empty());
  }
  EXPECT_EQ(telemetry::cache_store_handle(), stores[0]) << "one store behind every handle";

  telemetry::cache_insert_text("cdid", "ABC");
  telemetry::cache_insert_u64("frequency", 12);
  telemetry::session_insert_text("launch", "{}");
  telemetry::event_insert_row("{\"event\":1}");
  EXPECT_EQ(telemetry::cache_get_text("cdid"), "ABC");
  EXPECT_EQ(telemetry::cache_get_u64("frequency"), 12u);
  EXPECT_EQ(telemetry::cache_get_text("frequency"), std::nullopt) << "eight bytes are no text";
  EXPECT_EQ(telemetry::cache_get_u64("cdid"), 3u) << "a text's first eight bytes are its length";
  EXPECT_FALSE(telemetry::cache_remove_key("cdid").has_value());
  EXPECT_EQ(telemetry::cache_get_text("cdid"), std::nullopt);
  {
    auto events = stores[1]->lock_or_die();
    const auto keys = (*events)->keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].size(), 10u + 1 + 36) << keys[0];
  }
  EXPECT_FALSE(telemetry::session_dump().has_value());
  EXPECT_FALSE(telemetry::dump_store(stores[1]).has_value());
  // A second opening changes nothing.
  ASSERT_FALSE(telemetry::open_stores().has_value());
  EXPECT_EQ(telemetry::event_store_handle(), stores[1]);

  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "memory-only stores make no file";
  testing_support::RemoveTree(folder);
}
