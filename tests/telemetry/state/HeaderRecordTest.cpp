// The header record: its operations, the id and text rules, the JSON conversions, and the side
// effects of its two id members on the cache store, the waiters and the listeners. Every test
// runs in a process of its own, so the statics start empty.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "telemetry/state/DeviceIds.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"

namespace {

using nlohmann::json;

TEST(HeaderRecordTest, IdsComeFromNonNegativeIntegersAndPlainDecimalTexts) {
  struct Case {
    const char* name;
    std::optional<json> value;
    uint64_t id;
  };
  const Case cases[] = {
      {"absent", std::nullopt, 0},
      {"number", json(7), 7},
      {"largest", json(18446744073709551615ull), 18446744073709551615ull},
      {"negative", json(-5), 0},
      {"fraction", json(1.5), 0},
      {"bool", json(true), 0},
      {"null", json(nullptr), 0},
      {"digits", json("123"), 123},
      {"plus", json("+42"), 42},
      {"lone plus", json("+"), 0},
      {"minus", json("-1"), 0},
      {"digits then letter", json("12a"), 0},
      {"blank inside", json("1 2"), 0},
      {"leading blank", json(" 12"), 0},
      {"empty", json(""), 0},
      {"20 digits that fit", json("18446744073709551615"), 18446744073709551615ull},
      {"overflow", json("18446744073709551616"), 0},
      {"21 digits", json("100000000000000000000"), 0},
      {"array", json::array({1}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(telemetry::id_from_value(c.value), c.id) << c.name;
}

TEST(HeaderRecordTest, TextsAreTrimmedStringsThatKeepSomething) {
  struct Case {
    std::optional<json> value;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {json("  web \t"), "web"},
      {json("a b"), "a b"},
      {json("   "), std::nullopt},
      {json(""), std::nullopt},
      {json(5), std::nullopt},
      {std::nullopt, std::nullopt},
      {json("\n日本\r\n"), "日本"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(telemetry::text_from_value(c.value), c.text) << (c.value ? c.value->dump() : "absent");
}

TEST(HeaderRecordTest, PlainValuesBecomeJsonAndWhatDoesNotFitIsNull) {
  const unsigned __int128 two64 = static_cast<unsigned __int128>(1) << 64;
  struct Case {
    json value;
    const char* text;
  };
  const Case cases[] = {
      {telemetry::json_from(uint8_t{255}), "255"},
      {telemetry::json_from(uint32_t{4000000000u}), "4000000000"},
      {telemetry::json_from(uint64_t{18446744073709551615ull}), "18446744073709551615"},
      {telemetry::json_from(two64 - 1), "18446744073709551615"},
      {telemetry::json_from(two64), "null"},
      {telemetry::json_from(true), "true"},
      {telemetry::json_from(std::string("x\"y")), R"("x\"y")"},
      {telemetry::json_from(std::map<std::string, json>{{"b", 1}, {"a", "2"}}), R"({"a":"2","b":1})"},
      {telemetry::json_from(std::vector<json>{json(1), json("t"), json(nullptr)}), R"([1,"t",null])"},
      {telemetry::json_from(std::vector<json>{}), "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.dump(), c.text);
}

TEST(HeaderRecordTest, MembersAreSetReadCopiedAndRemoved) {
  EXPECT_TRUE(telemetry::header_snapshot().empty());
  EXPECT_EQ(telemetry::header_get("aid"), std::nullopt);
  telemetry::header_set("aid", "1234");
  telemetry::header_set("channel", "beta");
  telemetry::header_set("custom", json{{"ug_utm_source", "x"}});
  telemetry::header_set("channel", "stable");  // replaces
  telemetry::header_set_if_absent("channel", "ignored");
  telemetry::header_set_if_absent("os", "windows");
  EXPECT_TRUE(telemetry::header_contains("os"));
  EXPECT_FALSE(telemetry::header_contains("language"));
  EXPECT_EQ(telemetry::header_get("channel"), json("stable"));

  telemetry::HeaderRecord copy = telemetry::header_snapshot();
  EXPECT_EQ(copy.size(), 4u);
  copy.erase("aid");  // a copy: the record keeps its member
  EXPECT_TRUE(telemetry::header_contains("aid"));
  EXPECT_EQ(telemetry::header_object().dump(),
            R"({"aid":"1234","channel":"stable","custom":{"ug_utm_source":"x"},"os":"windows"})");

  telemetry::header_remove("aid");
  telemetry::header_remove("never-set");
  EXPECT_FALSE(telemetry::header_contains("aid"));
  telemetry::header_clear();
  EXPECT_TRUE(telemetry::header_snapshot().empty());
}

// Listener calls as "d<id>" and "i<id>", in the order they happened.
std::vector<std::string> g_calls;

TEST(HeaderRecordTest, IdMembersReachTheCacheStoreAndTheirListenersOnlyOnARealChange) {
  ASSERT_FALSE(telemetry::open_stores().has_value());
  telemetry::add_did_listener([](uint64_t id) { g_calls.push_back("d" + std::to_string(id)); });
  // Nothing in the client appends to this list; the header still calls what is in it.
  telemetry::statics::IID_LISTENERS.write().value()->push_back(
      [](uint64_t id) { g_calls.push_back("i" + std::to_string(id)); });
  constexpr uint64_t kUntouched = 999;

  struct Step {
    const char* name;
    const char* member;
    json value;
    uint64_t cached;  // the cache store's value after the step
    std::vector<std::string> calls;
  };
  const Step steps[] = {
      {"zero is stored but told to nobody", "device_id", json(0), 0, {}},
      {"a new id is told", "device_id", json(7), 7, {"d7"}},
      {"the same id again changes nothing", "device_id", json(7), kUntouched, {}},
      {"the same id as another number kind is equal", "device_id", json(int64_t{7}), kUntouched, {}},
      {"a text is kept in the header only", "device_id", json("8"), kUntouched, {}},
      {"a number after the text is new again", "device_id", json(8), 8, {"d8"}},
      {"a negative number is no id", "device_id", json(-3), kUntouched, {}},
      {"install ids go to their own listeners", "install_id", json(5), 5, {"i5"}},
      {"install id zero", "install_id", json(0), 0, {}},
  };
  for (const Step& step : steps) {
    g_calls.clear();
    telemetry::cache_insert_u64(step.member, kUntouched);
    telemetry::header_set(step.member, step.value);
    EXPECT_EQ(telemetry::header_get(step.member), step.value) << step.name;
    EXPECT_EQ(telemetry::cache_get_u64(step.member), step.cached) << step.name;
    EXPECT_EQ(g_calls, step.calls) << step.name;
  }

  // A text id still reads as its number; removing the member removes the stored id too.
  telemetry::header_set("device_id", "7");
  EXPECT_EQ(telemetry::id_from_value(telemetry::header_get("device_id")), 7u);
  telemetry::header_remove("device_id");
  EXPECT_FALSE(telemetry::header_contains("device_id"));
  EXPECT_EQ(telemetry::cache_get_u64("device_id"), 0u);
  EXPECT_NE(telemetry::cache_store_handle()->lock_or_die()->value().find("install_id"), nullptr);
}

TEST(HeaderRecordTest, AListenerMayReadAndSetMembersItself) {
  ASSERT_FALSE(telemetry::open_stores().has_value());
  telemetry::add_did_listener([](uint64_t id) {
    telemetry::header_set("seen_device", std::to_string(id) + "/" + telemetry::header_get("aid").value().get<std::string>());
  });
  telemetry::header_set("aid", "42");
  telemetry::header_set("device_id", json(11));
  EXPECT_EQ(telemetry::header_get("seen_device"), json("11/42"));
}

}  // namespace
