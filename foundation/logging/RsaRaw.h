// Raw RSA block operation (no padding): base^exponent mod modulus on big-endian byte strings.
// Our own because some CNG providers answer unpadded RSA with STATUS_NOT_IMPLEMENTED. Stateless;
// any thread. Not constant-time: it serves public-key operations only.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace RsaRaw {

// Writes base^exponent mod modulus to <out> as exactly modulus.size() big-endian bytes.
// Returns false, leaving <out> unchanged, when the modulus is empty or even (an RSA modulus is
// odd) or when base is not smaller than the modulus. Leading zero bytes are allowed anywhere.
bool ModExp(std::span<const uint8_t> base, std::span<const uint8_t> exponent,
            std::span<const uint8_t> modulus, std::vector<uint8_t>& out);

}  // namespace RsaRaw
