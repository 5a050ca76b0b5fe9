// Embedded resources of the test program itself (resources/ResourceFixtures.rc): reading them
// and writing them to files without ever destroying a good file that is already there.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "foundation/files/ResourceUtils.h"
#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// Checks how resources embedded in the test program, found by number and type, are read into a
// string or written to a file. A load must leave the string alone unless it delivers bytes, and a
// release must end with either the complete new file or the earlier state. The release tests use a
// ScratchFolder and compare its listing as well as the contents, so leftovers show. The numbers
// must agree with the resource script built into the test program.
constexpr int kPlain = 201;
constexpr int kBom = 202;
constexpr int kEmpty = 203;
constexpr int kPayload = 210;  // type "PAYLOAD"
constexpr int kMissing = 299;

// Binary mode keeps line ends as stored. A missing file reads as an empty string, so tests that
// care about existence look at Names instead.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// caller goes on.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A set, because directory listings come in no promised order.
std::set<std::wstring> Names(const std::wstring& folder) {
  std::set<std::wstring> names;
  for (const auto& item : fs::directory_iterator(folder))
    names.insert(item.path().filename().wstring());
  return names;
}

TEST(SkipUtf8Bom, SkipsOnlyACompleteMark) {
  const struct {
    std::string bytes;
    size_t skipped;
  } cases[] = {
      {"\xEF\xBB\xBF{}", 3}, {"\xEF\xBB\xBF", 3}, {"\xEF\xBB", 0}, {"{}\xEF\xBB\xBF", 0}, {"", 0},
  };
  for (const auto& c : cases) {
    // Passed by reference and reduced along with the returned pointer, which points into the same
    // buffer: for the mark and "{}", length goes from 5 to 2 and the pointer moves by 3.
    size_t length = c.bytes.size();
    const char* out = Utils::SkipUtf8Bom(c.bytes.data(), length);
    EXPECT_EQ(out, c.bytes.data() + c.skipped) << testing::PrintToString(c.bytes);
    EXPECT_EQ(length, c.bytes.size() - c.skipped);
  }
}

TEST(LoadBinResource, CopiesBytesAndKeepsTheStringOnFailure) {
  const struct {
    int id;
    bool skipBom;
    // Counts the bytes delivered, so the same resource gives 15 with its mark and 12 without. An
    // empty resource gives 0 and, like a failure, leaves the string alone.
    int result;
    std::string bytes;  // the string afterwards
  } cases[] = {
      {kPlain, false, 21, "plain resource bytes\n"},
      {kBom, true, 12, "{\"bom\":true}"},
      {kBom, false, 15, "\xEF\xBB\xBF{\"bom\":true}"},
      {kEmpty, true, 0, "unchanged"},
      {kMissing, true, -1, "unchanged"},
      {kPayload, false, -1, "unchanged"},  // another type than "BIN"
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(Utils::LoadBinResource(c.id, out, c.skipBom), c.result) << c.id;
    EXPECT_EQ(out, c.bytes) << c.id;
  }
}

TEST(ReleaseResourceToFile, ReplacesOnlyWhenComplete) {
  const std::string old = "a good file that was here before\n";
  const struct {
    const char* what;
    int id;
    const wchar_t* type;
    bool existing;
    // The rows tell the failures apart: -2 when no resource has that number and type, -4 when it
    // is there but empty.
    int result;
    std::string after;  // the target's bytes afterwards; empty: no target file
  } cases[] = {
      {"new file", kPlain, L"BIN", false, 0, "plain resource bytes\n"},
      {"replaced", kPlain, L"BIN", true, 0, "plain resource bytes\n"},
      {"other type", kPayload, L"PAYLOAD", true, 0, "payload of another type\n"},
      {"missing id keeps", kMissing, L"BIN", true, -2, old},
      {"wrong type keeps", kPlain, L"PAYLOAD", true, -2, old},
      {"empty keeps", kEmpty, L"BIN", true, -4, old},
      {"missing id, no file", kMissing, L"BIN", false, -2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch(L"release");
    const std::wstring target = scratch / L"uninstall.exe";
    if (c.existing) WriteBytes(target, old);
    // Cleared first, so a value other than 0 after a failure was set during the call.
    SetLastError(0);
    EXPECT_EQ(Utils::ReleaseResourceToFile(c.id, c.type, target), c.result);
    if (c.result != 0) {
      EXPECT_NE(GetLastError(), 0u);
    }
    if (c.after.empty()) {
      EXPECT_TRUE(Names(scratch.path()).empty());
    } else {
      EXPECT_EQ(ReadBytes(target), c.after);
      // No temporary file is left beside it.
      EXPECT_EQ(Names(scratch.path()), std::set<std::wstring>{L"uninstall.exe"});
    }
  }
}

// A missing parent folder and an empty path give -1, while a folder holding the target's name
// gives -8.
TEST(ReleaseResourceToFile, FailsWhenTheFileCannotBeWritten) {
  ScratchFolder scratch(L"release-fail");
  EXPECT_EQ(Utils::ReleaseResourceToFile(kPlain, L"BIN", scratch / L"missing\\file.bin"), -1);
  EXPECT_EQ(Utils::ReleaseResourceToFile(kPlain, L"BIN", L""), -1);
  // A folder in the way is not replaced.
  const std::wstring folder = scratch / L"folder";
  // The inner folder shows that nothing below the blocking folder was cleared away.
  fs::create_directories(folder + L"\\inside");
  EXPECT_EQ(Utils::ReleaseResourceToFile(kPlain, L"BIN", folder), -8);
  EXPECT_TRUE(fs::is_directory(folder + L"\\inside"));
  EXPECT_EQ(Names(scratch.path()), std::set<std::wstring>{L"folder"});
}

}  // namespace
