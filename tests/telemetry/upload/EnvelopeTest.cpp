// The envelope's primitives against published vectors and the system's SHA-512, and envelopes
// opened as the event-log service opens them: key derivation from the random part, AES-128-CBC
// decryption, the padding, the SHA-512 prefix and the gzip member.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <zlib.h>

#include <ctime>
#include <optional>
#include <string>

#include "foundation/base/BcryptHandles.h"
#include "telemetry/upload/RequestEnvelope.h"

namespace {

using telemetry::Bytes;

// Writes the high half of each byte first and in lower case, so the result can be compared with
// the hex literals below as text.
std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

// Two digits make one byte: "2b7e" gives 0x2b and 0x7e.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A second, independent implementation to compare with. The null secret of length 0 asks for a
// plain hash and not a keyed one; the const_cast is needed because the API takes a non-const input
// pointer.
Bytes SystemSha512(const Bytes& data) {
  UniqueAlgProvider algorithm;
  EXPECT_EQ(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA512_ALGORITHM, nullptr, 0), 0);
  Bytes digest(64);
  EXPECT_EQ(BCryptHash(algorithm.get(), nullptr, 0, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()),
                       digest.data(), 64),
            0);
  return digest;
}

TEST(Sha512, MatchesThePublishedValuesAndTheSystemAcrossPaddingBoundaries) {
  // A null pointer with length 0 is a valid empty input and must give the digest of the empty
  // message.
  const auto empty = telemetry::sha512(nullptr, 0);
  EXPECT_EQ(Hex(empty.data(), 64),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  const Bytes abc = {'a', 'b', 'c'};
  const auto abcDigest = telemetry::sha512(abc);
  EXPECT_EQ(Hex(abcDigest.data(), 64),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  // SHA-512 works on blocks of 128 bytes and ends the message with one marker byte and a 16-byte
  // length. 111 bytes are the most that fit one block, 111 + 1 + 16 = 128, and 112 already need a
  // second. 239 and 240 are the same border one block later.
  for (size_t size : {1u, 111u, 112u, 127u, 128u, 129u, 239u, 240u, 1000u}) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    const auto digest = telemetry::sha512(data);
    EXPECT_EQ(Bytes(digest.begin(), digest.end()), SystemSha512(data)) << size << " bytes";
  }
}

// Decrypts as the service does; none when the padding is broken.
std::optional<Bytes> Decrypt(const uint8_t key[16], const uint8_t iv[16], const Bytes& cipher) {
  UniqueAlgProvider algorithm;
  UniqueBcryptKey handle;
  const wchar_t* mode = BCRYPT_CHAIN_MODE_CBC;
  if (BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_AES_ALGORITHM, nullptr, 0) != 0 ||
      BCryptSetProperty(algorithm.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                        static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0) != 0 ||
      BCryptGenerateSymmetricKey(algorithm.get(), handle.put(), nullptr, 0, const_cast<PUCHAR>(key), 16, 0) != 0)
    return std::nullopt;
  // BCryptDecrypt changes the buffer that holds the initialization vector, so it works on a copy
  // and the caller's bytes stay as they are.
  uint8_t chain[16];
  memcpy(chain, iv, 16);
  Bytes plain(cipher.size());
  ULONG written = 0;
  if (BCryptDecrypt(handle.get(), const_cast<PUCHAR>(cipher.data()), static_cast<ULONG>(cipher.size()), nullptr, chain,
                    16, plain.data(), static_cast<ULONG>(plain.size()), &written, BCRYPT_BLOCK_PADDING) != 0)
    return std::nullopt;
  // The padding is removed during decryption, so the plain text is shorter than the buffer, which
  // was sized for the whole cipher text.
  plain.resize(written);
  return plain;
}

TEST(Aes128Cbc, MatchesTheStandardVectorAndPadsEveryLength) {
  // The first block of the CBC-AES128 example of NIST SP 800-38A.
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  // The input is one whole block of 16 bytes. The published example has no padding, so only the
  // first output block is compared with it.
  const auto one = telemetry::aes128_cbc_encrypt(key.data(), iv.data(), FromHex("6bc1bee22e409f96e93d7e117393172a"));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 32u);  // the block, then a whole block of padding
  EXPECT_EQ(Hex(one->data(), 16), "7649abac8119b246cee98e9b12e9197d");

  for (size_t size : {0u, 1u, 15u, 16u, 17u, 100u}) {
    Bytes plain(size, 0x5a);
    const auto cipher = telemetry::aes128_cbc_encrypt(key.data(), iv.data(), plain);
    ASSERT_TRUE(cipher) << size;
    // Padding adds 1 to 16 bytes, so the result is the next multiple of 16 above the input: 0
    // gives 16, 15 gives 16, 16 gives 32 and 17 gives 32.
    EXPECT_EQ(cipher->size(), size / 16 * 16 + 16) << size;
    EXPECT_EQ(Decrypt(key.data(), iv.data(), *cipher), plain) << size;
  }
}

std::string Gunzip(const Bytes& member) {
  z_stream stream = {};
  // 15 is the largest window, and adding 16 makes zlib accept the gzip format alone, not a bare
  // zlib stream.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  // The output has room for 1 MiB and is filled in a single call. If the data does not end within
  // it, the placeholder text is returned and the comparison in the test fails.
  std::string out(1 << 20, '\0');
  stream.next_in = const_cast<Bytef*>(member.data());
  stream.avail_in = static_cast<uInt>(member.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : std::string("<not one gzip member>");
}

// The parts of an opened envelope that the tests compare; they stay empty from the point where
// opening stopped.
struct Opened {
  Bytes random;
  Bytes payload;  // what was enveloped: the gzip member
  size_t cipherSize = 0;
};

// Opens an envelope with the shared key string; fails the test when any check does not hold.
Opened Open(const Bytes& envelope) {
  Opened opened;
  // The smallest envelope is 6 bytes of format tag, 32 random bytes and 80 of cipher text: a
  // 64-byte digest and at least one padding block. The return below keeps the slicing that follows
  // inside the buffer.
  EXPECT_GE(envelope.size(), 6u + 32u + 80u);
  if (envelope.size() < 6 + 32 + 80) return opened;
  EXPECT_EQ(Bytes(envelope.begin(), envelope.begin() + 6), Bytes(telemetry::kEnvelopeFormatTag.begin(),
                                                                 telemetry::kEnvelopeFormatTag.end()));
  opened.random.assign(envelope.begin() + 6, envelope.begin() + 38);
  // The key is derived in two steps. The random part is hashed, the shared key string is appended
  // to that digest, and the result is hashed again. Of the 64 bytes this gives, the first 16 are
  // the AES key and the next 16 the initialization vector.
  const auto d = telemetry::sha512(opened.random);
  Bytes seed(d.begin(), d.end());
  const std::string& key = telemetry::envelope_key_string();
  seed.insert(seed.end(), key.begin(), key.end());
  const auto k = telemetry::sha512(seed);
  const Bytes cipher(envelope.begin() + 38, envelope.end());
  opened.cipherSize = cipher.size();
  const std::optional<Bytes> plain = Decrypt(k.data(), k.data() + 16, cipher);
  EXPECT_TRUE(plain) << "padding";
  if (!plain || plain->size() < 64) return opened;
  opened.payload.assign(plain->begin() + 64, plain->end());
  // The digest covers the gzip member as it was enveloped, not the JSON inside it, so it can be
  // checked before decompressing.
  const auto digest = telemetry::sha512(opened.payload);
  EXPECT_EQ(Bytes(plain->begin(), plain->begin() + 64), Bytes(digest.begin(), digest.end())) << "digest prefix";
  return opened;
}

// Tells three states apart: no result when the header is not listed, "<removed>" when it is listed
// without a value, and otherwise its value. If a name is listed twice, the last one counts.
std::optional<std::string> HeaderValue(const telemetry::EncodedBody& encoded, const std::string& name) {
  std::optional<std::string> value;
  for (const auto& header : encoded.headers)
    if (header.name == name) value = header.value ? *header.value : std::string("<removed>");
  return value;
}

TEST(RequestEnvelope, WithoutABodyNothingIsEnvelopedAndAnEmptyObjectIs) {
  // No body and an empty object are different inputs: the first sends no bytes at all, the second
  // goes through compression and envelope as the two characters "{}".
  const auto none = telemetry::encode_body(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->bytes.empty());
  EXPECT_EQ(none->headers, (std::vector<telemetry::BodyHeader>{{"Content-Type", "text/html; charset=utf-8"}}));

  const auto empty = telemetry::encode_body(nlohmann::json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(Gunzip(Open(empty->bytes).payload), "{}");
}

TEST(RequestEnvelope, ABodyIsCompressedThenEnvelopedAndOpensToItsCompactJson) {
  // The members are given out of order on purpose. The JSON library keeps object members sorted by
  // name, so the text expected below starts with "alpha".
  const nlohmann::json body = {{"zeta", 1}, {"alpha", "日本"}, {"list", {1, 2, 3}}};
  // Taken before encoding, as the lower bound for the time stored in the gzip member.
  const time_t before = time(nullptr);
  const auto first = telemetry::encode_body(body);
  const auto second = telemetry::encode_body(body);
  ASSERT_TRUE(first && second);

  EXPECT_EQ(HeaderValue(*first, "Content-Type"), "application/octet-stream;qv-data=a");
  EXPECT_EQ(HeaderValue(*first, "log-encode-type"), "gzip");
  EXPECT_EQ(HeaderValue(*first, "Content-Encoding"), "<removed>");

  const Opened a = Open(first->bytes);
  const Opened b = Open(second->bytes);
  EXPECT_NE(a.random, b.random) << "every request draws new random bytes";
  EXPECT_EQ(Gunzip(a.payload), R"({"alpha":"日本","list":[1,2,3],"zeta":1})");
  // The decompressed texts are compared and not the members, whose stored times differ when the
  // second changes between the two calls.
  EXPECT_EQ(Gunzip(b.payload), Gunzip(a.payload));
  // The envelope's length follows from the payload's: 6 + 32 + 16 x (floor((64 + n) / 16) + 1).
  EXPECT_EQ(first->bytes.size(), 6 + 32 + 16 * ((64 + a.payload.size()) / 16 + 1));

  // The gzip member: no flags, the time of the request, XFL 0, OS 3.
  ASSERT_GE(a.payload.size(), 10u);
  EXPECT_EQ(a.payload[0], 0x1f);
  EXPECT_EQ(a.payload[1], 0x8b);
  EXPECT_EQ(a.payload[3], 0);
  // The time is stored with its low byte first. The top byte is widened to unsigned before its
  // shift, since shifting it by 24 as an int could reach the sign bit.
  const uint32_t mtime = a.payload[4] | (a.payload[5] << 8) | (a.payload[6] << 16) | (uint32_t(a.payload[7]) << 24);
  EXPECT_GE(static_cast<time_t>(mtime), before);
  EXPECT_LE(static_cast<time_t>(mtime), time(nullptr));
  EXPECT_EQ(a.payload[8], 0);
  EXPECT_EQ(a.payload[9], 3);
}

TEST(RequestEnvelope, APayloadOfWholeBlocksGetsAFullPaddingBlock) {
  // Grow a value until the gzip member is a multiple of 16 bytes long; 64 + n is then too.
  for (int length = 1; length < 400; ++length) {
    std::string value;
    // 7919 leaves 15 when divided by 26, so the letters run a, p, e, t and pass through the whole
    // alphabet before they repeat.
    for (int i = 0; i < length; ++i) value += static_cast<char>('a' + (i * 7919 % 26));
    const auto encoded = telemetry::encode_body(nlohmann::json{{"v", value}});
    ASSERT_TRUE(encoded);
    const Opened opened = Open(encoded->bytes);
    if (opened.payload.size() % 16 != 0) continue;
    // With a payload of 48 bytes, 64 + 48 = 112 is already whole blocks, and the cipher text is
    // 128 bytes: without the extra block a reader could not tell padding from data.
    EXPECT_EQ(opened.cipherSize, 64 + opened.payload.size() + 16);
    return;
  }
  // Without this the test would pass without having checked anything if no length gave whole
  // blocks.
  FAIL() << "no body gave a gzip member of whole blocks";
}

TEST(RequestEnvelope, TheKeyStringIsTheBuildSetting) {
  // Open derives its key from the same function as the encoder, so the tests above would pass with
  // any key string. This check ties the string to the value set for the build.
  EXPECT_EQ(telemetry::envelope_key_string(), ORVIK_TELEMETRY_KEY_STRING);
}

}  // namespace
