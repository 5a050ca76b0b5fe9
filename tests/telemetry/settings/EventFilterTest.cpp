// Block rules from upload answers and log settings, and the decision for tracked events. The
// rules only grow within a process, so each case uses event names of its own.
#include <gtest/gtest.h>

#include <string>

#include "telemetry/settings/EventFilter.h"

namespace {

using nlohmann::json;

TEST(EventFilter, UploadAnswersBlockTheirListedEvents) {
  const struct {
    const char* label;
    const char* answer;
    const char* blocked;
    const char* kept;
  } cases[] = {
      {"v3 list", R"({"blocklist":{"v3":["up_a","",7]}})", "up_a", "up_b"},
      {"empty list adds an empty rule", R"({"blocklist":{"v3":[]}})", nullptr, "up_c"},
      {"v3 not an array", R"({"blocklist":{"v3":"up_d"}})", nullptr, "up_d"},
      {"blocklist not an object", R"({"blocklist":["up_e"]})", nullptr, "up_e"},
      {"names are exact", R"({"blocklist":{"v3":["Up_F"]}})", "Up_F", "up_f"},
  };
  for (const auto& c : cases) {
    telemetry::add_block_rule_from_upload_answer(json::parse(c.answer));
    if (c.blocked) {
      EXPECT_TRUE(telemetry::is_blocked(c.blocked)) << c.label;
    }
    EXPECT_FALSE(telemetry::is_blocked(c.kept)) << c.label;
  }
  EXPECT_FALSE(telemetry::is_blocked("")) << "the empty name is never listed";
}

TEST(EventFilter, LogSettingsBlockUnlessIsBlockIsANonNegativeIntegerOtherThanOne) {
  const struct {
    const char* isBlock;  // the member's JSON, or null when absent
    bool blocks;
  } cases[] = {{"0", false}, {"2", false}, {"1", true},    {nullptr, true}, {"-1", true},
               {"0.5", true}, {"\"0\"", true}, {"false", true}, {"1.0", true}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "settings_event_" + std::to_string(n++);
    json list = {{"events", {name}}};
    if (c.isBlock) list["is_block"] = json::parse(c.isBlock);
    telemetry::add_block_rule_from_log_settings(json{{"event_list", list}});
    EXPECT_EQ(telemetry::is_blocked(name), c.blocks) << (c.isBlock ? c.isBlock : "absent");
  }
  // A non-blocking rule does not undo a blocking one.
  telemetry::add_block_rule({"both_rules"}, true);
  telemetry::add_block_rule({"both_rules"}, false);
  EXPECT_TRUE(telemetry::is_blocked("both_rules"));
  // Without the object nothing is added; "events" that is no array gives no names.
  telemetry::add_block_rule_from_log_settings(json{{"event_list", "settings_x"}});
  telemetry::add_block_rule_from_log_settings(json{{"event_list", {{"events", "settings_y"}}}});
  EXPECT_FALSE(telemetry::is_blocked("settings_x"));
  EXPECT_FALSE(telemetry::is_blocked("settings_y"));
}

// Every answer may add a rule: the list keeps the newest rules, and a rule its first names.
TEST(EventFilter, RulesAndTheirNamesAreBounded) {
  std::vector<std::string> many;
  for (size_t i = 0; i < telemetry::kMaxBlockRuleEvents + 500; ++i) many.push_back("many_" + std::to_string(i));
  telemetry::add_block_rule(many, true);
  EXPECT_TRUE(telemetry::is_blocked("many_0"));
  EXPECT_TRUE(telemetry::is_blocked("many_" + std::to_string(telemetry::kMaxBlockRuleEvents - 1)));
  EXPECT_FALSE(telemetry::is_blocked("many_" + std::to_string(telemetry::kMaxBlockRuleEvents)));
  for (size_t i = 0; i < telemetry::kMaxBlockRules; ++i)
    telemetry::add_block_rule_from_upload_answer(json{{"blocklist", {{"v3", {"answer_" + std::to_string(i)}}}}});
  EXPECT_EQ(telemetry::statics::BLOCK_RULES.lock_or_die()->size(), telemetry::kMaxBlockRules);
  EXPECT_FALSE(telemetry::is_blocked("many_0")) << "the oldest rule went for the newest";
  EXPECT_TRUE(telemetry::is_blocked("answer_0"));
  EXPECT_TRUE(telemetry::is_blocked("answer_" + std::to_string(telemetry::kMaxBlockRules - 1)));
}

}  // namespace
