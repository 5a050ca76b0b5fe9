// MD5 digests (RFC 1321) for the package check. Taking the digest does not consume the running
// state: more bytes may follow and a new digest covers everything fed so far. A CMd5 object
// belongs to one caller; Utils::GetFileMd5 is stateless and may run on any thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

class CMd5 {
 public:
  using Digest16 = std::array<uint8_t, 16>;

  CMd5();
  void Reset();
  void Update(const void* data, size_t length);
  // Feeds the stream in reads of 1024 bytes until its end or an error.
  void UpdateStream(std::istream& in);
  // The digest of all bytes fed so far.
  Digest16 Digest();
  // 32 lowercase hexadecimal digits, two per digest byte in order.
  std::string ToString();

 private:
  struct State {
    uint32_t words[4];
    uint32_t bitCount[2];  // low word first
    uint8_t block[64];     // bytes of the unfinished block
  };
  static void Transform(uint32_t words[4], const uint8_t block[64]);
  static void Feed(State& state, const uint8_t* data, size_t length);

  State state_;
  Digest16 digest_;
  bool finished_;  // digest_ is up to date with state_
};

namespace Utils {
// The file's MD5 as 32 lowercase hexadecimal digits (UTF-8); empty when the file cannot be
// opened or read to its end.
std::string GetFileMd5(const std::wstring& path);
// The same for the file behind an open handle (read access), read from its start: the digest
// then belongs to the file the caller holds.
std::string GetFileMd5(void* fileHandle);
}  // namespace Utils
