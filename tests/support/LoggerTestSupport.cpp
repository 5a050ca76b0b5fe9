/*
 * Loads an RSA private key from a DER file below the running program's folder and uses it to turn
 * Base64 cipher text back into plain text. LoadTestKey walks the DER with one cursor that
 * ReadLength and ReadInteger move forward, so the reads must follow the order of the fields.
 * DecryptToken needs the key filled first, because the modulus size sets the length of its cipher
 * blocks. Malformed input makes the parsers return false, while a file that can't be opened reads
 * as empty.
 */
#include "tests/support/LoggerTestSupport.h"

#include <windows.h>

#include <cstdio>

#include "foundation/logging/RsaRaw.h"

namespace LoggerTestSupport {
namespace {

// One DER length at <pos>; short and long forms.
bool ReadLength(const std::string& der, size_t& pos, size_t& length) {
  if (pos >= der.size()) return false;
  const uint8_t first = static_cast<uint8_t>(der[pos++]);
  if (first < 0x80) {
    length = first;
  } else {
    // Long form: the low seven bits count the big-endian length bytes that follow, so 82 01 0A
    // gives 266. A count of zero, the indefinite form, is refused.
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4 || pos + count > der.size()) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<uint8_t>(der[pos++]);
  }
  // On success the content lies wholly inside the buffer, which lets ReadInteger slice it
  // unchecked.
  return pos + length <= der.size();
}

bool ReadInteger(const std::string& der, size_t& pos, std::vector<uint8_t>& value) {
  size_t length = 0;
  if (pos >= der.size() || der[pos++] != 0x02 || !ReadLength(der, pos, length)) return false;
  size_t start = pos;
  pos += length;
  while (start + 1 < pos && der[start] == 0) ++start;  // the sign byte of a positive INTEGER
  // Without the sign byte a 2048-bit modulus is 256 bytes, not 257, as the block size in
  // DecryptToken requires.
  value.assign(der.begin() + start, der.begin() + pos);
  return true;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool DecodeBase64(const std::string& text, std::vector<uint8_t>& bytes) {
  if (text.empty() || text.size() % 4 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++pad;
        group <<= 6;
        continue;
      }
      const int v = Base64Value(c);
      if (v < 0 || pad) return false;
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    // "TWE=" gives the group 0x4D6100 with one pad, so only 4D 61 are stored.
    bytes.push_back(static_cast<uint8_t>(group >> 16));
    if (pad < 2) bytes.push_back(static_cast<uint8_t>(group >> 8));
    if (pad < 1) bytes.push_back(static_cast<uint8_t>(group));
  }
  return true;
}

}  // namespace

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::string ReadFileBytes(const std::wstring& path) {
  std::string bytes;
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return bytes;
  char buffer[8192];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, n);
  fclose(file);
  return bytes;
}

bool LoadTestKey(TestKey& key) {
  // RSAPrivateKey ::= SEQUENCE { version, modulus, publicExponent, privateExponent, ... }
  const std::string der = ReadFileBytes(ProgramFolder() + L"logger_fixtures\\test_private_key.der");
  size_t pos = 0;
  size_t length = 0;
  std::vector<uint8_t> version;
  if (der.empty() || der[pos++] != 0x30 || !ReadLength(der, pos, length)) return false;
  // The version is read only to move the cursor to the modulus.
  return ReadInteger(der, pos, version) && ReadInteger(der, pos, key.modulus) &&
         ReadInteger(der, pos, key.publicExponent) && ReadInteger(der, pos, key.privateExponent);
}

bool DecryptToken(const TestKey& key, const std::string& token, std::string& text) {
  std::vector<uint8_t> cipher;
  const size_t k = key.modulus.size();
  if (!DecodeBase64(token, cipher) || cipher.empty() || cipher.size() % k != 0) return false;
  std::string plain;
  std::vector<uint8_t> block;
  for (size_t offset = 0; offset < cipher.size(); offset += k) {
    if (!RsaRaw::ModExp(std::span<const uint8_t>(cipher.data() + offset, k), key.privateExponent, key.modulus,
                        block)) {
      return false;
    }
    plain.append(block.begin(), block.end());
  }
  while (!plain.empty() && plain.back() == '\0') plain.pop_back();
  // Set only after every block succeeded, so a failure leaves the caller's text unchanged.
  text = plain;
  return true;
}

}  // namespace LoggerTestSupport
