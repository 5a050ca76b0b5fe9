// The two primitives of the request envelope: the SHA-512 digest and AES-128 in CBC mode with
// PKCS#7 padding, bit-identical to their published standards. Encryption only: the client never
// decrypts. Stateless; any thread.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace telemetry {

using Bytes = std::vector<uint8_t>;
using Sha512State = std::array<uint64_t, 8>;
using Sha512Digest = std::array<uint8_t, 64>;

Sha512Digest sha512(const uint8_t* data, size_t size);
inline Sha512Digest sha512(const Bytes& data) { return sha512(data.data(), data.size()); }

// The compression function that sha512 applies to each 128-byte block.
Sha512State sha512_block(const Sha512State& state, const uint8_t block[128]);

// (length rounded down to a multiple of 16) + 16 bytes; none when the system's AES refuses.
std::optional<Bytes> aes128_cbc_encrypt(const uint8_t key[16], const uint8_t iv[16], const Bytes& plaintext);

}  // namespace telemetry
