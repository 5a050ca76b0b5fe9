// The copy a task request's program runs as, and the removal of the folders such copies left:
// only folders of the product's name pattern that only administrators can change (stated here,
// as Wine keeps no access lists) and from which nothing runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/trust/CheckedProgram.h"
#include "foundation/updatetask/TaskProgramCopy.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RemoveTree.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(const std::wstring& path) {
  std::ifstream in{fs::path(path), std::ios::binary};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every folder reads as admin-only, except those ending in "-aaaaaaaaaaaaaaaa": a user's own.
std::wstring StatedAccess(const std::wstring& folder) {
  if (folder.find(L"-aaaaaaaaaaaaaaaa") != std::wstring::npos) return L"O:BUG:BUD:P(A;OICI;FA;;;BU)";
  return Utils::kAdminOnlyFolderSddl;
}

TEST(TaskProgramCopy, TheCopyIsHeldInAFreshFolderUnderTheProgramsName) {
  Utils::CheckedProgram original;
  ASSERT_TRUE(original.Open(testing_support::ChildPath()));
  const std::wstring prefix = testing_support::UniqueName(L"OrvikCopyTest");
  std::wstring folderPath;
  {
    Utils::AdminOnlyFolder folder;
    Utils::CheckedProgram copy;
    ASSERT_TRUE(ProjUtils::CopyIntoAdminOnlyFolder(original, prefix, &folder, &copy));
    folderPath = folder.path();
    EXPECT_EQ(folderPath.rfind(Utils::GetMachineTempDir() + prefix + L"-", 0), 0u);
    EXPECT_TRUE(testing_support::EqualNoCase(copy.finalPath(), folderPath + L"orvik_test_child.exe"));
    EXPECT_EQ(Bytes(copy.finalPath()), Bytes(testing_support::ChildPath()));
    // Held: nobody writes to or removes the copy until it has run.
    EXPECT_FALSE(DeleteFileW(copy.finalPath().c_str()));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(copy.Start(L"exit 4", &startup, &info, folder.path().c_str()));
    testing_support::Child child;
    child.process.reset(info.hProcess);
    child.thread.reset(info.hThread);
    EXPECT_EQ(child.WaitForExit(), 4u);
  }
  // The folder goes with its owner unless kept.
  EXPECT_FALSE(fs::exists(folderPath));
}

TEST(TaskProgramCopy, StaleFoldersGoOnlyWhenOursAdminOnlyAndIdle) {
  Utils::OverrideFolderAccessForTest(StatedAccess);
  const std::wstring prefix = testing_support::UniqueName(L"OrvikStaleTest");
  const std::wstring temp = Utils::GetMachineTempDir();
  const struct {
    const char* name;
    std::wstring folder;
    bool running;
    bool removed;
  } cases[] = {
      {"left by an ended request", temp + prefix + L"-0123456789abcdef", false, true},
      {"its program still runs", temp + prefix + L"-00000000000000ff", true, false},
      {"another name", temp + prefix + L"-0123", false, false},
      {"a user's folder of that name", temp + prefix + L"-aaaaaaaaaaaaaaaa", false, false},
  };
  testing_support::Child children[std::size(cases)];
  for (size_t i = 0; i < std::size(cases); ++i) {
    fs::create_directories(cases[i].folder);
    fs::copy_file(testing_support::ChildPath(), cases[i].folder + L"\\child.exe");
    if (cases[i].running) {
      ASSERT_TRUE(testing_support::StartProgram(cases[i].folder + L"\\child.exe", L"sleep", &children[i]));
    }
  }
  ProjUtils::RemoveStaleTaskProgramFolders(prefix);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(fs::exists(cases[i].folder), !cases[i].removed);
    if (children[i].process) {
      TerminateProcess(children[i].process.get(), 0);
      WaitForSingleObject(children[i].process.get(), 5000);
    }
    testing_support::RemoveTree(cases[i].folder);
  }
  Utils::OverrideFolderAccessForTest(nullptr);
}

}  // namespace
