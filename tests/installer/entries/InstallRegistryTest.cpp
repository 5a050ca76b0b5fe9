// The install key and the Windows uninstall entry, written for a product of the test's own and
// read back from the registry value by value.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "installer/entries/InstallRegistry.h"
#include "tests/support/InstallTestSupport.h"

using install_test::ReadValue;
using install_test::TestProduct;
using install_test::ValueNames;

namespace {

// Only the mode and the shown name vary; the paths are fixed text. The same per-user paths serve
// the machine mode too, since the tests compare what was written and not where it points.
InstallEntryFacts Facts(ProjUtils::InstallMode mode, const std::wstring& displayName) {
  InstallEntryFacts facts;
  facts.installMode = mode;
  facts.displayName = displayName;
  facts.installDir = L"C:\\Users\\u\\AppData\\Local\\KestroDesk\\Application";
  facts.exeFileName = L"KestroDesk.exe";
  facts.launcherPath = facts.installDir + L"\\KestroDesk.exe";
  facts.iconPath = facts.installDir + L"\\icon.ico";
  facts.uninstallerPath = facts.installDir + L"\\uninstall.exe";
  facts.dataDir = L"C:\\Users\\u\\AppData\\Local\\KestroDesk\\User Data";
  return facts;
}

// Takes its own copy and sorts it, so that lists of value names compare without regard to the
// order they are read in. Duplicates stay, so a name too many still fails.
std::vector<std::wstring> Sorted(std::vector<std::wstring> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AddInstallReg, WritesTheFiveValuesUnderTheModesHive) {
  for (const ProjUtils::InstallMode mode : {ProjUtils::kInstallModeUser, ProjUtils::kInstallModeMachine}) {
    // A new product for each mode: if both shared a key, the one written by the user round could
    // still stand under HKEY_CURRENT_USER when the machine round checks that this hive has none.
    TestProduct product;
    const InstallEntryFacts facts = Facts(mode, product.Name(L"Reg"));
    InstallUtils::AddInstallReg(facts, product.config);

    const bool allUsers = mode == ProjUtils::kInstallModeMachine;
    const HKEY root = allUsers ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const HKEY other = allUsers ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const std::wstring key = product.ProductKey();
    EXPECT_EQ(Sorted(ValueNames(root, key)),
              Sorted({L"LocaleName", L"InstallDir", L"ExeFileName", L"Version", L"DataDir"}))
        << "mode " << mode;
    // Version is the one text here that comes from product.config; the others come from the facts.
    const struct {
      const wchar_t* name;
      std::wstring text;
    } expected[] = {
        {L"LocaleName", facts.displayName},
        {L"InstallDir", facts.installDir},
        {L"ExeFileName", L"KestroDesk.exe"},  // the bare name, never a path
        {L"Version", L"6.1.0"},
        {L"DataDir", facts.dataDir},
    };
    for (const auto& e : expected) {
      const auto value = ReadValue(root, key, e.name);
      EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ)) << testing::PrintToString(std::wstring(e.name));
      EXPECT_EQ(value.Text(), e.text);
    }
    EXPECT_FALSE(install_test::KeyExists(other, key)) << "mode " << mode;
  }
}

TEST(AddUninstallReg, WritesTheEntryWithOptionalSizeAndPublisher) {
  // A size of 0 and an empty publisher mean that the value is left out, not written as 0 or as an
  // empty text; names holds the full list expected for the case, so an extra value fails as much
  // as a missing one.
  const struct {
    const char* label;
    int sizeKb;
    const wchar_t* company;
    std::vector<std::wstring> names;
  } cases[] = {
      {"size and publisher", 123456, L"Kestro Software Ltd.",
       {L"DisplayName", L"UninstallString", L"DisplayIcon", L"DisplayVersion", L"EstimatedSize",
        L"Publisher"}},
      {"no size", 0, L"Kestro Software Ltd.",
       {L"DisplayName", L"UninstallString", L"DisplayIcon", L"DisplayVersion", L"Publisher"}},
      {"no publisher", 77, L"",
       {L"DisplayName", L"UninstallString", L"DisplayIcon", L"DisplayVersion", L"EstimatedSize"}},
  };
  for (const auto& c : cases) {
    // A new product per case, since an EstimatedSize left under a shared key by the first case
    // could show up in the list of the "no size" case.
    TestProduct product;
    product.config.installSizeKb = c.sizeKb;
    product.config.companyName = c.company;
    const InstallEntryFacts facts = Facts(ProjUtils::kInstallModeUser, product.Name(L"Uninst"));
    InstallUtils::AddUninstallReg(facts, product.config);

    const std::wstring key = product.UninstallKey();
    EXPECT_EQ(Sorted(ValueNames(HKEY_CURRENT_USER, key)), Sorted(c.names)) << c.label;
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key, L"DisplayName").Text(), facts.displayName);
    // Quoted also without blanks in the path.
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key, L"UninstallString").Text(),
              L"\"" + facts.uninstallerPath + L"\"");
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key, L"DisplayIcon").Text(), L"\"" + facts.iconPath + L"\"");
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key, L"DisplayVersion").Text(), L"6.1.0");
    for (const wchar_t* name : {L"DisplayName", L"UninstallString", L"DisplayIcon", L"DisplayVersion"})
      EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key, name).type, static_cast<DWORD>(REG_SZ));
    // The size goes in as a number, unconverted: 123456 is read back as the DWORD 123456. Its
    // absence in the other case is already covered by the list of names.
    if (c.sizeKb > 0) {
      const auto size = ReadValue(HKEY_CURRENT_USER, key, L"EstimatedSize");
      EXPECT_EQ(size.type, static_cast<DWORD>(REG_DWORD)) << c.label;
      EXPECT_EQ(size.Dword(), static_cast<DWORD>(c.sizeKb)) << c.label;
    }
    if (*c.company) {
      EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key, L"Publisher").Text(), c.company);
    }
    EXPECT_FALSE(install_test::KeyExists(HKEY_LOCAL_MACHINE, key)) << c.label;
  }
}

TEST(AddInstallReg, OverwritesValuesAndKeepsOnesItNoLongerWrites) {
  TestProduct product;
  const std::wstring key = product.ProductKey();
  // A value the writer knows nothing of, set before it runs; this call also creates the key if it
  // is missing. The size is in bytes: L"x" and its terminating zero take 2 + 2 = 4.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"OldValue", REG_SZ, L"x", 4),
            ERROR_SUCCESS);
  InstallEntryFacts facts = Facts(ProjUtils::kInstallModeUser, product.Name(L"Old"));
  InstallUtils::AddInstallReg(facts, product.config);
  facts.displayName = product.Name(L"New");
  product.config.productVersion = L"6.2.0";
  // The second call meets the values of the first. LocaleName follows the facts and Version
  // follows the config, while OldValue survives both calls, which rules out a writer that deletes
  // the key and builds it anew.
  InstallUtils::AddInstallReg(facts, product.config);
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key, L"LocaleName").Text(), facts.displayName);
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key, L"Version").Text(), L"6.2.0");
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key, L"OldValue").Text(), L"x");
}

}  // namespace
