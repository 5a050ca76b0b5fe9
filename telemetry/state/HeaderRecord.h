// The header record: the facts about the application and the device that go with every request,
// as a map from member name to JSON value in the static HEADER, plus the conversions of plain
// values into JSON values and back into ids and texts. Any thread; each operation holds HEADER
// only for its own map access.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/base/PoisonLock.h"

namespace telemetry {

using HeaderRecord = std::unordered_map<std::string, nlohmann::json>;

namespace statics {
extern PoisonMutex<HeaderRecord>& HEADER;
}

HeaderRecord header_snapshot();
std::optional<nlohmann::json> header_get(const std::string& name);
bool header_contains(const std::string& name);
// Setting "device_id" or "install_id" to a new unsigned number also stores it in the cache
// store and tells the waiters and listeners of that id (see DeviceIds.h).
void header_set(const std::string& name, nlohmann::json value);
void header_set_if_absent(const std::string& name, nlohmann::json value);
// Removing "device_id" or "install_id" also removes the stored id.
void header_remove(const std::string& name);
// Empties the record (the client's shutdown); no id side effect runs.
void header_clear();
// The record as the JSON object that requests carry (members in key order).
nlohmann::json header_object();

// A non-negative integer number, or a string of decimal digits with an optional leading "+"
// that fits in 64 bits; anything else, an absent value included, is 0.
uint64_t id_from_value(std::optional<nlohmann::json> value);
// The text rule of id_from_value alone; none when the text is no such number.
std::optional<uint64_t> parse_id_text(std::string_view text);
// A string without its leading and trailing white space, when something is left.
std::optional<std::string> text_from_value(std::optional<nlohmann::json> value);
// A JSON number holding a non-negative integer.
bool is_unsigned_number(const nlohmann::json& value);

// Plain values into JSON values; none of them fails, and a value JSON cannot hold is null.
nlohmann::json json_from(uint8_t value);
nlohmann::json json_from(uint32_t value);
nlohmann::json json_from(uint64_t value);
nlohmann::json json_from(unsigned __int128 value);
nlohmann::json json_from(bool value);
nlohmann::json json_from(std::string value);
nlohmann::json json_from(const std::map<std::string, nlohmann::json>& members);
nlohmann::json json_from(const HeaderRecord& members);
nlohmann::json json_from(std::vector<nlohmann::json> items);

}  // namespace telemetry
