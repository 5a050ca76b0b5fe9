// The package entries: the format chosen by the first bytes, the embedded package
// (ORVIK_RES_PACKAGE_ZIP of this test program) with a temporary folder of the test's own,
// failures and their codes, and the launcher and uninstaller written for the unzip mode.
#include <gtest/gtest.h>

#include "foundation/system/ProcessUtils.h"
#include "installer/package/PackageInstall.h"
#include "tests/support/PackageTestSupport.h"

using namespace package_test;

namespace {

// %TEMP% of this test alone while it lives: the embedded package goes there under a fixed name.
class OwnTemp {
 public:
  explicit OwnTemp(const std::wstring& folder) {
    wchar_t old[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TEMP", old, MAX_PATH);
    old_ = old;
    fs::create_directories(folder);
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
  }
  ~OwnTemp() { SetEnvironmentVariableW(L"TEMP", old_.c_str()); }

 private:
  std::wstring old_;
};

TEST(InstallPackage, EachFormatByItsFirstBytesIntoTheVersionFolder) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"package.zip", L"tree-zip"},
      {L"package.7z", L"tree-7z"},
      {L"package.tar.zst", L"tree-tar.zst"},
      {L"tar-named.zip", L"tree-tar.zst"},
  };
  for (const auto& [package, tree] : cases) {
    SCOPED_TRACE(Narrow(package));
    ScratchFolder scratch(L"instpkg");
    const std::wstring dest = scratch / L"KestroDesk\\Application\\6.1.0.0";
    std::string code = "stale";
    ASSERT_EQ(InstallUtils::InstallPackage(Fixture(package), dest, nullptr, 70, 95, &code), 0);
    EXPECT_EQ(code, "stale");  // only failures write the code
    EXPECT_EQ(Tree(dest), Tree(Fixture(tree)));
    EXPECT_TRUE(fs::exists(Fixture(package)));
  }
}

// Every extractor hands its short code to the caller, for the failure report, and logs the
// entry and the reason.
TEST(InstallPackage, FailuresAreMinusSevenWithTheExtractorsCodeAndReason) {
  const struct {
    const wchar_t* package;
    const char* code;
    const char* logged;
  } cases[] = {
      {L"zstd-truncated.tar.zst", "truncated_frame", "truncated zstd frame"},
      {L"tar-hostile-6.tar.zst", "tar_unsafe_entry_path", "unsafe tar entry path: ../evil.txt"},
      {L"tar-sparse-1.0.tar.zst", "tar_entry_type_unsupported", "GNU.sparse records): data/sparse.bin"},
      {L"7z-truncated.7z", "7z_open_archive_failed", "Cannot open file as archive"},
      {L"7z-case.7z", "7z_entry_name_collision", "earlier 'README.txt'): Readme.txt"},
      {L"zip-truncated.zip", "zip_open_failed_os_error_11", "extract zip failed, code: zip_open_failed"},
      {L"zip-hostile.zip", "zip_unsafe_entry_path",
       "UnzipItem '../zip-evil.txt' failed, error=3, the name would land outside the destination"},
      {L"zip-case.zip", "zip_entry_name_collision",
       "UnzipItem 'README.txt' failed, error=11, the name collides with an earlier entry (differs only in "
       "letter case from the earlier 'Readme.txt')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.package));
    ScratchFolder scratch(L"instbad");
    std::string code = "stale";
    const size_t before = LogSize();
    EXPECT_EQ(InstallUtils::InstallPackage(Fixture(c.package), scratch / L"dest", nullptr, 0, 100, &code), -7);
    EXPECT_EQ(code, c.code);
    const std::string log = LogSince(before);
    EXPECT_NE(log.find("Unzip failed, zip_path: "), std::string::npos);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    for (const std::wstring& name : Children(scratch.path())) EXPECT_EQ(name, L"dest");
    EXPECT_TRUE(fs::exists(Fixture(c.package)));
  }
}

TEST(InstallEmbedded, CarriedPackageInstallsAndLeavesNothingInTemp) {
  ScratchFolder scratch(L"instemb");
  OwnTemp temp(scratch / L"temp");
  Recorder rec;
  std::string code = "stale";
  const size_t before = LogSize();
  ASSERT_EQ(InstallUtils::InstallEmbedded(scratch / L"dest", rec.callback(), 70, 95, &code), 0);
  EXPECT_EQ(code, "");
  EXPECT_EQ(Tree(scratch / L"dest"), Tree(Fixture(L"tree-zip")));
  EXPECT_TRUE(Children(scratch / L"temp").empty());
  EXPECT_NE(LogSince(before).find("InstallUtils::Install unzip "), std::string::npos);
  ASSERT_FALSE(rec.calls.empty());
  EXPECT_EQ(rec.calls.back().first, 95);
}

// An administrator's run (every run under Wine) unpacks the carried package from a held file in a
// folder only administrators can change: while the extractor reads, the user's TEMP holds no
// package a same-user program could swap for an archive of its own.
TEST(InstallEmbedded, AdministratorsRunLeavesNoPackageInTheUsersTemp) {
  ASSERT_TRUE(Utils::IsAdmin());
  ScratchFolder scratch(L"instheld");
  OwnTemp temp(scratch / L"temp");
  std::vector<std::wstring> seenInTemp;
  int calls = 0;
  const ProgressCallback watch = [&](int, const std::wstring&) {
    ++calls;
    for (const std::wstring& name : Children(scratch / L"temp")) seenInTemp.push_back(name);
  };
  std::string code;
  ASSERT_EQ(InstallUtils::InstallEmbedded(scratch / L"dest", watch, 70, 95, &code), 0);
  EXPECT_GT(calls, 0);
  EXPECT_TRUE(seenInTemp.empty()) << Narrow(seenInTemp.front());
  EXPECT_EQ(Tree(scratch / L"dest"), Tree(Fixture(L"tree-zip")));
}

TEST(InstallEmbedded, WithoutThePackageResourceFailsWithMinusTenAndNoEmptyFile) {
  ScratchFolder scratch(L"instbare");
  fs::create_directories(scratch / L"temp");
  const std::wstring commandLine = L"\"" + ExeFolder() + L"package_bare_child.exe\" \"" + (scratch / L"dest") + L"\"";
  SetEnvironmentVariableW(L"ORVIK_BARE_TEMP", (scratch / L"temp").c_str());
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  std::wstring mutableLine = commandLine;
  ASSERT_TRUE(CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(exitCode, 10u);  // the child exits with -result
  EXPECT_TRUE(Children(scratch / L"temp").empty());
  EXPECT_FALSE(fs::exists(scratch / L"dest"));
  const std::string log = ReadBytes(scratch / L"temp.log");
  EXPECT_NE(log.find("InstallUtils::Install failed, release orvik.zip to "), std::string::npos) << log;
  EXPECT_NE(log.find("Install failed, release and unzip to "), std::string::npos) << log;
}

TEST(ReleaseEmbeddedPrograms, WritesUninstallerAndLauncherIntoLaunch) {
  ScratchFolder scratch(L"release");
  TestApp app;
  app.GetConfigInfo().exeFileName = L"KestroDesk.exe";
  InstallUtils::ReleaseEmbeddedPrograms(scratch.path(), app.GetConfigInfo());
  // The test program carries the application stand-in as its launcher and the router stand-in as
  // its uninstaller.
  EXPECT_EQ(ReadBytes(scratch / L"launch\\KestroDesk.exe"), ReadBytes(ExeFolder() + L"standin\\KestroDesk.exe"));
  EXPECT_EQ(ReadBytes(scratch / L"launch\\uninstall.exe"),
            ReadBytes(ExeFolder() + L"standin\\KestroLinkRouter.exe"));
}

}  // namespace
