#include "telemetry/base/Uuid.h"

#include <windows.h>
#include <bcrypt.h>

#include <atomic>

#include "telemetry/base/Clock.h"

namespace telemetry {
namespace {

// Only when the system's random source fails: wyrand steps from the clock, this process and a
// counter, so that two ids made in one microsecond still differ.
void fallback_bytes(UuidBytes& bytes) {
  static std::atomic<uint64_t> counter{0};
  uint64_t s = micros_from_ticks(ticks_since_1970()) ^ (uint64_t{GetCurrentProcessId()} << 40) ^
               (counter.fetch_add(1) * 0x9e3779b97f4a7c15ULL);
  for (uint8_t& byte : bytes) {
    s += 0x2d358dccaa6c78a5ULL;
    const unsigned __int128 t =
        static_cast<unsigned __int128>(s) * static_cast<unsigned __int128>(s ^ 0x8bb84b93962eacc9ULL);
    byte = static_cast<uint8_t>(static_cast<uint64_t>(t) ^ static_cast<uint64_t>(t >> 64));
  }
}

}  // namespace

std::string uuid_text(const UuidBytes& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::string new_uuid() {
  UuidBytes bytes = {};
  // Ids name this device and its sessions to the service: they come from the system's random
  // source, not from the clock, so that two installers started together never share one.
  if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    fallback_bytes(bytes);
  bytes[6] &= 0x0F;
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return uuid_text(bytes);
}

std::string row_key() { return std::to_string(now_s().seconds) + "|" + new_uuid(); }

}  // namespace telemetry
