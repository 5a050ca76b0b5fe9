#include "telemetry/upload/CryptoPrimitives.h"

#include "foundation/base/BcryptHandles.h"

#include <cstring>

namespace telemetry {

namespace {

constexpr uint64_t kRoundConstants[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

constexpr Sha512State kInitialState = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                       0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                       0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

constexpr uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

uint64_t LoadBigEndian64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

void StoreBigEndian64(uint64_t value, uint8_t* bytes) {
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

}  // namespace

Sha512State sha512_block(const Sha512State& state, const uint8_t block[128]) {
  uint64_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian64(block + 8 * t);
  for (int t = 16; t < 80; ++t) {
    const uint64_t s0 = Rotr(w[t - 15], 1) ^ Rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
    const uint64_t s1 = Rotr(w[t - 2], 19) ^ Rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 80; ++t) {
    const uint64_t t1 = h + (Rotr(e, 14) ^ Rotr(e, 18) ^ Rotr(e, 41)) + ((e & f) ^ (~e & g)) + kRoundConstants[t] + w[t];
    const uint64_t t2 = (Rotr(a, 28) ^ Rotr(a, 34) ^ Rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  return {state[0] + a, state[1] + b, state[2] + c, state[3] + d,
          state[4] + e, state[5] + f, state[6] + g, state[7] + h};
}

Sha512Digest sha512(const uint8_t* data, size_t size) {
  Sha512State state = kInitialState;
  size_t offset = 0;
  for (; size - offset >= 128; offset += 128) state = sha512_block(state, data + offset);

  uint8_t block[128] = {};
  const size_t rest = size - offset;
  if (rest > 0) std::memcpy(block, data + offset, rest);
  block[rest] = 0x80;
  if (rest >= 112) {  // no room for the 16-byte length: it goes into a block of its own
    state = sha512_block(state, block);
    std::memset(block, 0, sizeof(block));
  }
  // The bit length as a 128-bit big-endian number; inputs stay far below 2^61 bytes.
  StoreBigEndian64(static_cast<uint64_t>(size) >> 61, block + 112);
  StoreBigEndian64(static_cast<uint64_t>(size) << 3, block + 120);
  state = sha512_block(state, block);

  Sha512Digest digest;
  for (int i = 0; i < 8; ++i) StoreBigEndian64(state[i], digest.data() + 8 * i);
  return digest;
}

std::optional<Bytes> aes128_cbc_encrypt(const uint8_t key[16], const uint8_t iv[16], const Bytes& plaintext) {
  UniqueAlgProvider algorithm;
  if (BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_AES_ALGORITHM, nullptr, 0) != 0) return std::nullopt;
  const wchar_t* mode = BCRYPT_CHAIN_MODE_CBC;
  UniqueBcryptKey keyHandle;
  if (BCryptSetProperty(algorithm.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                        static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0) != 0 ||
      BCryptGenerateSymmetricKey(algorithm.get(), keyHandle.put(), nullptr, 0, const_cast<PUCHAR>(key), 16, 0) != 0)
    return std::nullopt;
  uint8_t chain[16];
  std::memcpy(chain, iv, sizeof(chain));  // the call updates the vector it is given
  Bytes out(plaintext.size() / 16 * 16 + 16);
  ULONG written = 0;
  if (BCryptEncrypt(keyHandle.get(), const_cast<PUCHAR>(plaintext.data()), static_cast<ULONG>(plaintext.size()),
                    nullptr, chain, sizeof(chain), out.data(), static_cast<ULONG>(out.size()), &written,
                    BCRYPT_BLOCK_PADDING) != 0 ||
      written != out.size())
    return std::nullopt;
  return out;
}

}  // namespace telemetry
