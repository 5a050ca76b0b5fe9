// Client-side ids: UUID texts (the "cdid", session ids) and the row keys of stored events.
// Stateless apart from the system's random source; any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace telemetry {

using UuidBytes = std::array<uint8_t, 16>;

// 36 characters: groups of 8, 4, 4, 4 and 12 upper-case hexadecimal digits, bytes in order.
// The version nibble is always 0 and the variant bits are 10, which new_uuid applies.
std::string uuid_text(const UuidBytes& bytes);
std::string new_uuid();
// Whole seconds since 1970 in decimal, "|" and a new UUID text.
std::string row_key();

}  // namespace telemetry
