// Base64 of a text's UTF-8 bytes, as the machine update task carries its parameters.
// Stateless; any thread.
#pragma once
#include <string>

namespace Utils {
// Standard alphabet with "=" padding, lines of 76 characters joined by CR LF (none after the
// last line); the empty string for an empty text.
std::wstring Base64EncodeUtf8(const std::wstring& text);
// The reverse: characters outside the alphabet (padding, line breaks, blanks) are skipped, a
// last incomplete group gives the whole bytes it holds, and the bytes up to the first NUL are
// read as UTF-8.
std::wstring Base64DecodeUtf8(const std::wstring& text);
}  // namespace Utils
