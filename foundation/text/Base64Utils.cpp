/*
 * Converts bytes to Base64 text and back, with UTF-8 as the byte form of wide strings. Encoding
 * takes three bytes at a time and can break the output into lines; decoding collects six bits per
 * character and emits a byte whenever eight are available. The UTF-8 encoder uses 76-character
 * lines, and the decoder skips those breaks, so the two fit together.
 */
#include "foundation/text/Base64Utils.h"

#include "foundation/text/StringUtils.h"

namespace Utils {

namespace {
constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineChars = 76;
}  // namespace

std::wstring Base64Encode(const uint8_t* data, size_t size, size_t lineChars) {
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  const size_t chars = (size + 2) / 3 * 4;
  std::wstring out;
  out.reserve(chars + (lineChars ? chars / lineChars * 2 : 0));
  size_t lineLength = 0;
  auto put = [&](wchar_t c) {
    // The break is written only when another character follows, so the text never ends with one. A
    // lineChars of 0 means no breaks.
    if (lineChars && lineLength == lineChars) {
      out += L"\r\n";
      lineLength = 0;
    }
    out += c;
    ++lineLength;
  };
  for (size_t i = 0; i < size; i += 3) {
    const size_t left = size - i;
    // Missing bytes count as zero bits and their characters become '='. "Ma" (0x4D, 0x61) gives
    // the indexes 19, 22 and 4, hence "TWE=".
    const uint32_t group = (static_cast<uint32_t>(data[i]) << 16) |
                           (left > 1 ? static_cast<uint32_t>(data[i + 1]) << 8 : 0) |
                           (left > 2 ? static_cast<uint32_t>(data[i + 2]) : 0);
    put(kAlphabet[(group >> 18) & 63]);
    put(kAlphabet[(group >> 12) & 63]);
    put(left > 1 ? kAlphabet[(group >> 6) & 63] : L'=');
    put(left > 2 ? kAlphabet[group & 63] : L'=');
  }
  return out;
}

std::wstring Base64EncodeUtf8(const std::wstring& text) {
  const std::string bytes = WideToUtf8(text);
  return Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kLineChars);
}

std::wstring Base64DecodeUtf8(const std::wstring& text) {
  const std::string encoded = WideToUtf8(text);
  std::string bytes;
  bytes.reserve(encoded.size() / 4 * 3 + 2);
  unsigned group = 0;
  int bits = 0;
  for (const char c : encoded) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else continue;
    // Old bits shift out at the top of the unsigned value; at most the low 14 are still needed.
    group = (group << 6) | static_cast<unsigned>(value);
    bits += 6;
    // "TWE=" brings 18 bits: a byte after W, another after E, and the two left over are padding
    // and are dropped.
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  // The text ends at the first NUL byte; whatever was decoded after it is discarded.
  const size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  return Utf8ToWide(bytes);
}

}  // namespace Utils
