// Base64, standard alphabet with "=" padding: of raw bytes (the log's cipher tokens) and of a
// text's UTF-8 bytes (the machine update task's parameters). Stateless; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace Utils {
// With lineChars 0 one line; otherwise lines of lineChars characters joined by CR LF (none
// after the last line). The empty string for no bytes.
std::wstring Base64Encode(const uint8_t* data, size_t size, size_t lineChars);
// Lines of 76 characters joined by CR LF; the empty string for an empty text.
std::wstring Base64EncodeUtf8(const std::wstring& text);
// The reverse: characters outside the alphabet (padding, line breaks, blanks) are skipped, a
// last incomplete group gives the whole bytes it holds, and the bytes up to the first NUL are
// read as UTF-8.
std::wstring Base64DecodeUtf8(const std::wstring& text);
}  // namespace Utils
