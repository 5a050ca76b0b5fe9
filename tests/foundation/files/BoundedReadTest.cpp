// A read with a size cap decides from the file's size before it reads or holds anything: a
// sparse file of 64 GB, which costs its maker nothing, is refused at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/files/FileUtils.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SparseFile.h"

namespace {

TEST(ReadFileBytesAtMost, ReadsUpToTheCapAndRefusesAboveItFromTheSize) {
  const struct {
    const char* what;
    int64_t size;  // -1: no file; a size of its own: sparse
    uint64_t cap;
    bool read;
  } cases[] = {
      {"empty", 0, 16, true},
      {"below the cap", 15, 16, true},
      {"at the cap", 16, 16, true},
      {"one byte above", 17, 16, false},
      {"sparse 64 GB", 64LL << 30, 1u << 20, false},
      {"no file", -1, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch(L"bounded");
    const std::wstring path = scratch / L"install.journal";
    std::string written;
    if (c.size > (1 << 20)) {
      ASSERT_TRUE(testing_support::MakeSparseFile(path, c.size));
    } else if (c.size >= 0) {
      for (int64_t i = 0; i < c.size; ++i) written += static_cast<char>('a' + i % 26);
      ASSERT_EQ(Utils::WriteWholeFile(path, written, false), c.size);
    }
    std::string bytes = "unchanged";
    EXPECT_EQ(Utils::ReadFileBytesAtMost(path, c.cap, &bytes), c.read);
    EXPECT_EQ(bytes, c.read ? written : "unchanged");
    if (!c.read && c.size >= 0) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    }
  }
}

}  // namespace
