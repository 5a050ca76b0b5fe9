// The wire form of a telemetry request body: the JSON text, compressed into one gzip member, then
// wrapped in the encrypted envelope (format tag, 32 random bytes, AES-128-CBC of the body's
// SHA-512 and the body) that the event-log service checks and opens. Any thread.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/upload/CryptoPrimitives.h"

namespace telemetry {

// Fixed at build time: bodies are compressed, then enveloped; the envelope also announces itself
// in the query ("qv_data=a").
inline constexpr bool kCompressionSwitch = true;
inline constexpr bool kEnvelopeSwitch = true;

inline constexpr std::array<uint8_t, 6> kEnvelopeFormatTag = {0x74, 0x63, 0x05, 0x10, 0x00, 0x00};

// A body header to set, or to remove from what the request copied (no value).
struct BodyHeader {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const BodyHeader&) const = default;
};

struct EncodedBody {
  Bytes bytes;
  std::vector<BodyHeader> headers;
};

// The 64-character key string that client and service share, built once from its two stored
// tables on first use.
const std::string& envelope_key_string();

// The bytes to send and the body headers. None when the system's random source fails: an
// envelope must never go out with predictable bytes, so the request is dropped.
std::optional<EncodedBody> encode_body(const std::optional<nlohmann::json>& body);

}  // namespace telemetry
