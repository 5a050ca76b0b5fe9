// Product configuration: defaults, the disk-space clamp, validity and the product kind.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/product/ConfigInfo.h"

namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Malformed text gives a null pointer, for which unique_ptr does not call cJSON_Delete.
JsonPtr ParseJson(const std::string& text) { return JsonPtr(cJSON_Parse(text.c_str()), &cJSON_Delete); }

// False stands for both malformed JSON and a document that Parse refuses. The tree is freed on
// return, so whatever the tests read from info afterwards must not point into it.
bool ParseConfig(const std::string& text, ConfigInfo& info) {
  JsonPtr root = ParseJson(text);
  return root && info.Parse(root.get());
}

// Most defaults derive from the English name: "Acme" becomes the folder, the registry keys, the
// other names and "Acme.exe". The data folder does not: without data_dir_name nothing stands
// before its fixed part, so it begins with a backslash.
TEST(ConfigInfoParse, MinimalDocumentFillsDefaults) {
  ConfigInfo info;
  ASSERT_TRUE(ParseConfig(R"({"product_name":{"en":"Acme"},"product_app_id":7})", info));
  EXPECT_EQ(info.installDirName, L"Acme");
  EXPECT_EQ(info.productInfoKey, L"Acme");
  EXPECT_EQ(info.uninstallKey, L"Acme");
  EXPECT_EQ(info.autolaunchKey, L"Acme");
  EXPECT_EQ(info.productNameCn, L"Acme");
  EXPECT_EQ(info.productNameJp, L"Acme");
  EXPECT_EQ(info.exeFileName, L"Acme.exe");
  EXPECT_EQ(info.browserFileName, L"Acme_browser_proxy.exe");
  EXPECT_EQ(info.productVersion, L"1.0.0");
  EXPECT_EQ(info.productVersionUtf8, "1.0.0");
  EXPECT_EQ(info.versionDirName, L"app");
  EXPECT_EQ(info.dataDirName, L"\\User Data");
  EXPECT_EQ(info.requiredDiskSpaceMb, 2048);
  EXPECT_EQ(info.installSizeKb, 0);
  EXPECT_EQ(info.productAppId, 7);
  EXPECT_TRUE(info.reserved.empty());
  EXPECT_TRUE(info.installerTag.empty());
}

TEST(ConfigInfoParse, ReadsShippedMembers) {
  ConfigInfo info;
  ASSERT_TRUE(ParseConfig(R"({"product_name":{"en":"KestroDesk","cn":"\u684c\u9762","jp":"\u30c7"},
      "brand":"kestrodesk","exe_file_name":"KestroDesk.exe","data_dir_name":"KestroDesk",
      "install_dir_name":"KDir","product_version":"6.1.0","version_dir_name":"cur",
      "install_size_kb":"5120","ka_code":"k1","company_name":"Kestro","language":"auto",
      "chromium_version":"120.0","product_app_id":"1190538"})", info));
  EXPECT_EQ(info.productNameCn, L"\u684c\u9762");
  EXPECT_EQ(info.productNameJp, L"\u30c7");
  EXPECT_EQ(info.dataDirName, L"KestroDesk\\User Data");
  EXPECT_EQ(info.installDirName, L"KDir");
  EXPECT_EQ(info.versionDirName, L"cur");
  EXPECT_EQ(info.installSizeKb, 5120);
  EXPECT_EQ(info.kaCode, L"k1");
  EXPECT_EQ(info.companyName, L"Kestro");
  EXPECT_EQ(info.language, L"auto");
  EXPECT_EQ(info.chromiumVersion, L"120.0");
  EXPECT_EQ(info.productAppId, 1190538);
  EXPECT_EQ(info.GetProductKind(), kProductKindKestroDesk);
}

// A value outside the range falls back to 2048, not to the nearest bound: 10000 is kept but 20000
// gives 2048. Text that is no number and values of another type end there too.
TEST(ConfigInfoParse, ClampsRequiredDiskSpace) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{"\"1024\"", 2048}, {"\"20000\"", 2048}, {"\"4096\"", 4096}, {"10000", 10000},
               {"2047", 2048}, {"\"abc\"", 2048}, {"true", 2048}};
  for (const auto& c : cases) {
    // A new object for each case, so that no value of the case before can pass for a result.
    ConfigInfo info;
    ASSERT_TRUE(ParseConfig(std::string(R"({"product_name":{"en":"A"},"product_app_id":1,"required_disk_space_mb":)") +
                                c.value + "}", info));
    EXPECT_EQ(info.requiredDiskSpaceMb, c.expected) << c.value;
  }
}

// Every text here is well-formed JSON, so the false comes from Parse itself and not from a null
// root in ParseConfig.
TEST(ConfigInfoParse, RejectsInvalidDocuments) {
  const char* cases[] = {
      R"({"product_app_id":1})",                                  // no product_name
      R"({"product_name":"A","product_app_id":1})",               // not an object
      R"({"product_name":{"en":""},"product_app_id":1})",         // empty English name
      R"({"product_name":{"cn":"A"},"product_app_id":1})",        // English name missing
      R"({"product_name":{"en":"A"}})",                           // no application id
      R"({"product_name":{"en":"A"},"product_app_id":true})",     // mistyped id counts as absent
  };
  for (const char* text : cases) {
    ConfigInfo info;
    EXPECT_FALSE(ParseConfig(text, info)) << text;
  }
}

TEST(ConfigInfoParse, MistypedMembersCountAsAbsent) {
  ConfigInfo info;
  // A wrong type does not make the document invalid as long as the English name and the id are
  // usable; each such member takes its default. An empty exe_file_name is treated the same way and
  // gives "A.exe".
  ASSERT_TRUE(ParseConfig(R"({"product_name":{"en":"A","cn":5},"product_app_id":1190538,
      "product_version":6.1,"exe_file_name":"","brand":["x"]})", info));
  EXPECT_EQ(info.productVersion, L"1.0.0");
  EXPECT_EQ(info.exeFileName, L"A.exe");
  EXPECT_EQ(info.productNameCn, L"A");
  EXPECT_TRUE(info.brand.empty());
  EXPECT_EQ(info.productAppId, 1190538);
}

TEST(ConfigInfoParse, LookupIgnoresLetterCase) {
  ConfigInfo info;
  // Holds for nested members too, as "EN" shows.
  ASSERT_TRUE(ParseConfig(R"({"Product_Name":{"EN":"A"},"PRODUCT_APP_ID":3,"Brand":"b"})", info));
  EXPECT_EQ(info.productNameEn, L"A");
  EXPECT_EQ(info.brand, L"b");
}

// The brand "kestrodesk" wins over the name, here Mabe. With a different brand the name decides,
// also compared with case. The name KestroDesk alone does not give that kind: the last case ends
// as other.
TEST(ConfigInfoKind, FollowsBrandThenEnglishName) {
  const struct {
    const wchar_t* brand;
    const wchar_t* name;
    ProductKind expected;
  } cases[] = {
      {L"kestrodesk", L"Mabe", kProductKindKestroDesk},
      {L"KestroDesk", L"Kestro", kProductKindKestro},  // brand test is case-sensitive
      {L"", L"Mabe", kProductKindMabeTilo},
      {L"", L"Tilo", kProductKindMabeTilo},
      {L"", L"Kestro", kProductKindKestro},
      {L"", L"kestro", kProductKindOther},
      {L"other", L"KestroDesk", kProductKindOther},
  };
  for (const auto& c : cases) {
    ConfigInfo info;
    info.brand = c.brand;
    info.productNameEn = c.name;
    EXPECT_EQ(info.GetProductKind(), c.expected) << c.name;
  }
}

}  // namespace
