// Version texts: packing, ordering, and the version resource of a built program.
#include <gtest/gtest.h>
#include <windows.h>

#include "foundation/system/VersionUtils.h"
#include "tests/support/ChildProcess.h"

namespace {

// Checks how version texts are packed into numbers, how two of them are ordered, and what is read
// from a program's version resource. The first two tests walk tables of literal cases, and a
// comparison result is cut down to its sign first, so that only the order is fixed and not the
// size of the returned number. The resource tests work on files in the folder of built programs.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(CompareVersion, OrdersVersionTexts) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    int expected;  // sign
  } cases[] = {
      {L"2.37.19", L"6.1.0", -1},
      {L"6.1.0", L"2.37.19", 1},
      {L"6.1", L"6.1.0.0", 0},
      {L"6.1.0", L"6.1.0", 0},
      {L"10.0", L"9.99.99.99", 1},
      {L"1.2.3.4", L"1.2.3.5", -1},
      {L"1.2.4", L"1.2.3.9", 1},
      {L"65536.1", L"0.1", 0},         // parts wrap into 16 bits
      {L"1.65537", L"1.1", 0},
      {L"65535", L"65534.9", 1},      // compared unsigned
      {L"1.2.3.4.5", L"1.2.3.4.9", 0},  // a fifth part is ignored
      {L"1.2.3.4", L"1.2.3.4.9", 0},
      {L"", L"0.0.0.0", 0},
      {L"app", L"0", 0},                // no number at all counts as 0
      {L"6.1.", L"6.1", 0},
      {L"3.x", L"3.0", 0},
      {L"0.0.0.1", L"0", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(Utils::CompareVersion(c.a, c.b)), c.expected)
        << std::wstring(c.a).c_str() << " vs " << std::wstring(c.b).c_str();
  }
}

TEST(ParseVersion, PacksFourSixteenBitParts) {
  // Each part takes 16 bits, the first and third in the upper half of their word. "2.37.19" gives
  // high = 2 * 65536 + 37 and low = 19 * 65536, because the missing fourth part counts as 0.
  const struct {
    const wchar_t* text;
    uint32_t high;
    uint32_t low;
  } cases[] = {
      {L"6.1", 6u << 16 | 1, 0},
      {L"2.37.19", 2u << 16 | 37, 19u << 16},
      {L"1.2.3.4", 1u << 16 | 2, 3u << 16 | 4},
      {L"7", 7u << 16, 0},
      {L"65536.65535", 0xFFFF, 0},
  };
  for (const auto& c : cases) {
    // Both start as junk, so parts that the text lacks must be written as 0: "6.1" has to turn low
    // from 0xBEEF into 0.
    uint32_t high = 0xDEAD, low = 0xBEEF;
    EXPECT_TRUE(Utils::ParseVersion(c.text, &high, &low));
    EXPECT_EQ(high, c.high) << std::wstring(c.text).c_str();
    EXPECT_EQ(low, c.low) << std::wstring(c.text).c_str();
  }
  uint32_t high = 0, low = 0;
  // A null text is a failure, not version 0.
  EXPECT_FALSE(Utils::ParseVersion(nullptr, &high, &low));
}

TEST(ReadFileVersionInfo, ReadsTheLaunchersVersionBlock) {
  Utils::FileVersionInfo info;
  ASSERT_TRUE(Utils::ReadFileVersionInfo(testing_support::BinDir() + L"OrvikLauncher.exe", &info));
  EXPECT_EQ(info.FileVersion, L"6.1.0");
  EXPECT_EQ(info.ProductVersion, L"6.1.0");
  EXPECT_EQ(info.ProductName, L"KestroDesk");
  EXPECT_EQ(info.FileDescription, L"KestroDesk Launcher");
  EXPECT_EQ(info.OriginalFilename, L"OrvikLauncher.exe");
  EXPECT_EQ(info.CompanyName, L"Kestro Software Ltd.");
  EXPECT_TRUE(info.Comments.empty());
  EXPECT_TRUE(info.SpecialBuild.empty());
  EXPECT_EQ(Utils::CompareVersion(info.ProductVersion, L"6.1.0"), 0);
}

TEST(ReadFileVersionInfo, FailsWithEmptyItemsWithoutVersionBlock) {
  for (const std::wstring& path : {testing_support::ChildPath(),  // built without a version block
                                   testing_support::BinDir() + L"no-such-file.exe"}) {
    Utils::FileVersionInfo info;
    // Old values in the caller's struct must not survive a failed read, or they would pass for the
    // file's own.
    info.FileVersion = info.ProductName = info.Comments = L"stale";
    EXPECT_FALSE(Utils::ReadFileVersionInfo(path, &info));
    EXPECT_TRUE(info.FileVersion.empty() && info.ProductName.empty() && info.Comments.empty());
  }
}

}  // namespace
