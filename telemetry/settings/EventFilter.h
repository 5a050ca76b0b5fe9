// The service's instructions to stop sending certain events: block rules fed from the event
// upload's answers and from the log settings, checked for every event a caller tracks. Rules are
// appended and live as long as the process; the list and each rule are bounded, since every
// answer may add one. Any thread.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/base/PoisonLock.h"

namespace telemetry {

struct BlockRule {
  std::vector<std::string> events;
  bool is_block = true;
};

namespace statics {
extern PoisonMutex<std::vector<BlockRule>>& BLOCK_RULES;
}  // namespace statics

// At most this many rules (the oldest goes for a new one) of at most this many names each.
inline constexpr size_t kMaxBlockRules = 64;
inline constexpr size_t kMaxBlockRuleEvents = 1000;

void add_block_rule(std::vector<std::string> events, bool is_block);

// True when a blocking rule lists <name> (byte for byte).
bool is_blocked(const std::string& name);

// The "blocklist"."v3" array of an upload answer: its non-empty strings, blocking. Nothing is
// added when the answer carries no such array.
void add_block_rule_from_upload_answer(const nlohmann::json& answer);

// The "event_list" object of a log settings configuration: "events"' strings; the rule blocks
// unless "is_block" is a non-negative integer other than 1. Nothing is added without the object.
void add_block_rule_from_log_settings(const nlohmann::json& config);

}  // namespace telemetry
