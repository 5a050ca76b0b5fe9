// Test helpers for the logger suites: the test key pair (the private half that only tests hold),
// raw decryption of logged tokens, and files next to the test program. Any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace LoggerTestSupport {

struct TestKey {
  std::vector<uint8_t> modulus;  // big-endian, no leading zero byte
  std::vector<uint8_t> publicExponent;
  std::vector<uint8_t> privateExponent;
};

// Folder of the running test program, with a trailing backslash.
std::wstring ProgramFolder();
// Whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);
// The test private key that the build converted to DER next to the test program.
bool LoadTestKey(TestKey& key);
// Base64 token -> raw blocks -> c^d mod n -> the text with its zero padding removed. False when
// the token is not whole blocks of standard Base64.
bool DecryptToken(const TestKey& key, const std::string& token, std::string& text);

}  // namespace LoggerTestSupport
