// One store and the storage operations on real files: the file layout, writing, reading and
// reopening, broken and read-only files, throttled writes, changes kept over a failed write, row
// clean-up, closing, poisoned locks and a file another process holds.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <future>
#include <set>
#include <utility>
#include <vector>
#include <stdexcept>
#include <thread>

#include "foundation/text/StringUtils.h"
#include "telemetry/store/LocalStorage.h"
#include "telemetry/store/StoreFileLock.h"
#include "telemetry/store/TelemetryStore.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/ScratchFolder.h"
#include "tests/telemetry/StoreFiles.h"

using namespace std::chrono_literals;
using telemetry::TelemetryStore;
using telemetry::WritePolicy;
using telemetry_test::ManualClock;
using telemetry_test::read_file;
using telemetry_test::store_file;
using telemetry_test::write_file;

namespace {

// The store API takes UTF-8 paths while the file helpers and Win32 calls take wide ones, so tests
// keep the wide form and convert at each store call.
std::string utf8(const std::wstring& path) { return Utils::WideToUtf8(path); }

// The storage operations take a shared cell holding an optional store. The store is moved in, so a
// test must read what it needs from it, such as its policy, before this call.
telemetry::StoreRef cell_of(TelemetryStore store) {
  return std::make_shared<telemetry::StoreCell>(std::optional<TelemetryStore>(std::move(store)));
}

// A set makes the comparisons independent of the order in which the store lists its keys.
std::set<std::string> keys_of(const TelemetryStore& store) {
  const auto keys = store.keys();
  return {keys.begin(), keys.end()};
}

// Decodes the file itself, without going through the store under test, so a check sees what is on
// disk and not what is in memory. A file that is cut short or missing its counts fails the test
// here; the message reads the fault just when there is one. List entries are not part of the
// result.
std::set<std::string> keys_in_file(const std::wstring& path) {
  const auto decoded = TelemetryStore::decode(read_file(path));
  EXPECT_FALSE(decoded.fault.has_value()) << *decoded.fault;
  std::set<std::string> keys;
  for (const auto& entry : decoded.map) keys.insert(entry.first);
  return keys;
}

// An empty result has three causes: the store is closed, the key is absent, or its bytes do not
// decode as text. The lock is held until the return, so the pointer from find stays valid while
// its value is decoded.
std::optional<std::string> text_of(const telemetry::StoreRef& store, const std::string& key) {
  auto inner = store->lock_or_die();
  if (!*inner) return std::nullopt;
  const std::string* value = (*inner)->find(key);
  return value ? telemetry::decode_text(*value) : std::nullopt;
}

}  // namespace

TEST(StoreTest, FileLayoutIsWrittenAndReadByteForByte) {
  ScratchFolder folder(L"telemetry-layout");
  const std::wstring path = folder / L"layout.db2";
  // One text, one 64-bit and one 8-bit value, and a list entry that this client never makes
  // but must carry through.
  const std::string expected = store_file(
      {{"cdid", telemetry::encode_text("AB")}, {"n", telemetry::encode_u64(0x0102)}, {"z", telemetry::encode_u8(7)}},
      {{"list", {"one", ""}}});
  // A text is its byte length as eight little-endian bytes, then the bytes: two for "AB", ten
  // bytes in all. The explicit size 10 keeps the string literal from ending at its first zero
  // byte.
  EXPECT_EQ(telemetry::encode_text("AB"), std::string("\x02\0\0\0\0\0\0\0AB", 10));
  // 0x0102 shows the byte order: the low byte 02 comes first, then 01, then six zeros.
  EXPECT_EQ(telemetry::encode_u64(0x0102), std::string("\x02\x01\0\0\0\0\0\0", 8));
  write_file(path, expected);

  // load gives both the store and an optional fault, so a caller can go on with the entries that
  // were read even when the file was broken.
  auto loaded = TelemetryStore::load(utf8(path), WritePolicy::Periodic);
  ASSERT_FALSE(loaded.fault.has_value()) << loaded.fault->text();
  EXPECT_EQ(keys_of(loaded.store), (std::set<std::string>{"cdid", "n", "z"}));
  EXPECT_EQ(loaded.store.list_map().at("list"), (std::vector<std::string>{"one", ""}));
  EXPECT_EQ(loaded.store.encode(), expected);
  // The file is emptied first, so the bytes compared after the write can come from write_now alone
  // and not from the setup.
  write_file(path, "");
  // An operation returns an empty status when it succeeds, so ASSERT_FALSE on has_value asserts
  // success here and in the tests below.
  ASSERT_FALSE(loaded.store.write_now().has_value());
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(store_file({}), std::string(16, '\0')) << "an empty store is two zero counts";

  // Setting a key that the list map holds replaces the list entry.
  ASSERT_FALSE(loaded.store.set("list", telemetry::encode_text("v")).has_value());
  // A key lives in one of the two maps at a time; were the old list entry to stay, the next write
  // would put the same key in the file twice.
  EXPECT_TRUE(loaded.store.list_map().empty());
}

TEST(StoreTest, WriteReadAndReopen) {
  ScratchFolder folder(L"telemetry-reopen");
  const std::string path = utf8(folder / L"vintrel.cache2");
  auto store = cell_of(telemetry::open_store(path));
  EXPECT_FALSE(telemetry::path_exists(path)) << "a new store makes its file at the first write";
  ASSERT_FALSE(telemetry::insert_text(store, "cdid", "first").has_value());
  // The second insert for the same key replaces the first, which the reopened store confirms by
  // returning "second".
  ASSERT_FALSE(telemetry::insert_text(store, "cdid", "second").has_value());
  ASSERT_FALSE(telemetry::insert_text(store, "gone", "x").has_value());
  ASSERT_FALSE(telemetry::remove_key(store, "gone").has_value());
  // Removing an absent key counts as success, so callers need not look first.
  ASSERT_FALSE(telemetry::remove_key(store, "never there").has_value());
  // Inserts may still be in memory alone at this point, because the write period holds them back.
  // The explicit dump makes the file complete before it is opened again.
  ASSERT_FALSE(telemetry::dump_store(store).has_value());
  EXPECT_TRUE(telemetry::path_exists(path));

  // The first store is still alive here, so an open store must not keep its file locked between
  // writes.
  auto reopened = cell_of(telemetry::open_store(path));
  EXPECT_EQ(text_of(reopened, "cdid"), "second");
  EXPECT_EQ(text_of(reopened, "gone"), std::nullopt);
  // The store writes only whole files through a temporary one; none stays behind.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), L"vintrel.cache2");
  }
  // Exactly one file also proves that the locking around a write leaves nothing of its own in the
  // folder.
  EXPECT_EQ(files, 1u);
}

TEST(StoreTest, ChangesInsideTheWritePeriodReachTheFileWithALaterWrite) {
  ScratchFolder folder(L"telemetry-period");
  const std::wstring path = folder / L"vintrel.db2";
  // The store takes its clock as a function, so the test decides when the write period has passed
  // and needs no sleeps. The period starts to count when the store is made, not at the first
  // change.
  TelemetryStore store(utf8(path), WritePolicy::Periodic, &ManualClock::now);
  // Each step moves the clock, sets one key and names the keys then expected in the file. The
  // steps build on each other, so their order matters.
  struct Step {
    std::chrono::milliseconds after;
    const char* key;
    std::set<std::string> in_file;
  };
  // In time since the store was made, the changes fall at 10, 110, 120 and 215 ms. The last is 105
  // ms after the write at 110 ms though just 95 ms after the change before it: the period runs
  // from the last write, and a held-back change does not restart it.
  const Step steps[] = {
      {10ms, "a", {}},             // inside the period since the store was made
      {100ms, "b", {"a", "b"}},    // 110 ms: written, with the change before it
      {10ms, "c", {"a", "b"}},     // 10 ms after that write: memory only
      {95ms, "d", {"a", "b", "c", "d"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    ManualClock::advance(step.after);
    ASSERT_FALSE(store.set(step.key, telemetry::encode_text("v")).has_value());
    // An empty set stands for no file at all, not for a file without entries, so the file is not
    // decoded in that case.
    if (step.in_file.empty()) EXPECT_FALSE(telemetry::path_exists(utf8(path)));
    else EXPECT_EQ(keys_in_file(path), step.in_file);
  }
  // An explicit write takes everything, whatever the time.
  ManualClock::advance(1ms);
  // This change comes 1 ms after the write of "d", so set leaves it in memory and the file gets it
  // from write_now.
  ASSERT_FALSE(store.set("e", telemetry::encode_text("v")).has_value());
  ASSERT_FALSE(store.write_now().has_value());
  EXPECT_EQ(keys_in_file(path), (std::set<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(StoreTest, BrokenFilesKeepTheEntriesBeforeTheFault) {
  const std::string good = telemetry::encode_text("kept");
  // The offsets in the cases follow from this layout: the map count takes bytes 0 to 7, key "a"
  // starts at 8 and its value at 17, key "b" at 37 and its value at 46, and the list count at 66,
  // for 74 bytes in all. Each value is 20 bytes: its length, then the 12 bytes of the encoded text
  // "kept".
  const std::string whole = store_file({{"a", good}, {"b", good}});
  struct Case {
    const char* name;
    std::string bytes;
    std::set<std::string> kept;
    const char* fault;  // part of the error's text
  };
  // The cut by 8 + 6 bytes leaves 60 of 74, so the second value announces 12 bytes and has 6. With
  // the oversized count, reading goes on after "b": the eight zero bytes of the list count pass
  // for the length of an empty key at byte 66, and the value expected at byte 74 is missing. An
  // entry is kept only when both its key and its value were read.
  const Case cases[] = {
      {"garbage", "this is not a store file at all", {}, "map key at byte 8 runs past the end"},
      {"empty file", "", {}, "map entry count at byte 0 ends before its 8 bytes"},
      {"cut inside the second entry", whole.substr(0, whole.size() - 8 - 6), {"a"}, "map value at byte"},
      {"cut before the list count", whole.substr(0, whole.size() - 8), {"a", "b"}, "list map entry count"},
      {"key that is not UTF-8", store_file({{"a", good}, {"b\xFF", good}}), {"a"},
       "map key at byte 37 is not UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"count larger than the entries", telemetry_test::le64(1000000) + whole.substr(8), {"a", "b"},
       "map value at byte 74 ends before its 8 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder(L"telemetry-broken");
    const std::wstring path = folder / L"vintrel.db2";
    write_file(path, c.bytes);
    auto loaded = TelemetryStore::load(utf8(path), WritePolicy::Periodic);
    ASSERT_TRUE(loaded.fault.has_value());
    const std::string text = loaded.fault->text();
    // rfind with start position 0 tests for a prefix: the error must begin with the path of the
    // broken file, and the detail of the fault follows it.
    EXPECT_EQ(text.rfind("db error: broken store file " + utf8(path) + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(c.fault), std::string::npos) << text;
    EXPECT_EQ(keys_of(loaded.store), c.kept);

    // Opened for use: the broken file stays until the first write replaces it with a valid one
    // that holds what was kept and what came since.
    auto store = cell_of(telemetry::open_store(utf8(path)));
    // Opening must not touch the broken bytes; they are still the same after open_store has
    // returned.
    EXPECT_EQ(read_file(path), c.bytes);
    ASSERT_FALSE(telemetry::insert_text(store, "new", "x").has_value());
    ASSERT_FALSE(telemetry::dump_store(store).has_value());
    std::set<std::string> expected = c.kept;
    expected.insert("new");
    // keys_in_file also checks that the file decodes without a fault, so this proves the
    // replacement is valid as well as complete.
    EXPECT_EQ(keys_in_file(path), expected);
    // The values must have survived too, not just the keys.
    for (const std::string& key : c.kept) EXPECT_EQ(text_of(store, key), "kept");
  }
}

TEST(StoreTest, AReadOnlyFileIsReadAndLeftAlone) {
  ScratchFolder folder(L"telemetry-readonly");
  const std::wstring path = folder / L"vintrel.cache2";
  const std::string bytes = store_file({{"device_id", telemetry::encode_text("42")}});
  write_file(path, bytes);
  // The attribute goes on after the file has been written, since the setup itself could not write
  // to it afterwards.
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));

  TelemetryStore opened = telemetry::open_store(utf8(path));
  // A store whose file cannot be written turns to the policy Never and works from memory. The
  // policy is checked here because the store is moved into its cell on the next line.
  EXPECT_EQ(opened.policy(), WritePolicy::Never) << "the write-back at opening failed";
  auto store = cell_of(std::move(opened));
  EXPECT_EQ(text_of(store, "device_id"), "42");
  ASSERT_FALSE(telemetry::insert_text(store, "install_id", "7").has_value());
  // Under the policy Never a dump succeeds without writing, so callers see no error for a file
  // that cannot be changed. The checks below show the new key in memory and the old bytes on disk.
  ASSERT_FALSE(telemetry::dump_store(store).has_value());
  EXPECT_EQ(text_of(store, "install_id"), "7");
  EXPECT_EQ(read_file(path), bytes);
  // Windows refuses to delete a file that has the read-only attribute, so it is cleared before the
  // scratch folder goes.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(StoreTest, AFailedWriteKeepsItsChangeForTheNextWrite) {
  ScratchFolder folder(L"telemetry-kept");
  // The store lives in a subfolder, so that the test can make writes fail by removing it and let
  // them succeed again by making it anew.
  const std::wstring sub = folder / L"gone";
  std::filesystem::create_directories(sub);
  TelemetryStore store(utf8(sub + L"\\vintrel.db2"), WritePolicy::Periodic, &ManualClock::now);
  const std::string old_value = telemetry::encode_text("old");
  const std::string new_value = telemetry::encode_text("new");
  // 200 ms is past the write period, so the first set below writes at once. The second comes at
  // the same clock time and waits in memory for write_now.
  ManualClock::advance(200ms);
  ASSERT_FALSE(store.set("kept", old_value).has_value());
  ASSERT_FALSE(store.set("removed", old_value).has_value());  // inside the period: not written
  ASSERT_FALSE(store.write_now().has_value());
  // The folder goes: every write fails until it is back.
  testing_support::RemoveTree(sub);

  struct Case {
    const char* name;
    std::function<telemetry::Status()> change;
    std::set<std::string> keys;  // what the store holds after the change
  };
  // The cases run in order on one store, and each key set includes the effects of the cases before
  // it. The lambdas hold a reference to the store, so they may run only until it is moved into the
  // cell below.
  const Case cases[] = {
      {"replace a value", [&] { return store.set("kept", new_value); }, {"kept", "removed"}},
      {"add a key", [&] { return store.set("added", new_value); }, {"added", "kept", "removed"}},
      {"remove a key", [&] { return store.erase("removed"); }, {"added", "kept"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this step a change would fall inside the period, stay in memory and report success,
    // and the failing write would not be reached.
    ManualClock::advance(200ms);
    const auto error = c.change();
    // The error speaks of the write and not of the change: the checks below find the change
    // applied in memory and marked as unwritten.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), telemetry::ClientError::Kind::IoError);
    EXPECT_EQ(keys_of(store), c.keys);
    // This holds in every round because the first case already replaced the value.
    EXPECT_EQ(*store.find("kept"), new_value);
    EXPECT_TRUE(store.has_unwritten_changes());
  }
  // Through the operations, the failure is wrapped with its step's text.
  ManualClock::advance(200ms);
  auto cell = cell_of(std::move(store));
  const auto error = telemetry::insert_text(cell, "later", "new");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->text(), "insert key value failed");
  ASSERT_NE(error->cause(), nullptr);
  // 3 is the Windows code for a path that was not found. The outer text names the step that
  // failed, and the cause keeps the system's reason.
  EXPECT_NE(error->cause()->text.find("(os error 3)"), std::string::npos) << error->cause()->text;
  // The failed insert leaves the change pending, so an explicit dump tries again and fails under
  // its own text.
  EXPECT_EQ(telemetry::dump_store(cell)->text(), "dump db failed");
  EXPECT_EQ(text_of(cell, "later"), "new");
  EXPECT_FALSE(std::filesystem::exists(sub)) << "no temporary file made the folder";

  // The folder is back: the next write puts every kept change on disk.
  std::filesystem::create_directories(sub);
  ASSERT_FALSE(telemetry::dump_store(cell).has_value());
  const auto decoded = TelemetryStore::decode(read_file(sub + L"\\vintrel.db2"));
  ASSERT_FALSE(decoded.fault.has_value());
  // "removed" must not come back: its removal failed to reach the disk earlier but was kept like
  // the other changes.
  const TelemetryStore::Map expected = {{"added", new_value}, {"kept", new_value}, {"later", new_value}};
  EXPECT_EQ(decoded.map, expected);
  EXPECT_FALSE((*cell->lock_or_die())->has_unwritten_changes());
}

TEST(StoreTest, DeleteRowsBeforeACutoff) {
  ScratchFolder folder(L"telemetry-rows");
  const std::wstring path = folder / L"vintrel.db2";
  // A row goes when the text before its bar is a whole unsigned 64-bit number below the cutoff.
  // "+5" parses, while an empty number, letters, a trailing letter as in "99a" and 2^64, one above
  // the largest value, do not, and such keys stay. 1000 itself stays because the comparison is
  // strict.
  const std::pair<const char*, bool> keys[] = {
      {"999|A", true},       {"0|B", true},       {"+5|C", true},          {"1000|D", false},
      {"1001|E", false},     {"abc|F", false},    {"no bar", false},       {"|G", false},
      {"99a|H", false},      {"18446744073709551616|I", false},
  };
  auto store = cell_of(telemetry::open_store(utf8(path)));
  for (const auto& [key, removed] : keys) ASSERT_FALSE(telemetry::insert_text(store, key, "row").has_value());
  // The comparison is by number and not by text: 999 is below 1000 although "999" sorts after
  // "1000".
  ASSERT_FALSE(telemetry::delete_rows_before(store, 1000).has_value());
  std::set<std::string> left;
  for (const auto& [key, removed] : keys)
    if (!removed) left.insert(key);
  // No dump was asked for, so the file's contents come from the clean-up itself.
  EXPECT_EQ(keys_in_file(path), left) << "the clean-up ends with a write";
}

// Every reading 150 ms after the one before: each change comes after the write period, as when
// every write of a large store takes longer than the period.
struct SlowClock {
  // The time is shared by the whole process and moves on with each reading, so the code under test
  // drives the clock by asking for it.
  static inline std::chrono::steady_clock::time_point now_value{};
  static std::chrono::steady_clock::time_point now() { return now_value += 150ms; }
};

TEST(StoreTest, AcceptedRowsAreRemovedWithOneWrite) {
  ScratchFolder folder(L"telemetry-one-write");
  const std::wstring path = folder / L"vintrel.db2";
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> accepted;
  for (int i = 0; i < 1000; ++i) {
    // Keys have the form time, bar, rest, the form that delete_rows_before parses below.
    accepted.push_back("1700000000|row-" + std::to_string(i));
    rows.emplace_back(accepted.back(), telemetry::encode_text("{\"event\":\"e\"}"));
  }
  // One row outside the accepted list shows that the removal goes by exact keys.
  rows.emplace_back("1700000001|not-in-the-pack", telemetry::encode_text("{}"));
  // The rows are planted straight into the file, so the store's write counter starts at zero and
  // counts nothing from the setup.
  write_file(path, store_file(rows));
  auto loaded = TelemetryStore::load(utf8(path), WritePolicy::Periodic, &SlowClock::now);
  ASSERT_FALSE(loaded.fault.has_value());
  auto store = cell_of(std::move(loaded.store));
  // The lock is taken and given back within each call, so reading the counter does not hold up the
  // operations in between.
  const auto writes = [&] { return (*store->lock_or_die())->file_writes(); };
  // With this clock, removing the keys one at a time would find the write period over at each of
  // them and rewrite the file up to 1000 times. One write means the batch is applied in memory
  // first.
  ASSERT_FALSE(telemetry::remove_keys(store, accepted).has_value());
  EXPECT_EQ(writes(), 1u);
  EXPECT_EQ(keys_in_file(path), (std::set<std::string>{"1700000001|not-in-the-pack"}));
  // The clean-up of old rows is one write too.
  ASSERT_FALSE(telemetry::delete_rows_before(store, 1800000000).has_value());
  EXPECT_EQ(writes(), 2u);
  EXPECT_TRUE(keys_in_file(path).empty());
}

// Large enough that a needless rewrite at every start would cost the window's end its bound; its
// rows' count only has to stand well above a pack's.
TEST(StoreTest, TheCleanUpRewritesALargeStoreOnlyWhenItRemovedRows) {
  constexpr size_t kRows = 5000;
  ScratchFolder folder(L"telemetry-large-clean-up");
  const std::wstring path = folder / L"vintrel.db2";
  // Just one planted row has the start time 1700000000, as the cases show: a cutoff one second
  // later removes a single row.
  write_file(path, telemetry_test::planted_event_store(kRows, 1700000000));
  auto loaded = TelemetryStore::load(utf8(path), WritePolicy::Periodic);
  ASSERT_FALSE(loaded.fault.has_value());
  auto store = cell_of(std::move(loaded.store));
  const auto writes = [&] { return (*store->lock_or_die())->file_writes(); };
  const auto rows = [&] { return (*store->lock_or_die())->keys().size(); };
  // The cases share one store, so the write counts are running totals. The first cutoff equals the
  // oldest row's time and removes nothing; the third repeats the second and must leave the count
  // at 1, because a clean-up without removals does not write.
  const struct {
    const char* name;
    uint64_t cutoff;
    uint64_t writes;  // after this clean-up, in all
    size_t rows;      // left after it
  } cases[] = {
      {"no row older than the cutoff", 1700000000, 0, kRows},
      {"the oldest row older", 1700000001, 1, kRows - 1},
      {"nothing older left", 1700000001, 1, kRows - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read afresh in every round, since the second case changes the file.
    const auto written_before = std::filesystem::last_write_time(path);
    ASSERT_FALSE(telemetry::delete_rows_before(store, c.cutoff).has_value());
    EXPECT_EQ(writes(), c.writes);
    EXPECT_EQ(rows(), c.rows);
    if (c.writes == 0) {
      // The file's own time backs up the counter here, as it would also show a write that the
      // counter missed.
      EXPECT_EQ(std::filesystem::last_write_time(path), written_before) << "the file is untouched";
    }
  }
  EXPECT_EQ(keys_in_file(path).size(), kRows - 1);
}

TEST(StoreTest, AStoreFileAboveTheBoundIsReplacedUnread) {
  ScratchFolder folder(L"telemetry-oversized");
  const std::wstring path = folder / L"vintrel.db2";
  // A valid store at its start, so that a reader would find its entry.
  write_file(path, store_file({{"read", telemetry::encode_text("x")}}));
  {
    // The handle shares the file with nobody, so it has to be closed before open_store can read
    // the file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    // One byte above the bound is the smallest size that must be refused. Moving the end of the
    // file sets that size without writing all the bytes.
    end.QuadPart = static_cast<LONGLONG>(TelemetryStore::kMaxFileBytes + 1);
    // This is EXPECT and not ASSERT because an ASSERT would return from the test before the handle
    // is closed.
    EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);
  }
  auto store = cell_of(telemetry::open_store(utf8(path)));
  EXPECT_EQ(text_of(store, "read"), std::nullopt) << "treated as missing";
  ASSERT_FALSE(telemetry::insert_text(store, "new", "x").has_value());
  ASSERT_FALSE(telemetry::dump_store(store).has_value());
  // A write normally merges with what the file holds. "read" is absent here, so the re-read before
  // the write skips the oversized file as well.
  EXPECT_EQ(keys_in_file(path), (std::set<std::string>{"new"}));
}

TEST(StoreTest, AWriteKeepsWhatAnotherStoreOnTheFileWroteAndRemoved) {
  // Two stores on one file, as two processes hold it: each write re-reads the file and puts only
  // its own changes on top, and a refresh takes in the other's.
  ScratchFolder folder(L"telemetry-merge");
  const std::string path = utf8(folder / L"vintrel.db2");
  auto first = cell_of(telemetry::open_store(path));
  ASSERT_FALSE(telemetry::insert_text(first, "shared", "1").has_value());
  ASSERT_FALSE(telemetry::dump_store(first).has_value());
  // The second store opens when the file holds "shared" alone. It does not know "from-first",
  // which is written next, so that key can survive the second's write only through the re-read.
  auto second = cell_of(telemetry::open_store(path));
  ASSERT_FALSE(telemetry::insert_text(first, "from-first", "1").has_value());
  ASSERT_FALSE(telemetry::dump_store(first).has_value());
  // The second removes a key that the first still has in memory. The removal has to be remembered
  // as a change, or the re-read would bring the key back.
  ASSERT_FALSE(telemetry::remove_keys(second, {"shared"}).has_value());  // sent by the second
  ASSERT_FALSE(telemetry::insert_text(second, "from-second", "2").has_value());
  ASSERT_FALSE(telemetry::dump_store(second).has_value());
  EXPECT_EQ(keys_in_file(folder / L"vintrel.db2"), (std::set<std::string>{"from-first", "from-second"}));
  // Until this refresh the first store still holds "shared". As it has no unwritten change for
  // that key, the file's state wins and the key goes.
  ASSERT_FALSE(telemetry::refresh_store(first).has_value());
  EXPECT_EQ(text_of(first, "shared"), std::nullopt) << "not sent again by the first";
  EXPECT_EQ(text_of(first, "from-second"), "2");
}

TEST(StoreTest, AWriteWhileAnotherProcessHoldsTheFileWaitsAndLosesNothing) {
  // The other process's lock is held on another thread: the write gives up waiting, changes
  // nothing in the file, keeps its change, and lays it on top with the next write, over what the
  // other wrote meanwhile.
  ScratchFolder folder(L"telemetry-held");
  const std::string path = utf8(folder / L"vintrel.db2");
  auto first = cell_of(telemetry::open_store(path));
  // Both stores open before the file exists, so the second knows nothing of the keys the first
  // writes.
  auto second = cell_of(telemetry::open_store(path));
  ASSERT_FALSE(telemetry::insert_text(first, "from-first", "1").has_value());
  ASSERT_FALSE(telemetry::dump_store(first).has_value());
  // The two promises fix the order: held tells the test that the lock is taken, and release tells
  // the thread to let it go.
  std::promise<void> held, release;
  std::thread other([&] {
    auto lock = telemetry::StoreFileLock::acquire(path, "write", 1s);
    // An ASSERT here would leave the lambda before held is set, and the test would wait for it
    // forever.
    EXPECT_TRUE(static_cast<bool>(lock));
    held.set_value();
    // The lock is a local of this lambda, so it stays held until the wait ends and the lambda
    // returns.
    release.get_future().wait();
  });
  held.get_future().wait();
  ASSERT_FALSE(telemetry::insert_text(second, "from-second", "2").has_value());
  // Giving up on the lock is not reported as an error: the status is empty although nothing was
  // written. The next two checks show the file unchanged and the change still in memory.
  EXPECT_FALSE(telemetry::dump_store(second).has_value());
  EXPECT_EQ(keys_in_file(folder / L"vintrel.db2"), (std::set<std::string>{"from-first"}));
  EXPECT_EQ(text_of(second, "from-second"), "2");
  release.set_value();
  // Joining makes sure that the lock has been given back before the writes below need it.
  other.join();
  ASSERT_FALSE(telemetry::insert_text(first, "later-first", "3").has_value());
  ASSERT_FALSE(telemetry::dump_store(first).has_value());
  // No new insert comes before this dump, so "from-second" is the change kept from the attempt
  // that gave up.
  ASSERT_FALSE(telemetry::dump_store(second).has_value());
  EXPECT_EQ(keys_in_file(folder / L"vintrel.db2"),
            (std::set<std::string>{"from-first", "from-second", "later-first"}));
}

TEST(StoreTest, AClosedStoreIsWrittenOnceMoreAndThenIgnored) {
  ScratchFolder folder(L"telemetry-close");
  const std::wstring path = folder / L"session.db2";
  auto store = cell_of(telemetry::open_store(utf8(path)));
  ASSERT_FALSE(telemetry::insert_text(store, "launch", "1").has_value());
  // Closing writes what is pending and then empties the cell, so no dump is needed before it.
  ASSERT_FALSE(telemetry::close_store(store).has_value());
  EXPECT_EQ(keys_in_file(path), (std::set<std::string>{"launch"}));
  // On a closed store the operations succeed and do nothing, so code that runs late in a shutdown
  // needs no special case.
  EXPECT_FALSE(telemetry::insert_text(store, "later", "2").has_value());
  EXPECT_FALSE(telemetry::dump_store(store).has_value());
  EXPECT_FALSE(telemetry::delete_rows_before(store, 99).has_value());
  EXPECT_EQ(text_of(store, "launch"), std::nullopt);
  EXPECT_EQ(keys_in_file(path), (std::set<std::string>{"launch"}));
}

TEST(StoreTest, APoisonedStoreLockFailsTheOperations) {
  // This store has no file: the operations must stop at the lock, before they reach any storage.
  auto store = cell_of(TelemetryStore());
  std::thread([&] {
    try {
      // The lock is held when the exception leaves the block, and that is what poisons it. The
      // exception is caught inside the thread because one that escaped would end the process.
      auto inner = store->lock();
      throw std::runtime_error("holder fails");
    } catch (const std::exception&) {
    }
  }).join();
  // An operation turns the poisoned lock into an error instead of throwing. Closing uses a
  // different text from the other three.
  EXPECT_EQ(telemetry::insert_text(store, "k", "v")->text(), "get inner db lock failed");
  EXPECT_EQ(telemetry::remove_key(store, "k")->text(), "get inner db lock failed");
  EXPECT_EQ(telemetry::delete_rows_before(store, 1)->text(), "get inner db lock failed");
  EXPECT_EQ(telemetry::close_store(store)->text(), "get lock failed: inner");
}

TEST(StoreTest, ValueDecodingTables) {
  // An empty text decodes to an empty string, which callers must tell apart from no value. The cut
  // case keeps 10 of 11 bytes: the length says 3 and just 2 follow.
  const std::pair<std::string, std::optional<std::string>> texts[] = {
      {telemetry::encode_text("caf\xC3\xA9"), "caf\xC3\xA9"},
      {telemetry::encode_text(""), ""},
      {telemetry::encode_u8(1), std::nullopt},                       // shorter than a length
      {telemetry::encode_text("abc").substr(0, 10), std::nullopt},   // length past the end
      {telemetry::encode_text("\xFF"), std::nullopt},                // not UTF-8
  };
  for (const auto& [bytes, text] : texts) EXPECT_EQ(telemetry::decode_text(bytes), text);
  // A number is read from the first eight bytes and anything after them is ignored, so 5 with
  // "extra" behind it is still 5. Seven bytes are too few and give no value.
  const std::pair<std::string, std::optional<uint64_t>> numbers[] = {
      {telemetry::encode_u64(0), 0},
      {telemetry::encode_u64(UINT64_MAX), UINT64_MAX},
      {telemetry::encode_u64(5) + "extra", 5},
      {std::string(7, '\x01'), std::nullopt},
  };
  for (const auto& [bytes, number] : numbers) EXPECT_EQ(telemetry::decode_u64(bytes), number);
}
