/*
 * Collects block rules from two kinds of service JSON and tells whether an event name is blocked.
 * Both readers reduce their input to a name list and a flag for add_block_rule, which enforces the
 * bounds, and is_blocked scans the rules under the same lock. A non-blocking rule takes a slot but
 * lifts no block set by another rule.
 */
#include "telemetry/settings/EventFilter.h"

#include <algorithm>

namespace telemetry {

namespace statics {
// Never deleted, so threads still running at process exit find the lock and the list alive.
PoisonMutex<std::vector<BlockRule>>& BLOCK_RULES = *new PoisonMutex<std::vector<BlockRule>>();
}  // namespace statics

void add_block_rule(std::vector<std::string> events, bool is_block) {
  if (events.size() > kMaxBlockRuleEvents) events.resize(kMaxBlockRuleEvents);
  // Appending is all a holder does; a poisoned list is a broken invariant.
  auto rules = statics::BLOCK_RULES.lock_or_die();
  if (rules->size() >= kMaxBlockRules) rules->erase(rules->begin());
  rules->push_back({std::move(events), is_block});
}

bool is_blocked(const std::string& name) {
  auto rules = statics::BLOCK_RULES.lock_or_die();
  for (const BlockRule& rule : *rules) {
    if (rule.is_block && std::find(rule.events.begin(), rule.events.end(), name) != rule.events.end()) return true;
  }
  return false;
}

void add_block_rule_from_upload_answer(const nlohmann::json& answer) {
  if (!answer.is_object()) return;
  const auto blocklist = answer.find("blocklist");
  if (blocklist == answer.end() || !blocklist->is_object()) return;
  const auto v3 = blocklist->find("v3");
  if (v3 == blocklist->end() || !v3->is_array()) return;
  std::vector<std::string> events;
  for (const nlohmann::json& element : *v3) {
    if (element.is_string() && !element.get_ref<const std::string&>().empty()) events.push_back(element.get<std::string>());
  }
  // An array without usable strings still adds a rule; it matches nothing but can push out the
  // oldest one.
  add_block_rule(std::move(events), true);
}

void add_block_rule_from_log_settings(const nlohmann::json& config) {
  if (!config.is_object()) return;
  const auto list = config.find("event_list");
  if (list == config.end() || !list->is_object()) return;
  std::vector<std::string> events;
  const auto names = list->find("events");
  if (names != list->end() && names->is_array()) {
    for (const nlohmann::json& element : *names) {
      if (element.is_string()) events.push_back(element.get<std::string>());
    }
  }
  bool block = true;
  const auto flag = list->find("is_block");
  if (flag != list->end()) {
    // Parsed non-negative numbers land here: 1 blocks, 0 and 2 do not. Negative ones take the next
    // branch and block, and other types, booleans included, keep the default.
    if (flag->is_number_unsigned()) {
      block = flag->get<uint64_t>() == 1;
    } else if (flag->is_number_integer()) {
      const int64_t value = flag->get<int64_t>();
      block = value < 0 || value == 1;
    }
  }
  add_block_rule(std::move(events), block);
}

}  // namespace telemetry
