// The settings answer parsed for each processor architecture, and the answers that name no
// usable package.
#include <gtest/gtest.h>

#include <string>

#include "installer/network/VersionFetcher.h"
#include "installer/pipeline/tasks/FetchVersionSettingsTask.h"
#include "tests/support/InstallTestApp.h"

namespace {

using Arch = CVersionFetcher::Arch;

// Checks how a settings answer becomes a VersionSettings record and how the request for it is
// addressed, all without a network. This helper wraps the members under test in the outer JSON
// levels the parser walks through, so a test spells out only what it varies. ParseSettings gets
// the architecture as an argument, which lets one machine cover all of them. Its return value and
// the record's IsValid are checked side by side, since callers may look at either.
std::string Answer(const std::string& addressMembers) {
  return R"({"msg":"ok","data":{"settings":{"orvik_update_address":{)" + addressMembers + "}}}}";
}

TEST(ParseSettings, PicksTheArchitecturesMembersWithTheirFallbacks) {
  // Every architecture has a host and digest of its own here, so a value taken from the wrong
  // members shows at once.
  const std::string all = Answer(
      R"("version":"2.4.1","newest_version":"2.5.0",)"
      R"("win_x64_url":"https://x64.test/pkg/x64.zip","win_x64_md5":"aa",)"
      R"("win_arm_url":"https://arm.test/pkg/arm.zip","win_arm_md5":"bb",)"
      R"("win_url":"https://any.test/pkg/any.zip","win_md5":"cc")");
  // The url and the digest fall back separately: ARM64 keeps its own url and takes the common
  // digest "cc", while x64 has neither member and takes both common ones.
  const std::string armWithoutMd5 = Answer(
      R"("version":"2.4.1","win_arm_url":"https://arm.test/a.zip","win_url":"https://any.test/b.zip","win_md5":"cc")");
  // Without a scheme the text is split at its first slash: the port stays with the host, and the
  // query stays with the path.
  const std::string noScheme = Answer(R"("version":"1.0","win_url":"host.test:8443/deep/p.zip?x=1","win_md5":"dd")");
  const struct {
    const char* name;
    // A reference, so the texts above have to live as long as the table.
    const std::string& body;
    Arch arch;
    bool ok;
    const wchar_t* host;
    const wchar_t* path;
    const wchar_t* md5;
  } cases[] = {
      {"x64", all, Arch::kX64, true, L"x64.test", L"pkg/x64.zip", L"aa"},
      {"arm64", all, Arch::kArm64, true, L"arm.test", L"pkg/arm.zip", L"bb"},
      {"x86 uses the common members", all, Arch::kOther, true, L"any.test", L"pkg/any.zip", L"cc"},
      {"arm64 url with the common md5", armWithoutMd5, Arch::kArm64, true, L"arm.test", L"a.zip", L"cc"},
      {"x64 falls back to both common members", armWithoutMd5, Arch::kX64, true, L"any.test", L"b.zip", L"cc"},
      {"no scheme: host up to the first slash", noScheme, Arch::kX64, true, L"host.test:8443", L"deep/p.zip?x=1",
       L"dd"},
  };
  for (const auto& c : cases) {
    VersionSettings settings;
    EXPECT_EQ(CVersionFetcher::ParseSettings(c.body, settings, c.arch), c.ok) << c.name;
    EXPECT_TRUE(settings.IsValid()) << c.name;
    EXPECT_EQ(settings.host, c.host) << c.name;
    EXPECT_EQ(settings.path, c.path) << c.name;
    EXPECT_EQ(settings.md5, c.md5) << c.name;
    // The answers carry no code member, so the field has to end up as 0.
    EXPECT_EQ(settings.code, 0) << c.name;
  }
  // Members that do not depend on the fallbacks are checked once. The url is kept whole next to
  // its split host and path.
  VersionSettings settings;
  ASSERT_TRUE(CVersionFetcher::ParseSettings(all, settings, Arch::kX64));
  EXPECT_EQ(settings.msg, L"ok");
  EXPECT_EQ(settings.version, L"2.4.1");
  EXPECT_EQ(settings.newestVersion, L"2.5.0");
  EXPECT_EQ(settings.url, L"https://x64.test/pkg/x64.zip");
}

// The early rows break the JSON or its outer levels; the later ones lack the version, the url or
// the digest, or give the version as a number. An x64 url without any digest is refused too, as
// the download could not be checked.
TEST(ParseSettings, AnswersWithoutAUsablePackageAreInvalid) {
  const char* const bodies[] = {
      "not json",
      "",
      R"({"data":[]})",
      R"({"data":{"settings":{}}})",
      R"({"data":{"settings":{"orvik_update_address":"x"}}})",
      R"({"data":{"settings":{"orvik_update_address":{"win_url":"https://a/b","win_md5":"cc"}}}})",
      R"({"data":{"settings":{"orvik_update_address":{"version":"1.0","win_md5":"cc"}}}})",
      R"({"data":{"settings":{"orvik_update_address":{"version":"1.0","win_x64_url":"https://a/b"}}}})",
      R"({"data":{"settings":{"orvik_update_address":{"version":1,"win_url":"https://a/b","win_md5":"cc"}}}})",
  };
  for (const char* body : bodies) {
    VersionSettings settings;
    EXPECT_FALSE(CVersionFetcher::ParseSettings(body, settings, Arch::kX64)) << body;
    EXPECT_FALSE(settings.IsValid()) << body;
  }
}

// The version names the package file: nothing but a plain version text may pass.
TEST(ParseSettings, HostileVersionTextsAreRefused) {
  // Four backslashes in the source are two in the JSON and one after parsing, so the parser really
  // sees ..\..\evil. Fewer could make the JSON itself invalid, and the row would then fail for
  // another reason. The names at the end are Windows device names, which stay reserved in any
  // letter case and with an extension.
  const char* const hostile[] = {"..\\\\..\\\\evil", "../x", "a/b", "a\\\\b", "C:x", "..", ".hidden", "1.0..2",
                                 "1.0 beta", "%TEMP%", "ver*", "COM1", "NUL.1", "con", "Lpt9.2.0", "aux.", "1.0."};
  for (const char* version : hostile) {
    const std::string body =
        Answer(std::string(R"("version":")") + version + R"(","win_url":"https://a.test/b","win_md5":"cc")");
    VersionSettings settings;
    EXPECT_FALSE(CVersionFetcher::ParseSettings(body, settings, Arch::kX64)) << version;
    EXPECT_FALSE(settings.IsValid()) << version;
  }
  // The counterpart: names that merely begin like a device, such as COM10, CONSOLE.1 and nul1,
  // must pass. The check therefore has to compare the whole part before the first dot and not just
  // its beginning.
  for (const char* version : {"2.37.19", "6.1.0-beta_2", "120.0.6099.71", "COM10", "CONSOLE.1", "nul1"}) {
    VersionSettings settings;
    const std::string body =
        Answer(std::string(R"("version":")") + version + R"(","win_url":"https://a.test/b","win_md5":"cc")");
    EXPECT_TRUE(CVersionFetcher::ParseSettings(body, settings, Arch::kX64)) << version;
  }
}

// One config is changed step by step, so the version carries over while brand and product name
// select the aid. An empty OS version drops the whole os_version parameter and does not send it
// without a value.
TEST(SettingsRequest, PathAndHostFollowTheProductKind) {
  ConfigInfo config;
  config.productVersion = L"2.37.19";
  config.brand = L"kestrodesk";
  EXPECT_EQ(BuildSettingsPath(config, L"10.0.19045"),
            L"service/settings/v3/?device_platform=pc&brand=kestrodesk&aid=1190538&os=windows&update_type=downloader"
            L"&version_code=2.37.19&os_version=10.0.19045");
  config.brand = L"tilo";
  config.productNameEn = L"Tilo";
  EXPECT_EQ(BuildSettingsPath(config, L""),
            L"service/settings/v3/?device_platform=pc&brand=tilo&aid=613894&os=windows&update_type=downloader"
            L"&version_code=2.37.19");
  config.productNameEn = L"Kestro";
  config.brand = L"kestro";
  EXPECT_EQ(BuildSettingsPath(config, L"6.1.7601"),
            L"service/settings/v3/?device_platform=pc&brand=kestro&aid=613907&os=windows&update_type=downloader"
            L"&version_code=2.37.19&os_version=6.1.7601");
  // The test build points both hosts at the one loopback service, spelt differently.
  const struct {
    ProductKind kind;
    const wchar_t* host;
  } hosts[] = {{kProductKindOther, L"localhost"},
               {kProductKindKestro, L"localhost"},
               {kProductKindKestroDesk, L"localhost"},
               {kProductKindMabeTilo, L"localhost:443"}};
  // The product kind is printed as a number, so a failure names the row that did not match.
  for (const auto& h : hosts) EXPECT_EQ(GetSettingsHost(h.kind), h.host) << static_cast<int>(h.kind);
}

}  // namespace
