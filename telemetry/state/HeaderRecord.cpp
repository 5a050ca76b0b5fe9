/*
 * Keeps the process-wide map of request members and converts between JSON values and plain ids and
 * texts. Readers get copies made under HEADER's lock, so no caller holds a reference into the map.
 * A set or removal of one of the two id members goes further: the map changes first, the lock is
 * released, and then the matching hook of DeviceIds.h runs on the same thread.
 */
#include "telemetry/state/HeaderRecord.h"

#include <limits>
#include <string_view>

#include "telemetry/state/DeviceIds.h"

namespace telemetry {

namespace statics {
// Never deleted, so threads still running at process exit can lock it during static destruction.
PoisonMutex<HeaderRecord>& HEADER = *new PoisonMutex<HeaderRecord>();
}

namespace {

bool is_id_member(const std::string& name) { return name == kDeviceIdMember || name == kInstallIdMember; }

}  // namespace

std::optional<uint64_t> parse_id_text(std::string_view text) {
  // One plus is dropped: "+42" gives 42, while "+" and "++1" give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. At
    // 1844674407370955161 a digit 5 still fits and gives the 64-bit maximum; a digit 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

HeaderRecord header_snapshot() { return *statics::HEADER.lock_or_die(); }

std::optional<nlohmann::json> header_get(const std::string& name) {
  auto header = statics::HEADER.lock_or_die();
  const auto found = header->find(name);
  if (found == header->end()) return std::nullopt;
  return found->second;
}

bool header_contains(const std::string& name) { return statics::HEADER.lock_or_die()->contains(name); }

void header_set(const std::string& name, nlohmann::json value) {
  std::optional<nlohmann::json> id_value;
  {
    auto header = statics::HEADER.lock_or_die();
    const auto found = header->find(name);
    // Setting an id to the value it already has ends here and runs no hook.
    if (found != header->end() && found->second == value) return;
    if (is_id_member(name)) id_value = value;
    (*header)[name] = std::move(value);
  }
  // Outside the lock: the store write and the listeners may take their time, and a listener may
  // read or set members itself.
  if (id_value) detail::after_id_member_set(name, *id_value);
}

void header_set_if_absent(const std::string& name, nlohmann::json value) {
  if (header_contains(name)) return;
  header_set(name, std::move(value));
}

void header_remove(const std::string& name) {
  std::optional<nlohmann::json> old;
  {
    auto header = statics::HEADER.lock_or_die();
    const auto found = header->find(name);
    if (found != header->end()) {
      // Moved out so that a large value is freed after the unlock.
      old = std::move(found->second);
      header->erase(found);
    }
  }
  // Runs even when the map held no such member, because an id may still be stored.
  if (is_id_member(name)) detail::after_id_member_removed(name);
}

void header_clear() {
  HeaderRecord old;
  // The guard lasts for this statement only; the old members are destroyed after it.
  old.swap(*statics::HEADER.lock_or_die());
}

nlohmann::json header_object() { return json_from(header_snapshot()); }

bool is_unsigned_number(const nlohmann::json& value) {
  // The library keeps signed and unsigned integers as separate kinds, so both are tested; a float
  // such as 5.0 is refused.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

uint64_t id_from_value(std::optional<nlohmann::json> value) {
  if (!value) return 0;
  if (is_unsigned_number(*value)) return value->get<uint64_t>();
  if (value->is_string()) return parse_id_text(value->get_ref<const std::string&>()).value_or(0);
  return 0;
}

std::optional<std::string> text_from_value(std::optional<nlohmann::json> value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  const size_t first = text.find_first_not_of(kBlanks);
  // A blank or empty string counts as absent. For "  ab " first is 2 and last is 3, giving two
  // characters.
  if (first == std::string::npos) return std::nullopt;
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

nlohmann::json json_from(uint8_t value) { return nlohmann::json(static_cast<uint64_t>(value)); }
nlohmann::json json_from(uint32_t value) { return nlohmann::json(static_cast<uint64_t>(value)); }
nlohmann::json json_from(uint64_t value) { return nlohmann::json(value); }
nlohmann::json json_from(unsigned __int128 value) {
  // Null instead of a silently truncated number.
  if (value > std::numeric_limits<uint64_t>::max()) return nullptr;
  return nlohmann::json(static_cast<uint64_t>(value));
}
nlohmann::json json_from(bool value) { return nlohmann::json(value); }
nlohmann::json json_from(std::string value) { return nlohmann::json(std::move(value)); }
nlohmann::json json_from(const std::map<std::string, nlohmann::json>& members) {
  // Starts as an object because a default JSON value is null; an empty map must give {}.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : members) object[name] = value;
  return object;
}
nlohmann::json json_from(const HeaderRecord& members) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : members) object[name] = value;
  return object;
}
nlohmann::json json_from(std::vector<nlohmann::json> items) {
  // Likewise, no items give [] and not null.
  nlohmann::json array = nlohmann::json::array();
  for (auto& item : items) array.push_back(std::move(item));
  return array;
}

}  // namespace telemetry
