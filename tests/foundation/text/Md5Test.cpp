// MD5: the RFC 1321 test suite, the digest that does not consume the running state, and
// file digests checked against the Windows CNG implementation.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/text/Md5.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

using utils_test::TempFolder;

// Checks a running MD5 object and the digest of whole files. Short messages are compared with
// fixed digests; longer data comes from a repeatable generator and is compared with what Windows
// CNG computes for the same bytes. Data goes in through Update or UpdateStream, whole or in
// pieces, and ToString gives the digest so far as hex text without ending the run, so more data
// may follow.
std::string Md5Of(const std::string& bytes) {
  CMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.ToString();
}

// An independent digest to compare with: Windows CNG.
std::string CngMd5Of(const std::string& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[16] = {};
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0), 0);
  // With no buffer given for the hash object, CNG allocates it itself and releases it in
  // BCryptDestroyHash.
  EXPECT_EQ(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0), 0);
  // CNG only reads the input but declares the pointer non-const, hence the cast.
  EXPECT_EQ(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                           static_cast<ULONG>(bytes.size()), 0),
            0);
  EXPECT_EQ(BCryptFinishHash(hash, digest, sizeof(digest), 0), 0);
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  // The upper four bits come first: the byte 0x90 becomes "90".
  for (unsigned char b : digest) text += {kHex[b >> 4], kHex[b & 15]};
  return text;
}

// Bytes that are not periodic within a block, so misplaced bytes change the digest.
std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  // The start value is fixed, so a given size always gives the same bytes. It must not be 0, since
  // the shifts and XORs below would then give nothing but zeros.
  uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

TEST(Md5, MatchesTheRfc1321TestSuite) {
  struct Case {
    std::string message, digest;
  } const cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Of(c.message), c.digest) << '"' << c.message << '"';
}

TEST(Md5, DigestBytesAreTheHexDigitsInOrder) {
  CMd5 md5;
  md5.Update("abc", 3);
  const CMd5::Digest16 digest = md5.Digest();
  // These are the bytes behind the text "90015098..." for "abc", so byte 0 of the digest is the
  // first pair of hex digits.
  const unsigned char expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                      0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(digest[i], expected[i]) << i;
}

TEST(Md5, DigestDoesNotConsumeTheRunningState) {
  CMd5 md5;
  md5.Update("a", 1);
  EXPECT_EQ(md5.ToString(), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(md5.ToString(), "0cc175b9c0f1b6a831c399e269772661");  // twice in a row: the same
  // "a" followed by "bc" must equal "abc" in one go. If one of the two digests above had left its
  // padding in the state, this one would differ.
  md5.Update("bc", 2);
  EXPECT_EQ(md5.ToString(), "900150983cd24fb0d6963f7d28e17f72");

  md5.Reset();
  EXPECT_EQ(md5.ToString(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, DigestMidwayAtEveryBlockPositionKeepsTheWholeDigestRight) {
  // Splits where the padding fits the block, fills it exactly, or needs a second block: the
  // last ones show that the unfinished block's bytes survive the midway digest.
  const std::string data = Pattern(300);
  // The padding takes at least 9 bytes, one marker and eight for the length. 55 + 9 = 64 just
  // fills a block, while 56 + 9 = 65 needs a second one; 119 and 120 are the same pair one block
  // later.
  const size_t splits[] = {0, 1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 250};
  for (size_t split : splits) {
    CMd5 md5;
    md5.Update(data.data(), split);
    EXPECT_EQ(md5.ToString(), CngMd5Of(data.substr(0, split))) << "after " << split;
    md5.Update(data.data() + split, data.size() - split);
    EXPECT_EQ(md5.ToString(), CngMd5Of(data)) << "split at " << split;
  }
}

TEST(Md5, IrregularPiecesGiveTheOneShotDigest) {
  const std::string data = Pattern(100000);
  const size_t pieces[] = {1, 3, 63, 64, 65, 1000, 4096, 65537};
  const std::string expected = CngMd5Of(data);
  for (size_t piece : pieces) {
    CMd5 md5;
    // The last piece is cut to what remains: with pieces of 65537, the second one has 100000 -
    // 65537 = 34463 bytes.
    for (size_t at = 0; at < data.size(); at += piece)
      md5.Update(data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(md5.ToString(), expected) << "pieces of " << piece;
  }
  EXPECT_EQ(Md5Of(data), expected);
}

TEST(Md5, UpdateStreamReadsToTheEnd) {
  const size_t sizes[] = {0, 1, 1023, 1024, 1025, 5000};
  for (size_t size : sizes) {
    const std::string data = Pattern(size);
    std::istringstream in(data);
    CMd5 md5;
    md5.UpdateStream(in);
    EXPECT_EQ(md5.ToString(), CngMd5Of(data)) << size;
  }
  std::istringstream broken("ignored");
  // The stream has already failed before the first read, so none of its characters may count and
  // the digest is that of no data.
  broken.setstate(std::ios::failbit);
  CMd5 md5;
  md5.UpdateStream(broken);
  EXPECT_EQ(md5.ToString(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(FileMd5, DigestsFilesAndIsEmptyWhenTheFileCannotBeRead) {
  TempFolder temp;
  // The extra 17 bytes make the last read a short one.
  const std::string big = Pattern((3u << 20) + 17);  // spans several reads
  struct Case {
    std::wstring name;
    const std::string* content;  // null: no file
    // An empty text means that the file could not be read. An empty file is different: it has the
    // digest of no bytes.
    std::string expected;
  } cases[] = {
      {L"empty.bin", nullptr, "d41d8cd98f00b204e9800998ecf8427e"},
      {L"Ünïcödé 日本\\abc.zip", nullptr, "900150983cd24fb0d6963f7d28e17f72"},
      {L"big.zip", &big, CngMd5Of(big)},
      {L"missing.zip", nullptr, ""},
  };
  const std::string empty, abc = "abc";
  // The two strings are declared after the table, so their addresses are filled in here. Left
  // null, these cases would write no file and then wait for a digest.
  cases[0].content = &empty;
  cases[1].content = &abc;
  CreateDirectoryW((temp / L"Ünïcödé 日本").c_str(), nullptr);
  for (const auto& c : cases) {
    if (c.content) utils_test::WriteBytes(temp / c.name, *c.content);
    EXPECT_EQ(Utils::GetFileMd5(temp / c.name), c.expected) << c.name;
  }
  EXPECT_EQ(Utils::GetFileMd5(temp.path()), "");  // a folder is no file
}

}  // namespace
