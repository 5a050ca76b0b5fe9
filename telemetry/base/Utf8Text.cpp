/*
 * Scans bytes from the left and stops at the first sequence that breaks UTF-8. Replacement repeats
 * that scan on the bytes after each fault, so both agree on where a fault begins and how long it
 * is.
 */
#include "telemetry/base/Utf8Text.h"

namespace telemetry {

std::string Utf8Fault::text() const {
  if (error_length == 0)
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
  return "invalid utf-8 sequence of " + std::to_string(error_length) + " bytes from index " +
         std::to_string(valid_up_to);
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  const size_t n = bytes.size();
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t width = 0;
    // Narrowed for four leads: E0 80..9F and F0 80..8F would be overlong, ED A0..BF a surrogate,
    // F4 90..BF above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or anything from F5 up cannot start a sequence.
      return Utf8Fault{i, 1};
    }
    // The error length counts the bytes that began a valid prefix of a sequence.
    for (size_t k = 1; k < width; ++k) {
      // Checked before the read, so E2 82 at the end gives length 0, while E2 28 gives length 1
      // and leaves 28 to be scanned as a character of its own.
      if (i + k >= n) return Utf8Fault{i, 0};
      const unsigned char c = at(i + k);
      const unsigned char lo = (k == 1) ? low : 0x80;
      const unsigned char hi = (k == 1) ? high : 0xBF;
      if (c < lo || c > hi) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // Each round removes at least one byte, so the loop ends. For 61 E2 28 the fault is {1, 1}: "a"
  // and U+FFFD are appended, and the remaining "(" follows after the loop.
  while (std::optional<Utf8Fault> fault = find_utf8_fault(bytes)) {
    text.append(bytes.substr(0, fault->valid_up_to));
    text.append("\xEF\xBF\xBD");
    // A sequence cut off by the end is one fault that takes the rest.
    const size_t skip = fault->error_length ? fault->error_length : bytes.size() - fault->valid_up_to;
    bytes.remove_prefix(fault->valid_up_to + skip);
  }
  text.append(bytes);
  return text;
}

}  // namespace telemetry
