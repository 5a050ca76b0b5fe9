// Folder creation with parents.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/files/FolderUtils.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

using utils_test::ReadBytes;
using utils_test::TempFolder;
using utils_test::WriteBytes;

// Checks folder creation and folder detection within one temporary folder, from plain cases to
// names already held by a file. The flag given to EnsureDirectory decides whether such a file
// stays intact or makes way for the folder.
TEST(EnsureDirectory, MakesFoldersAndReplacesABlockingFileOnlyWhenAsked) {
  TempFolder temp;
  EXPECT_TRUE(Utils::EnsureDirectory(temp.path(), false));
  EXPECT_TRUE(Utils::EnsureDirectory(temp / L"a\\b\\Ünïcödé 日本\\", false));
  EXPECT_TRUE(Utils::IsDirectory(temp / L"a\\b\\Ünïcödé 日本"));

  WriteBytes(temp / L"blocker", "x");
  EXPECT_FALSE(Utils::EnsureDirectory(temp / L"blocker", false));
  EXPECT_EQ(ReadBytes(temp / L"blocker"), "x");
  EXPECT_TRUE(Utils::EnsureDirectory(temp / L"blocker", true));
  EXPECT_TRUE(Utils::IsDirectory(temp / L"blocker"));

  WriteBytes(temp / L"readonly", "x");
  // DeleteFileW refuses a read-only file, so replacing this one takes more than a plain delete.
  SetFileAttributesW((temp / L"readonly").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(Utils::EnsureDirectory(temp / L"readonly", true));
  EXPECT_TRUE(Utils::IsDirectory(temp / L"readonly"));

  EXPECT_FALSE(Utils::IsDirectory(temp / L"missing"));
  WriteBytes(temp / L"file", "x");
  EXPECT_FALSE(Utils::IsDirectory(temp / L"file"));
}

}  // namespace
