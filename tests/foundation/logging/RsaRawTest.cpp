// Raw RSA block step: small known values, the test key against OpenSSL's unpadded RSA, and the
// inputs it must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/logging/RsaRaw.h"
#include "tests/support/LoggerTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using LoggerTestSupport::TestKey;

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(RsaRawModExp, ComputesKnownValues) {
  const struct {
    const char* base;
    const char* exponent;
    const char* modulus;
    const char* expected;  // always as many bytes as the modulus
  } cases[] = {
      {"04", "0d", "01f1", "01bd"},                           // 4^13 mod 497 = 445
      {"", "05", "07", "00"},                                 // zero base
      {"05", "", "07", "01"},                                 // empty exponent
      {"00", "00", "01", "00"},                               // modulus one
      {"05", "02", "000007", "000004"},                       // modulus with leading zero bytes
      {"0123456789abcdef", "010001", "fedcba98765432110000000001", "b8ec232040331330673752f84c"},
      {"fedcba98765432110000000000", "fedcba9876543211", "fedcba98765432110000000001",
       "fedcba98765432110000000000"},                         // (-1)^odd
      {"fedcba98765432110000000000", "10", "fedcba98765432110000000001",
       "00000000000000000000000001"},                         // (-1)^even
  };
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(RsaRaw::ModExp(FromHex(c.base), FromHex(c.exponent), FromHex(c.modulus), out)) << c.base;
    EXPECT_EQ(out, FromHex(c.expected)) << c.base << "^" << c.exponent << " mod " << c.modulus;
  }
}

TEST(RsaRawModExp, RefusesBlocksNotBelowTheModulusAndBadModuli) {
  const struct {
    const char* base;
    const char* modulus;
  } cases[] = {
      {"01f1", "01f1"},    // equal
      {"01f2", "01f1"},    // greater
      {"0101f1", "01f1"},  // more significant bytes than the modulus
      {"03", "01f0"},      // even modulus
      {"03", ""},          // no modulus
  };
  for (const auto& c : cases) {
    Bytes out = {0xAA};
    EXPECT_FALSE(RsaRaw::ModExp(FromHex(c.base), FromHex("03"), FromHex(c.modulus), out)) << c.base;
    EXPECT_EQ(out, Bytes{0xAA}) << "output left unchanged";
  }
  // A base with leading zero bytes beyond the modulus length is still a small value.
  Bytes out;
  EXPECT_TRUE(RsaRaw::ModExp(FromHex("000004"), FromHex("0d"), FromHex("01f1"), out));
  EXPECT_EQ(out, FromHex("01bd"));
}

// OpenSSL encrypted the fixture block with the test public key and no padding at build time.
TEST(RsaRawModExp, MatchesOpenSslWithTheTestKey) {
  TestKey key;
  ASSERT_TRUE(LoggerTestSupport::LoadTestKey(key));
  ASSERT_EQ(key.modulus.size(), 64u);
  const std::wstring folder = LoggerTestSupport::ProgramFolder() + L"logger_fixtures\\";
  const Bytes block = ToBytes(LoggerTestSupport::ReadFileBytes(folder + L"raw_block.bin"));
  const Bytes openssl = ToBytes(LoggerTestSupport::ReadFileBytes(folder + L"raw_block.openssl"));
  ASSERT_EQ(block.size(), 64u);
  ASSERT_EQ(openssl.size(), 64u);

  Bytes cipher;
  ASSERT_TRUE(RsaRaw::ModExp(block, key.publicExponent, key.modulus, cipher));
  EXPECT_EQ(cipher, openssl);
  Bytes plain;
  ASSERT_TRUE(RsaRaw::ModExp(openssl, key.privateExponent, key.modulus, plain));
  EXPECT_EQ(plain, block);
}

}  // namespace
