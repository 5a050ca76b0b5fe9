#include "foundation/text/Md5.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "foundation/base/ScopedHandle.h"

namespace {

constexpr size_t kStreamReadBytes = 1024;
constexpr DWORD kFileReadBytes = 1u << 20;

inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Byte by byte so that it holds on any byte order; the compiler makes it one load on x64.
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// RFC 1321's round functions, rewritten for speed: F = (x & y) | (~x & z) with one operation
// less; in G = (x & z) | (y & ~z) the two parts share no bit, so | is +, and y & ~z can be
// computed before x (the previous step's result) is known.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (y & ~z) + (x & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The message word and the constant are added first: they do not wait for b (the previous
// step's result), so only the round function, the rotation and two additions stay on the
// chain of dependent steps.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += (x) + (t);                        \
  a += f(b, c, d);                       \
  a = Rotl(a, s) + (b)

}  // namespace

CMd5::CMd5() { Reset(); }

void CMd5::Reset() {
  state_.words[0] = 0x67452301;
  state_.words[1] = 0xefcdab89;
  state_.words[2] = 0x98badcfe;
  state_.words[3] = 0x10325476;
  state_.bitCount[0] = 0;
  state_.bitCount[1] = 0;
  std::memset(state_.block, 0, sizeof(state_.block));
  digest_.fill(0);
  finished_ = false;
}

void CMd5::Transform(uint32_t words[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
  uint32_t a = words[0], b = words[1], c = words[2], d = words[3];

  MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
  MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
  MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17);
  MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
  MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
  MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
  MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
  MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
  MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
  MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
  MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
  MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
  MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
  MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
  MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
  MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

  MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562, 5);
  MD5_STEP(G, d, a, b, c, x[6], 0xc040b340, 9);
  MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51, 14);
  MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
  MD5_STEP(G, a, b, c, d, x[5], 0xd62f105d, 5);
  MD5_STEP(G, d, a, b, c, x[10], 0x02441453, 9);
  MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14);
  MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
  MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5);
  MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6, 9);
  MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14);
  MD5_STEP(G, b, c, d, a, x[8], 0x455a14ed, 20);
  MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5);
  MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9);
  MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9, 14);
  MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

  MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
  MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
  MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
  MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
  MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
  MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
  MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
  MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
  MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
  MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
  MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
  MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
  MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
  MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
  MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
  MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);

  MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
  MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
  MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
  MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
  MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
  MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
  MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
  MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
  MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
  MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
  MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
  MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
  MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
  MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
  MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
  MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);

  words[0] += a;
  words[1] += b;
  words[2] += c;
  words[3] += d;
}

void CMd5::Feed(State& state, const uint8_t* data, size_t length) {
  const size_t used = (state.bitCount[0] >> 3) & 63;
  const uint64_t bits = (static_cast<uint64_t>(state.bitCount[1]) << 32 | state.bitCount[0]) +
                        (static_cast<uint64_t>(length) << 3);
  state.bitCount[0] = static_cast<uint32_t>(bits);
  state.bitCount[1] = static_cast<uint32_t>(bits >> 32);

  if (used != 0) {
    const size_t room = 64 - used;
    if (length < room) {
      std::memcpy(state.block + used, data, length);
      return;
    }
    std::memcpy(state.block + used, data, room);
    Transform(state.words, state.block);
    data += room;
    length -= room;
  }
  // Whole blocks straight from the caller's buffer: no copy on the hot path.
  for (; length >= 64; data += 64, length -= 64) Transform(state.words, data);
  if (length != 0) std::memcpy(state.block, data, length);
}

void CMd5::Update(const void* data, size_t length) {
  if (length == 0) return;
  Feed(state_, static_cast<const uint8_t*>(data), length);
  finished_ = false;
}

void CMd5::UpdateStream(std::istream& in) {
  char buffer[kStreamReadBytes];
  for (;;) {
    in.read(buffer, sizeof(buffer));
    const std::streamsize got = in.gcount();
    if (got > 0) Update(buffer, static_cast<size_t>(got));
    if (!in) break;
  }
}

CMd5::Digest16 CMd5::Digest() {
  if (finished_) return digest_;
  // Pad and count a copy: the running state (chaining words, bit count and the bytes of the
  // unfinished block) stays as it was, so feeding may go on.
  State closing = state_;
  uint8_t length[8];
  StoreLe32(length, closing.bitCount[0]);
  StoreLe32(length + 4, closing.bitCount[1]);
  static const uint8_t kPadding[64] = {0x80};
  const size_t used = (closing.bitCount[0] >> 3) & 63;
  Feed(closing, kPadding, used < 56 ? 56 - used : 120 - used);
  Feed(closing, length, sizeof(length));
  for (int i = 0; i < 4; ++i) StoreLe32(digest_.data() + 4 * i, closing.words[i]);
  finished_ = true;
  return digest_;
}

std::string CMd5::ToString() {
  static const char kHex[] = "0123456789abcdef";
  const Digest16 digest = Digest();
  std::string text;
  text.reserve(32);
  for (uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

namespace Utils {

std::string GetFileMd5(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return {};
  return GetFileMd5(static_cast<void*>(file.get()));
}

std::string GetFileMd5(void* fileHandle) {
  const HANDLE file = static_cast<HANDLE>(fileHandle);
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return {};
  std::vector<uint8_t> buffer(kFileReadBytes);
  CMd5 md5;
  for (;;) {
    DWORD got = 0;
    // A digest of half a file would pass for the digest of a different file.
    if (!ReadFile(file, buffer.data(), kFileReadBytes, &got, nullptr)) return {};
    if (got == 0) break;
    md5.Update(buffer.data(), got);
  }
  return md5.ToString();
}

}  // namespace Utils
