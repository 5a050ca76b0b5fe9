// Checks that bytes are valid UTF-8 and, when not, where and how they break, in the words the
// client's failure texts use. Stateless; any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace telemetry {

struct Utf8Fault {
  size_t valid_up_to = 0;   // bytes before the fault are valid
  size_t error_length = 0;  // 0: the input ends inside a sequence
  // "invalid utf-8 sequence of 1 bytes from index 5" or "incomplete utf-8 byte sequence from
  // index 5".
  std::string text() const;
};

// Nothing when the bytes are valid UTF-8 (overlong forms, surrogates and code points above
// U+10FFFF are not).
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence (as find_utf8_fault measures it) replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace telemetry
