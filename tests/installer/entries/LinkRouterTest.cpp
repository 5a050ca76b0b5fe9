// The link router: version texts, the URL protocol values on a private key of the test, and
// the copy into a store folder of the test with stand-in routers that carry real version
// resources.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "foundation/base/CallerRunPolicy.h"
#include "installer/entries/LinkRouter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InstallTestSupport.h"
#include "tests/support/UtilsTestSupport.h"

namespace fs = std::filesystem;
using install_test::ReadValue;
using install_test::TestProduct;
using utils_test::ReadBytes;
using utils_test::TempFolder;
using utils_test::WriteBytes;

namespace {

std::wstring Router(const std::wstring& name) {
  return testing_support::BinDir() + L"router_fixtures\\" + name + L".exe";
}

TEST(NormalizeVersion, KeepsOneToFourNumbersWithoutLeadingZeros) {
  const struct {
    const wchar_t* text;
    const wchar_t* normalized;
  } cases[] = {
      {L"1.02.3.0", L"1.2.3"},  {L"1.2.3.4", L"1.2.3.4"}, {L"7", L"7"},
      {L"0.0.0.0", L"0.0.0"},   {L"1.0.0", L"1.0.0"},     {L"4294967295", L"4294967295"},
      {L"00010.5", L"10.5"},    {L"1.2.3.4.5", L""},      {L"4294967296", L""},
      {L"1.x.3", L""},          {L"1..3", L""},           {L"1.2.", L""},
      {L".1", L""},             {L"", L""},               {L"1.2.3 beta", L""},
      {L"-1.2", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InstallUtils::NormalizeVersion(c.text), c.normalized)
        << testing::PrintToString(std::wstring(c.text));
}

TEST(GetFileVersionString, ReadsTheVersionResource) {
  EXPECT_EQ(InstallUtils::GetFileVersionString(Router(L"v1_2_3_0")), L"1.02.3.0");
  EXPECT_EQ(InstallUtils::GetFileVersionString(Router(L"v1_10")), L"1.10");
  TempFolder scratch;
  // Two bytes make a file that exists but carries no version resource. It gives the same empty
  // text as a missing file, so a caller cannot tell the two apart.
  WriteBytes(scratch / L"plain.exe", "MZ");
  EXPECT_EQ(InstallUtils::GetFileVersionString(scratch / L"plain.exe"), L"");
  EXPECT_EQ(InstallUtils::GetFileVersionString(scratch / L"missing.exe"), L"");
}

TEST(RegisterUrlProtocol, WritesTheFourValuesWithTheirNul) {
  TestProduct product;
  const std::wstring key = product.PrivateKey(L"Classes\\kestro");
  const std::wstring router = L"C:\\Users\\u\\AppData\\Local\\KestroLinkRouter\\bin\\1.2.3\\KestroLinkRouter.exe";
  ASSERT_TRUE(InstallUtils::RegisterUrlProtocol(router, key));

  const struct {
    std::wstring key;
    const wchar_t* name;  // null: default value
    std::wstring text;
  } expected[] = {
      {key, nullptr, L"URL:kestro"},
      {key, L"URL Protocol", L""},
      {key + L"\\DefaultIcon", nullptr, L"\"" + router + L"\",0"},
      {key + L"\\shell\\open\\command", nullptr, L"\"" + router + L"\" --single-argument %1"},
  };
  for (const auto& e : expected) {
    const auto value = ReadValue(HKEY_CURRENT_USER, e.key, e.name);
    ASSERT_TRUE(value.present) << testing::PrintToString(e.key);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    // The byte count is checked beside the text because it shows whether the terminator was
    // stored. The empty "URL Protocol" value must hold (0 + 1) * 2 = 2 bytes, not zero.
    EXPECT_EQ(value.bytes.size(), (e.text.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(value.Text(), e.text);
  }
  // Round trip: the path read back from the quoted open command must be the one passed in, without
  // its quotes and the argument tail.
  EXPECT_EQ(InstallUtils::GetRegisteredRouterPath(key), router);
}

TEST(GetRegisteredRouterPath, TakesTheQuotedPartElseUpToTheFirstBlank) {
  const struct {
    const wchar_t* command;  // null: nothing registered
    const wchar_t* path;
  } cases[] = {
      {L"\"C:\\a b\\KestroLinkRouter.exe\" --single-argument %1", L"C:\\a b\\KestroLinkRouter.exe"},
      {L"C:\\r\\KestroLinkRouter.exe --single-argument %1", L"C:\\r\\KestroLinkRouter.exe"},
      {L"C:\\r\\KestroLinkRouter.exe", L"C:\\r\\KestroLinkRouter.exe"},
      {L"\"C:\\unclosed quote", L"\"C:\\unclosed"},
      {L"", L""},
      {nullptr, L""},
  };
  for (const auto& c : cases) {
    TestProduct product;
    const std::wstring key = product.PrivateKey(L"Classes\\kestro");
    // The null row writes nothing, so its key has no command value at all; the empty row still
    // stores a lone terminator of two bytes, a value that is present but blank.
    if (c.command) {
      const std::wstring command = c.command;
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, (key + L"\\shell\\open\\command").c_str(), nullptr,
                                REG_SZ, command.c_str(),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }
    EXPECT_EQ(InstallUtils::GetRegisteredRouterPath(key), c.path)
        << testing::PrintToString(std::wstring(c.command ? c.command : L"(none)"));
  }
}

// A version folder with the given stand-in router, a store folder and a protocol key of the
// test's own.
class RouterFixture {
 public:
  // A null name leaves the version folder without a router. The copy is checked with EXPECT_TRUE
  // because the fatal ASSERT_ macros return from the function, which a constructor does not allow.
  explicit RouterFixture(const wchar_t* packaged) {
    fs::create_directories(scratch_ / L"app");
    if (packaged) {
      EXPECT_TRUE(CopyFileW(Router(packaged).c_str(), (scratch_ / L"app\\KestroLinkRouter.exe").c_str(),
                            FALSE));
    }
    // The store folder is named here but not created, so a test can tell from its existence
    // whether the install touched the store.
    places.binDir = scratch_ / L"KestroLinkRouter\\bin";
    places.protocolKey = product_.PrivateKey(L"Classes\\kestro");
  }
  std::wstring versionDir() const { return scratch_ / L"app"; }
  std::wstring StoreCopy(const std::wstring& version) const {
    return places.binDir + L"\\" + version + L"\\KestroLinkRouter.exe";
  }
  // A sibling product's router, registered before this install.
  std::wstring RegisterSibling(const wchar_t* fixture) {
    // Puts a real file on disk and registers it under the fixture's own protocol key, so the
    // install finds both an entry and a version to compare with. Call it before InstallLinkRouter;
    // the returned path is what Registered() gives as long as the sibling stays in charge.
    const std::wstring sibling = scratch_ / L"sibling\\KestroLinkRouter.exe";
    fs::create_directories(scratch_ / L"sibling");
    EXPECT_TRUE(CopyFileW(Router(fixture).c_str(), sibling.c_str(), FALSE));
    EXPECT_TRUE(InstallUtils::RegisterUrlProtocol(sibling, places.protocolKey));
    return sibling;
  }
  // Registered() gives the parsed router path, Command() the whole stored command line with its
  // quotes and argument.
  std::wstring Registered() const { return InstallUtils::GetRegisteredRouterPath(places.protocolKey); }
  std::wstring Command() const {
    return ReadValue(HKEY_CURRENT_USER, places.protocolKey + L"\\shell\\open\\command", nullptr).Text();
  }

  InstallUtils::LinkRouterPlaces places;

 private:
  TestProduct product_;
  TempFolder scratch_;
};

TEST(InstallLinkRouter, OnlyKestroKindsWithARouterTakePart) {
  // Each row has a single reason to be left out: the first two carry a good router with a kind
  // that takes no part, the third has a kind that does but no router.
  const struct {
    const char* label;
    ProductKind kind;
    const wchar_t* packaged;
  } cases[] = {
      {"kind 0", kProductKindOther, L"v1_2_3_0"},
      {"kind 3", kProductKindMabeTilo, L"v1_2_3_0"},
      {"no router in the package", kProductKindKestroDesk, nullptr},
  };
  for (const auto& c : cases) {
    RouterFixture fixture(c.packaged);
    InstallUtils::InstallLinkRouter(c.kind, fixture.versionDir(), fixture.places);
    // The store folder itself must not appear, which is stricter than finding no router in it.
    EXPECT_FALSE(fs::exists(fixture.places.binDir)) << c.label;
    EXPECT_FALSE(install_test::KeyExists(HKEY_CURRENT_USER, fixture.places.protocolKey)) << c.label;
  }
}

TEST(InstallLinkRouter, FirstInstallCopiesIntoTheStoreAndRegistersTheCopy) {
  for (const ProductKind kind : {kProductKindKestro, kProductKindKestroDesk}) {
    RouterFixture fixture(L"v1_2_3_0");
    InstallUtils::InstallLinkRouter(kind, fixture.versionDir(), fixture.places);
    const std::wstring copy = fixture.StoreCopy(L"1.2.3");
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(ReadBytes(copy), ReadBytes(Router(L"v1_2_3_0")));
    EXPECT_EQ(fixture.Command(), L"\"" + copy + L"\" --single-argument %1");
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, fixture.places.protocolKey, nullptr).Text(), L"URL:kestro");
  }
}

TEST(InstallLinkRouter, SiblingRouterAtLeastAsNewStaysRegistered) {
  const struct {
    const char* label;
    const wchar_t* ours;
    const wchar_t* sibling;
    const wchar_t* storeVersion;  // where our copy goes
    bool siblingWins;
  } cases[] = {
      {"sibling newer", L"v1_2_3_0", L"v1_10", L"1.2.3", true},
      {"sibling equal (1.2.3 and 1.02.3.0)", L"v1_2_3_0", L"v1_2_3", L"1.2.3", true},
      {"sibling older", L"v1_10", L"v1_2_3", L"1.10", false},
  };
  for (const auto& c : cases) {
    RouterFixture fixture(c.ours);
    const std::wstring sibling = fixture.RegisterSibling(c.sibling);
    InstallUtils::InstallLinkRouter(kProductKindKestroDesk, fixture.versionDir(), fixture.places);
    const std::wstring copy = fixture.StoreCopy(c.storeVersion);
    EXPECT_TRUE(fs::exists(copy)) << c.label;  // the copy is made either way
    // Our copy is in the store in every row, so the registered path alone shows which router won.
    EXPECT_EQ(fixture.Registered(), c.siblingWins ? sibling : copy) << c.label;
  }
}

// The sibling's 1.10 would win over 1.2.3 if its file were there, so only its absence can explain
// the new copy being registered.
TEST(InstallLinkRouter, MissingRegisteredRouterGivesWayToTheNewCopy) {
  RouterFixture fixture(L"v1_2_3_0");
  const std::wstring sibling = fixture.RegisterSibling(L"v1_10");
  ASSERT_TRUE(DeleteFileW(sibling.c_str()));
  InstallUtils::InstallLinkRouter(kProductKindKestro, fixture.versionDir(), fixture.places);
  EXPECT_EQ(fixture.Registered(), fixture.StoreCopy(L"1.2.3"));
}

TEST(InstallLinkRouter, InvalidVersionCopiesNothingAndRegistersTheExistingRouterAgain) {
  RouterFixture fixture(L"bad");
  const std::wstring sibling = fixture.RegisterSibling(L"v1_2_3");
  // Changed by hand since: the install writes the values again.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, (fixture.places.protocolKey + L"\\DefaultIcon").c_str(),
                            nullptr, REG_SZ, L"stale", 12),
            ERROR_SUCCESS);
  InstallUtils::InstallLinkRouter(kProductKindKestro, fixture.versionDir(), fixture.places);
  // fs::is_empty throws for a path that does not exist, so this line also requires that the store
  // folder was created before the version was turned down.
  EXPECT_TRUE(fs::is_empty(fixture.places.binDir));
  EXPECT_EQ(fixture.Registered(), sibling);
  // The stale icon text is gone although the router path did not change, which shows that the
  // values were written again and not skipped as already correct.
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, fixture.places.protocolKey + L"\\DefaultIcon", nullptr).Text(),
            L"\"" + sibling + L"\",0");

  // Nothing usable at all: nothing is registered.
  RouterFixture alone(L"bad");
  InstallUtils::InstallLinkRouter(kProductKindKestro, alone.versionDir(), alone.places);
  EXPECT_FALSE(install_test::KeyExists(HKEY_CURRENT_USER, alone.places.protocolKey));
}

// The planted file is plain text without a version resource, so it is accepted for its place in
// the 1.2.3 folder alone. It must keep its bytes and still end up registered.
TEST(InstallLinkRouter, RouterAlreadyInTheStoreIsNotOverwritten) {
  RouterFixture fixture(L"v1_2_3_0");
  const std::wstring copy = fixture.StoreCopy(L"1.2.3");
  fs::create_directories(fs::path(copy).parent_path());
  WriteBytes(copy, "router copied by a sibling product");
  InstallUtils::InstallLinkRouter(kProductKindKestro, fixture.versionDir(), fixture.places);
  EXPECT_EQ(ReadBytes(copy), "router copied by a sibling product");
  EXPECT_EQ(fixture.Registered(), copy);
}

}  // namespace

namespace {

// The machine install's per-user step in a run elevated for a caller: the store in the user's
// folders, or a version folder in it, re-pointed by a link at a folder of the caller's choice,
// receives nothing; the user's own run copies where its links lead.
TEST(InstallLinkRouter, ElevatedForACallerWritesNothingThroughALinkInTheStore) {
  struct Case {
    bool linkedStore;  // the whole "bin" folder, else its version folder
    bool elevatedForCaller;
  };
  // The two elevated rows expect nothing to be written; the two others prove that the same links
  // do work, so an empty target in the first two comes from the refusal and not from a broken
  // link.
  for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(std::string(c.linkedStore ? "store" : "version folder") + " behind a link, " +
                 (c.elevatedForCaller ? "elevated for a caller" : "the user's own run"));
    RouterFixture fixture(L"v1_2_3_0");
    // The fixture keeps its scratch folder private, so the target is reached as a sibling of
    // "app". weakly_canonical below resolves the ".." before the path is used as a link target.
    const std::wstring victim = fixture.versionDir() + L"\\..\\victim";
    fs::create_directories(victim);
    const std::wstring link = c.linkedStore ? fixture.places.binDir : fixture.places.binDir + L"\\1.2.3";
    // Just the parent is made, since the link itself has to take the last name in the path.
    fs::create_directories(fs::path(link).parent_path());
    ASSERT_NE(utils_test::MakeFolderLink(link, fs::weakly_canonical(victim).wstring()), utils_test::LinkKind::kNone);
    // The setting outlives this call, so it is put back to false right after the install and
    // before any check, and neither the next row nor a later test runs with it.
    Utils::SetElevatedForCallerRun(c.elevatedForCaller);
    InstallUtils::InstallLinkRouter(kProductKindKestro, fixture.versionDir(), fixture.places);
    Utils::SetElevatedForCallerRun(false);
    // A linked store still gets a version folder inside the target; a linked version folder
    // receives the router directly.
    const std::wstring landed = c.linkedStore ? victim + L"\\1.2.3\\KestroLinkRouter.exe"
                                              : victim + L"\\KestroLinkRouter.exe";
    if (c.elevatedForCaller) {
      // An empty folder rules out a leftover version folder as well as a copied router.
      EXPECT_TRUE(fs::is_empty(victim));
    } else {
      EXPECT_EQ(ReadBytes(landed), ReadBytes(Router(L"v1_2_3_0")));
    }
    // Removes the link and not what it points at. RemoveDirectoryW handles a directory link and
    // DeleteFileW one that is a file; the call that does not fit simply fails, and its result is
    // not needed.
    RemoveDirectoryW(link.c_str());
    DeleteFileW(link.c_str());
  }
}

}  // namespace
