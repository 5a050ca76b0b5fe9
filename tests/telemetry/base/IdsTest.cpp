// Time stamps, UUID texts and row keys.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <set>
#include <thread>
#include <vector>

#include "telemetry/base/Clock.h"
#include "telemetry/base/Uuid.h"

namespace {

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The layout every id must have: 8-4-4-4-12 upper-case digits, version 0, variant 10.
void expect_uuid_form(const std::string& text) {
  // A fatal assertion in a helper leaves only the helper, and the calling test goes on. It has to
  // come first because the fixed positions read below exist only in a text of full length.
  ASSERT_EQ(text.size(), 36u) << text;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(text[i], '-') << text;
    else EXPECT_TRUE(is_upper_hex(text[i])) << text << " at " << i;
  }
  // Position 14 opens the third group and holds the version digit. Position 19 opens the fourth,
  // where the top bits 10 allow just 8 (1000) to B (1011).
  EXPECT_EQ(text[14], '0') << text;
  EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
}

}  // namespace

// A tick is 100 ns, so 10,000 make a millisecond and 10,000,000 a second. For 19999999 that gives
// 1 second and 9,999,999 ticks left over, which is 999,999,900 ns, while the milliseconds are cut
// to 1999.
TEST(ClockTest, ConversionsOfFixedTickCounts) {
  struct Case {
    uint64_t ticks;  // since 1970
    uint64_t ms;
    uint64_t seconds;
    uint32_t nanos;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {19990000, 1999, 1, 999000000},  // 1 s 999 ms after midnight 1970-01-01
      {19999999, 1999, 1, 999999900},  // the sub-millisecond part is cut, not rounded
      {17000000000000000ULL, 1700000000000ULL, 1700000000ULL, 0},
      {17000000000000001ULL, 1700000000000ULL, 1700000000ULL, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(telemetry::ms_from_ticks(c.ticks), c.ms);
    EXPECT_EQ(telemetry::seconds_from_ticks(c.ticks).seconds, c.seconds);
    EXPECT_EQ(telemetry::seconds_from_ticks(c.ticks).nanos, c.nanos);
  }
}

TEST(ClockTest, NowAgreesWithTheSystemClock) {
  FILETIME file_time = {};
  GetSystemTimeAsFileTime(&file_time);
  // FILETIME counts ticks from 1601 in two 32-bit halves, so they are joined and moved to the 1970
  // epoch before the division.
  const uint64_t system_s =
      (((static_cast<uint64_t>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime) -
       telemetry::kTicksTo1970) / telemetry::kTicksPerSecond;
  // The clock is read three times, the system's first and now_ms() last. Time passes between the
  // reads, so the checks compare with "not later than" in that order, and swapping the calls could
  // break them.
  const telemetry::UnixSeconds now = telemetry::now_s();
  const uint64_t ms = telemetry::now_ms();
  EXPECT_LE(system_s, now.seconds);
  EXPECT_LT(now.nanos, 1000000000u);
  EXPECT_LE(now.seconds * 1000, ms);
  EXPECT_GT(now.seconds, 1600000000u) << "a clock of this century";
}

TEST(UuidTest, TextFormOfFixedBytes) {
  // These bytes carry neither version 0 nor variant 10: the third group starts with C and the
  // fourth with 0. The expected text keeps them, so uuid_text() only formats, and its result need
  // not pass expect_uuid_form().
  telemetry::UuidBytes bytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xff};
  EXPECT_EQ(telemetry::uuid_text(bytes), "01234567-89AB-CDEF-0011-2233445566FF");
}

TEST(UuidTest, NewIdsHaveTheFormAndNeverRepeat) {
  // Many threads at once: ids made in the same microsecond must differ as well.
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  // The outer vector gets its full size before a thread starts and each thread appends only to its
  // own list, so no lock is needed. The lists are read after the joins.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(telemetry::new_uuid());
    });
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& list : made)
    for (const std::string& id : list) {
      expect_uuid_form(id);
      distinct.insert(id);
    }
  // The set drops repeats, so a single duplicate among the 8 * 500 ids leaves it below 4000.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(UuidTest, RowKeyIsSecondsBarAndUuid) {
  // Reading the clock on both sides of the call bounds the key's seconds without assuming that all
  // three fall into the same second.
  const uint64_t before = telemetry::now_s().seconds;
  const std::string key = telemetry::row_key();
  const uint64_t after = telemetry::now_s().seconds;
  const size_t bar = key.find('|');
  ASSERT_NE(bar, std::string::npos) << key;
  EXPECT_EQ(key.size(), bar + 1 + 36);
  EXPECT_EQ(bar, 10u) << "ten digits while the seconds have ten";
  const std::string seconds = key.substr(0, bar);
  // std::stoull skips leading blanks and stops at the first character that is no digit, so it
  // would let a malformed prefix through. Hence each character is checked first.
  for (const char c : seconds) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << key;
  const uint64_t value = std::stoull(seconds);
  EXPECT_LE(before, value);
  EXPECT_LE(value, after);
  expect_uuid_form(key.substr(bar + 1));
  // Two keys made within one second share the part before the bar, and then the UUID alone keeps
  // them apart.
  EXPECT_NE(telemetry::row_key(), key);
}
