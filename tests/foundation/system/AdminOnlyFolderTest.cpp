// The admin-only folder an elevated run starts and loads from: made fresh below the machine's
// temp folder with an access list that lets only administrators change it, held while owned,
// removed with its owner; and the test for that access list on folders we did not make.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>

#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/system/FolderTree.h"
#include "foundation/text/StringUtils.h"
#include "tests/support/OwnUserSddl.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

using utils_test::LinkKind;
using utils_test::TempFolder;
using utils_test::WriteBytes;

bool IsAdminOnlySddl(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    ADD_FAILURE() << "bad SDDL " << sddl;
    return false;
  }
  const bool adminOnly = Utils::IsAdminOnlyDescriptor(descriptor);
  LocalFree(descriptor);
  return adminOnly;
}

// Wine keeps no access list on files: the list the test gives a folder is stated to the seam.
std::wstring g_statedFolder;
std::wstring g_statedSddl;
std::wstring StatedSddl(const std::wstring& folder) {
  return _wcsicmp(folder.c_str(), g_statedFolder.c_str()) == 0 ? g_statedSddl : std::wstring();
}

TEST(AdminOnlyFolder, IsMadeFreshBelowTheMachineTempFolderHeldAndRemovedWithItsOwner) {
  const std::wstring machineTemp = Utils::GetMachineTempDir();
  ASSERT_FALSE(machineTemp.empty());
  std::wstring made;
  {
    Utils::AdminOnlyFolder folder;
    ASSERT_TRUE(folder.Create(L"orvik-test")) << GetLastError();
    made = folder.path();
    EXPECT_EQ(made.compare(0, machineTemp.size(), machineTemp), 0) << made;
    EXPECT_EQ(made.back(), L'\\');
    // Wine keeps no access list: there the list given at creation is checked by the table below.
    EXPECT_TRUE(Utils::IsAdminOnlyFolder(made) || utils_test::RunningUnderWine());
    WriteBytes(made + L"program.exe", "MZ");
    // Held: nobody can move the folder away and put another in its place.
    std::wstring moved = made.substr(0, made.size() - 1) + L"-moved";
    EXPECT_FALSE(MoveFileW(made.c_str(), moved.c_str()));
    Utils::AdminOnlyFolder second;
    ASSERT_TRUE(second.Create(L"orvik-test"));
    EXPECT_NE(second.path(), made);
  }
  EXPECT_FALSE(Utils::IsDirectory(made));

  {
    Utils::AdminOnlyFolder kept;
    ASSERT_TRUE(kept.Create(L"orvik-test"));
    made = kept.path();
    kept.Keep();
  }
  EXPECT_TRUE(Utils::IsDirectory(made));
  Utils::DeleteDirRecursive(made);
}

TEST(AdminOnlyFolder, AccessListTestAcceptsOnlyFoldersThatNoUserCanChange) {
  struct Case {
    const wchar_t* sddl;
    bool adminOnly;
  };
  const Case cases[] = {
      {Utils::kAdminOnlyFolderSddl, true},
      // Program Files' own kind of list: the installer service, SYSTEM, administrators; users
      // read; creator owner only on what is made below.
      {L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FA;;;S-1-5-80-956008885-3418522649-"
       L"1831038044-1853292631-2271478464)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)",
       true},
      {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", false},  // users may modify
      {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;;0x100116;;;AU)", false},  // add files
      {L"O:BUD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", false},  // a user's group owns it
      {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;WD;;;WD)", false},        // everyone may rewrite the list
  };
  for (const Case& c : cases) EXPECT_EQ(IsAdminOnlySddl(c.sddl), c.adminOnly) << c.sddl;
  // No list at all lets everyone in.
  SECURITY_DESCRIPTOR open = {};
  ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  EXPECT_FALSE(Utils::IsAdminOnlyDescriptor(&open));
}

// The run's own user counts beside SYSTEM and the administrators, nobody less privileged does:
// "U" stands for this token's user in each list.
TEST(AdminOnlyFolder, OwnUserAccessListTestAcceptsOnlyWhatNobodyLessPrivilegedCanChange) {
  const struct {
    const wchar_t* sddl;
    bool adminOnly, ownUserOnly;
  } cases[] = {
      {Utils::kAdminOnlyFolderSddl, true, true},
      // A per-user folder as Windows gives it, inherited from the profile.
      {L"O:UD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;U)", false, true},
      // What Wine makes of a folder of mode 755, and of 777 (everyone may write).
      {L"O:UG:S-1-5-21-0-0-0-513D:(A;OICI;FA;;;SY)(A;OICI;FA;;;U)(A;OICI;0x1200a9;;;WD)", false, true},
      {L"O:UG:S-1-5-21-0-0-0-513D:(A;OICI;FA;;;SY)(A;OICI;FA;;;U)(A;OICI;0x1301ff;;;WD)", false, false},
      // Wine's folder of another Unix owner.
      {L"O:ANG:S-1-5-21-0-0-0-513D:(A;OICI;FA;;;SY)(A;OICI;FA;;;AN)(A;OICI;0x1200a9;;;WD)", false, false},
      {L"O:UD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;U)(A;OICI;0x1301bf;;;BU)", false, false},
      {L"O:UD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;U)(A;OICIIO;0x100116;;;AU)", false, false},
      {L"O:UD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;U)(A;OICI;FA;;;S-1-5-21-1-2-3-1001)", false, false},
      {L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;U)", false, false},
      {L"O:UD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;U)(A;OICI;WD;;;WD)", false, false},  // everyone may rewrite the list
  };
  ASSERT_FALSE(testing_support::OwnUserSid().empty());
  for (const auto& c : cases) {
    const std::wstring sddl = testing_support::WithOwnUser(c.sddl);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr))
        << "bad SDDL " << Utils::WideToUtf8(sddl);
    EXPECT_EQ(Utils::IsAdminOnlyDescriptor(descriptor), c.adminOnly) << Utils::WideToUtf8(sddl);
    EXPECT_EQ(Utils::IsOwnUserOnlyDescriptor(descriptor), c.ownUserOnly) << Utils::WideToUtf8(sddl);
    LocalFree(descriptor);
  }
}

TEST(AdminOnlyFolder, AccessListTestRefusesLinksAndWhatIsNoFolder) {
  TempFolder temp;
  const std::wstring target = temp / L"target";
  ASSERT_TRUE(Utils::EnsureDirectory(target, false));
  // A folder of the user's own, as every folder reads under Wine.
  EXPECT_FALSE(Utils::IsAdminOnlyFolder(target));
  g_statedFolder = target;
  g_statedSddl = Utils::kAdminOnlyFolderSddl;
  Utils::OverrideFolderAccessForTest(&StatedSddl);
  EXPECT_TRUE(Utils::IsAdminOnlyFolder(target));
  EXPECT_TRUE(Utils::IsAdminOnlyFolder(target + L"\\"));
  ASSERT_NE(utils_test::MakeFolderLink(temp / L"link", target), LinkKind::kNone);
  g_statedFolder = temp / L"link";
  EXPECT_FALSE(Utils::IsAdminOnlyFolder(temp / L"link"));
  WriteBytes(temp / L"file", "x");
  g_statedFolder = temp / L"file";
  EXPECT_FALSE(Utils::IsAdminOnlyFolder(temp / L"file"));
  EXPECT_FALSE(Utils::IsAdminOnlyFolder(temp / L"missing"));
  Utils::OverrideFolderAccessForTest(nullptr);
}

}  // namespace
