/*
 * Raises a number to a power modulo an odd modulus with Montgomery multiplication, which needs no
 * division by the modulus. ModExp turns the bytes into limbs, derives the constants of the modulus
 * once, brings the base into Montgomery form, squares and multiplies along the exponent bits and
 * converts back. Within one call the numbers share the modulus's limb count, which Compare and
 * SubtractInPlace rely on without checking.
 */
#include "foundation/logging/RsaRaw.h"

#include <cstddef>

namespace RsaRaw {
namespace {

using Limbs = std::vector<uint32_t>;  // little-endian 32-bit limbs

// Big-endian bytes into <count> limbs; false when the value needs more limbs than that.
bool ToLimbs(std::span<const uint8_t> bytes, size_t count, Limbs& out) {
  out.assign(count, 0);
  const size_t size = bytes.size();
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = bytes[size - 1 - i];
    // Zeros are skipped before the range check, so surplus leading zero bytes pass. Bytes 01 02 03
    // 04 05 with two limbs give 0x02030405, then 0x00000001.
    if (byte == 0) continue;
    if (i / 4 >= count) return false;
    out[i / 4] |= static_cast<uint32_t>(byte) << (8 * (i % 4));
  }
  return true;
}

int Compare(const Limbs& a, const Limbs& b) {
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// a -= b; both have the same limb count. Returns the final borrow.
uint32_t SubtractInPlace(Limbs& a, const Limbs& b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const uint64_t diff = static_cast<uint64_t>(a[i]) - b[i] - borrow;
    a[i] = static_cast<uint32_t>(diff);
    // A negative difference wraps in 64 bits and sets bit 32: 0 - 1 stores 0xFFFFFFFF and borrows
    // 1.
    borrow = (diff >> 32) & 1;
  }
  return static_cast<uint32_t>(borrow);
}

// Montgomery arithmetic modulo an odd n with R = 2^(32 * limb count).
class Montgomery {
 public:
  explicit Montgomery(const Limbs& n) : n_(n), size_(n.size()) {
    // -n^-1 mod 2^32 by Newton's iteration; each step doubles the correct low bits.
    uint32_t inverse = n_[0];
    // An odd number is its own inverse modulo 8, so the start value has 3 correct bits; the steps
    // give 6, 12, 24, 48 and so cover all 32.
    for (int i = 0; i < 5; ++i) inverse *= 2 - n_[0] * inverse;
    n0Inverse_ = 0u - inverse;
    // R^2 mod n by doubling 1 modulo n, 2 * 32 * size times.
    rSquared_.assign(size_, 0);
    rSquared_[0] = 1;
    if (size_ == 1 && n_[0] == 1) rSquared_[0] = 0;
    for (size_t step = 0; step < 64 * size_; ++step) {
      uint32_t carry = 0;
      for (size_t i = 0; i < size_; ++i) {
        const uint32_t next = rSquared_[i] >> 31;
        rSquared_[i] = (rSquared_[i] << 1) | carry;
        carry = next;
      }
      // The value was below n, so its double is below 2n and one subtraction is enough. A carry
      // out of the top limb is cancelled by the final borrow, which is therefore ignored.
      if (carry || Compare(rSquared_, n_) >= 0) SubtractInPlace(rSquared_, n_);
    }
  }

  // a * b * R^-1 mod n for a, b < n (coarsely integrated operand scanning).
  Limbs Multiply(const Limbs& a, const Limbs& b) const {
    Limbs t(size_ + 2, 0);
    for (size_t i = 0; i < size_; ++i) {
      uint64_t carry = 0;
      for (size_t j = 0; j < size_; ++j) {
        const uint64_t cur = static_cast<uint64_t>(a[j]) * b[i] + t[j] + carry;
        t[j] = static_cast<uint32_t>(cur);
        carry = cur >> 32;
      }
      uint64_t cur = static_cast<uint64_t>(t[size_]) + carry;
      t[size_] = static_cast<uint32_t>(cur);
      t[size_ + 1] = static_cast<uint32_t>(cur >> 32);

      // m makes the lowest limb of t + m * n zero, so the loop below can drop it and store each
      // limb one place lower. With n_[0] = 3, n0Inverse_ is 0x55555555; t[0] = 2 gives m =
      // 0xAAAAAAAA, and m * 3 + 2 = 0x200000000 leaves carry 2.
      const uint32_t m = t[0] * n0Inverse_;
      cur = static_cast<uint64_t>(m) * n_[0] + t[0];
      carry = cur >> 32;
      for (size_t j = 1; j < size_; ++j) {
        cur = static_cast<uint64_t>(m) * n_[j] + t[j] + carry;
        t[j - 1] = static_cast<uint32_t>(cur);
        carry = cur >> 32;
      }
      cur = static_cast<uint64_t>(t[size_]) + carry;
      t[size_ - 1] = static_cast<uint32_t>(cur);
      t[size_] = t[size_ + 1] + static_cast<uint32_t>(cur >> 32);
      t[size_ + 1] = 0;
    }
    const bool overflow = t[size_] != 0;
    t.resize(size_);
    if (overflow || Compare(t, n_) >= 0) SubtractInPlace(t, n_);
    return t;
  }

  Limbs ToMontgomery(const Limbs& a) const { return Multiply(a, rSquared_); }
  Limbs FromMontgomery(const Limbs& a) const {
    Limbs one(size_, 0);
    one[0] = 1;
    return Multiply(a, one);
  }

 private:
  Limbs n_;
  size_t size_;
  uint32_t n0Inverse_ = 0;
  Limbs rSquared_;
};

}  // namespace

bool ModExp(std::span<const uint8_t> base, std::span<const uint8_t> exponent,
            std::span<const uint8_t> modulus, std::vector<uint8_t>& out) {
  // An even modulus has no inverse modulo 2^32, which the Montgomery constructor needs.
  if (modulus.empty() || (modulus.back() & 1) == 0) return false;
  const size_t limbCount = (modulus.size() + 3) / 4;
  Limbs n, b;
  ToLimbs(modulus, limbCount, n);
  if (!ToLimbs(base, limbCount, b) || Compare(b, n) >= 0) return false;

  const Montgomery mont(n);
  const Limbs x = mont.ToMontgomery(b);
  Limbs one(limbCount, 0);
  one[0] = 1;
  // Starting from 1 in Montgomery form makes an empty or zero exponent yield 1 modulo n.
  Limbs acc = mont.ToMontgomery(one);
  for (const uint8_t byte : exponent) {
    for (int bit = 7; bit >= 0; --bit) {
      // Bits run from the highest down: for exponent 5 (101) acc becomes x, then x^2, then x^4 *
      // x.
      acc = mont.Multiply(acc, acc);
      if ((byte >> bit) & 1) acc = mont.Multiply(acc, x);
    }
  }
  const Limbs result = mont.FromMontgomery(acc);

  std::vector<uint8_t> bytes(modulus.size(), 0);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[bytes.size() - 1 - i] = static_cast<uint8_t>(result[i / 4] >> (8 * (i % 4)));
  }
  // Assigned last, after the inputs have been read, so they may view the old contents of out.
  out = std::move(bytes);
  return true;
}

}  // namespace RsaRaw
