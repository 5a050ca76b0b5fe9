// Project paths and records on real folders, registry keys and processes. Every test works with
// a configuration of its own names (folder, data folder, registry key) so that parallel tests
// in the one Wine prefix never meet.
#include <gtest/gtest.h>
#include <windows.h>

#include <cJSON.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/files/PathUtils.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using ProjUtils::kInstallModeMachine;
using ProjUtils::kInstallModeNone;
using ProjUtils::kInstallModeUser;
using testing_support::UniqueName;

// Installs of every version carry these names; no product configuration changes them.
TEST(InstallLayout, NamesAreTheInstalledOnes) {
  EXPECT_STREQ(ProjUtils::kVersionIniName, L"KestroDesk.ini");
  EXPECT_STREQ(ProjUtils::kUninstallerFileName, L"uninstall.exe");
  EXPECT_STREQ(ProjUtils::kSetAsideSuffix, L".todelete");
}

// A configuration whose names are unique to one test; its registry keys and data folder go
// with it.
struct TestProduct {
  // The data folder lies below the install folder's name, so removing that one folder in the
  // destructor takes both. The executable name stays the same for all tests, which is harmless
  // because each places it in a scratch folder of its own.
  TestProduct() {
    const std::wstring name = UniqueName(L"OrvikProj");
    config.installDirName = name;
    config.dataDirName = name + L"\\User Data";
    config.exeFileName = L"KestroDeskApp.exe";
    config.productInfoKey = L"OrvikTest\\" + name;
  }
  // A test may have registered the product for the user, for the machine, for both or not at all.
  // Both keys are therefore deleted, and a missing one merely returns an error that does not
  // matter here.
  ~TestProduct() {
    const std::wstring key = ProjUtils::GetProductRegKey(config.productInfoKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    testing_support::RemoveTree(Utils::GetLocalAppDataPath(config.installDirName));
  }
  // Writes InstallDir as a setup would, creating the key if needed and replacing an earlier value.
  // The size is in bytes and includes the final null: "C:\x" takes (4 + 1) * 2 = 10.
  void Register(HKEY root, const std::wstring& installDir) const {
    const std::wstring key = ProjUtils::GetProductRegKey(config.productInfoKey);
    RegSetKeyValueW(root, key.c_str(), L"InstallDir", REG_SZ, installDir.c_str(),
                    static_cast<DWORD>((installDir.size() + 1) * sizeof(wchar_t)));
  }
  // Callers append a file name directly, so the result has to end with a backslash.
  std::wstring DataDir() const { return Utils::GetLocalAppDataDir(config.dataDirName, true); }
  ConfigInfo config;
};

// Missing parent folders are made first, because ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the file is complete on return. Empty
// bytes still create an empty file.
void WriteFile(const std::wstring& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(fs::path(path), std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::wstring& path) {
  std::ifstream in{fs::path(path), std::ios::binary};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An install folder with a launcher, the version file and one version folder.
std::wstring MakeInstall(const ScratchFolder& scratch, const ConfigInfo& config) {
  // The path returned has no backslash at its end, whereas the functions under test return folders
  // with one; the tests add it where they compare.
  const std::wstring dir = scratch / L"install";
  WriteFile(dir + L"\\" + config.exeFileName, "launcher");
  WriteFile(dir + L"\\KestroDesk.ini", "6.1.0");
  WriteFile(dir + L"\\6.1.0\\" + config.exeFileName, "app");
  return dir;
}

TEST(ProjUtilsManifest, MainExecutableFromManifestOrFallback) {
  struct Case {
    const char* name;
    const char* manifest;  // null: no manifest.json
    std::vector<std::wstring> files;
    const wchar_t* expected;  // file name chosen, or null for none
    bool fromManifest;
  };
  // Where a name is refused for its form, the file it could lead to is mostly created as well, so
  // that the refusal cannot be put down to a missing file. For "bin\..\..\Evil.exe" the entry
  // "bin\x" is there just to make the bin folder exist. In these raw strings two backslashes are
  // one after JSON decoding, so four make the empty component.
  const Case cases[] = {
      {"launch name exists", R"({"launchName":"Main.exe"})", {L"Main.exe", L"KestroDeskApp.exe"}, L"Main.exe", true},
      {"launch name missing file", R"({"launchName":"Main.exe"})", {L"KestroDeskApp.exe"}, L"KestroDeskApp.exe",
       false},
      {"no launch name", R"({"other":1})", {L"KestroDeskApp.exe"}, L"KestroDeskApp.exe", false},
      {"broken json", R"({"launchName":)", {L"KestroDeskApp.exe"}, L"KestroDeskApp.exe", false},
      {"no manifest, fallback name", nullptr, {L"KestroDesk.exe"}, L"KestroDesk.exe", false},
      {"parent path", R"({"launchName":"..\\Evil.exe"})", {L"..\\Evil.exe", L"KestroDeskApp.exe"}, L"KestroDeskApp.exe", false},
      {"sub folder", R"({"launchName":"bin\\Main.exe"})", {L"bin\\Main.exe", L"KestroDeskApp.exe"},
       L"bin\\Main.exe", true},
      {"forward slash", R"({"launchName":"bin/x64/Main.exe"})", {L"bin\\x64\\Main.exe", L"KestroDeskApp.exe"},
       L"bin\\x64\\Main.exe", true},
      {"parent inside a path", R"({"launchName":"bin\\..\\..\\Evil.exe"})",
       {L"bin\\x", L"..\\Evil.exe", L"KestroDeskApp.exe"},
       L"KestroDeskApp.exe", false},
      {"dot component", R"({"launchName":"bin\\.\\Main.exe"})", {L"bin\\Main.exe", L"KestroDeskApp.exe"},
       L"KestroDeskApp.exe", false},
      {"empty component", R"({"launchName":"bin\\\\Main.exe"})", {L"bin\\Main.exe", L"KestroDeskApp.exe"},
       L"KestroDeskApp.exe", false},
      {"rooted path", R"({"launchName":"\\bin\\Main.exe"})", {L"bin\\Main.exe", L"KestroDeskApp.exe"},
       L"KestroDeskApp.exe", false},
      {"unc path", R"({"launchName":"\\\\host\\share\\Main.exe"})", {L"KestroDeskApp.exe"},
       L"KestroDeskApp.exe", false},
      {"device name", R"({"launchName":"bin\\NUL.exe"})", {L"KestroDeskApp.exe"}, L"KestroDeskApp.exe", false},
      {"absolute path", R"({"launchName":"C:\\Windows\\notepad.exe"})", {L"KestroDeskApp.exe"},
       L"KestroDeskApp.exe", false},
      {"drive relative", R"({"launchName":"C:Main.exe"})", {L"KestroDeskApp.exe"}, L"KestroDeskApp.exe", false},
      {"stream name", R"({"launchName":"Main.exe:alt"})", {L"Main.exe", L"KestroDeskApp.exe"},
       L"KestroDeskApp.exe", false},
      {"nothing to start", R"({"launchName":"Main.exe"})", {}, nullptr, false},
  };
  TestProduct product;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch(L"manifest");
    // One level below the scratch folder, so that "..\Evil.exe" still lands inside it and is
    // removed with it.
    const std::wstring dir = scratch / L"6.1.0";
    fs::create_directories(dir);
    if (c.manifest) WriteFile(dir + L"\\manifest.json", c.manifest);
    for (const std::wstring& file : c.files) WriteFile(dir + L"\\" + file, "exe");
    std::wstring path;
    // Starts as true, so a fallback has to set it to false and cannot pass by leaving it alone.
    bool fromManifest = true;
    const bool found = ProjUtils::GetMainExePath(dir, product.config, &path, &fromManifest);
    ASSERT_EQ(found, c.expected != nullptr);
    // With nothing to start, the two outputs have no expected value.
    if (!found) continue;
    EXPECT_EQ(path, dir + L"\\" + c.expected);
    EXPECT_EQ(fromManifest, c.fromManifest);
  }
}

TEST(ProjUtilsManifest, MissingLaunchNameGivesErrorTextWithTheManifest) {
  ScratchFolder scratch(L"manifest-error");
  WriteFile(scratch / L"manifest.json", R"({"name":"x"})");
  std::wstring error;
  EXPECT_FALSE(ProjUtils::ReadManifestLaunchName(scratch.path(), nullptr, &error));
  // The error has to carry the manifest's text unchanged behind "text=".
  EXPECT_EQ(error, LR"(Not find launchName in manifest.json, text={"name":"x"})");
}

TEST(ProjUtilsInstallDir, NormalizeChosenFolder) {
  TestProduct product;
  const std::wstring idn = product.config.installDirName;
  const std::wstring localAppData = Utils::GetLocalAppDataPath(L"");
  // The expected paths below add their own backslash, so any at the end have to go first.
  std::wstring localNoSlash = localAppData;
  while (!localNoSlash.empty() && localNoSlash.back() == L'\\') localNoSlash.pop_back();
  struct Case {
    std::wstring chosen;
    std::wstring expected;
  };
  // The product's folder name is appended unless the path already ends with it. The whole last
  // component has to match: a folder named with an added "2" still gets the name below it. In the
  // local application data folder, "Application" follows as well, whether the root or the
  // product's folder there was chosen.
  const Case cases[] = {
      {L"D:/Apps/Tools", L"D:\\Apps\\Tools\\" + idn},
      {L"D:\\Apps\\" + idn, L"D:\\Apps\\" + idn},
      {L"D:\\Apps\\x\\", L"D:\\Apps\\x\\" + idn},
      {localNoSlash, localNoSlash + L"\\" + idn + L"\\Application"},
      {localNoSlash + L"\\" + idn, localNoSlash + L"\\" + idn + L"\\Application"},
      {L"D:\\" + idn + L"2", L"D:\\" + idn + L"2\\" + idn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utils::WideToUtf8(c.chosen));
    EXPECT_EQ(ProjUtils::NormalizeInstallDir(c.chosen, product.config), c.expected);
  }
  // Letter case of the last name does not matter.
  std::wstring upper = L"D:\\Apps\\" + idn;
  // CharUpperW changes the buffer in place. The result is expected in the same capitals, so the
  // chosen spelling is kept.
  CharUpperW(upper.data());
  EXPECT_EQ(ProjUtils::NormalizeInstallDir(upper, product.config), upper);
}

// The steps build on each other. An empty InstallDir counts as not installed, a user entry gives
// 1, and the machine entry then gives 2 although the user entry is still there.
TEST(ProjUtilsInstallDir, InstalledModePrefersMachineWide) {
  TestProduct product;
  EXPECT_EQ(ProjUtils::GetInstalledMode(product.config.productInfoKey), 0);
  product.Register(HKEY_CURRENT_USER, L"");
  EXPECT_EQ(ProjUtils::GetInstalledMode(product.config.productInfoKey), 0);
  product.Register(HKEY_CURRENT_USER, L"C:\\x");
  EXPECT_EQ(ProjUtils::GetInstalledMode(product.config.productInfoKey), 1);
  product.Register(HKEY_LOCAL_MACHINE, L"C:\\y");
  EXPECT_EQ(ProjUtils::GetInstalledMode(product.config.productInfoKey), 2);
}

TEST(ProjUtilsInstallDir, RegisteredFolderCountsOnlyWhileItHoldsAnInstall) {
  TestProduct product;
  ScratchFolder scratch(L"installdir");
  const std::wstring install = MakeInstall(scratch, product.config);
  product.Register(HKEY_CURRENT_USER, install);
  EXPECT_TRUE(ProjUtils::IsInstallDir(install, product.config));
  EXPECT_EQ(ProjUtils::GetInstalledDir(product.config, kInstallModeUser), install + L"\\");
  EXPECT_EQ(ProjUtils::GetDefaultInstallDir(product.config, kInstallModeUser), install + L"\\");

  // Removing the version file is enough to end the install, although the launcher, the version
  // folder and the registry entry are all still there.
  fs::remove(install + L"\\KestroDesk.ini");
  EXPECT_FALSE(ProjUtils::IsInstallDir(install, product.config));
  EXPECT_EQ(ProjUtils::GetInstalledDir(product.config, kInstallModeUser), L"");
  // With no usable registered folder the default is the product's own place in the local
  // application data folder. The call also creates it, and the destructor of product removes it,
  // as it lies below installDirName.
  const std::wstring fallback = ProjUtils::GetDefaultInstallDir(product.config, kInstallModeUser);
  EXPECT_EQ(fallback, Utils::GetLocalAppDataPath(product.config.installDirName + L"\\Application\\"));
  EXPECT_TRUE(fs::is_directory(fallback));
}

TEST(ProjUtilsPaths, KeysAndShortcutsByMode) {
  EXPECT_EQ(ProjUtils::GetProductRegKey(L"KestroDesk"), L"Software\\KestroDesk");
  EXPECT_EQ(ProjUtils::GetUninstallRegKey(L"KestroDesk"),
            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestroDesk");
  EXPECT_EQ(ProjUtils::GetDesktopShortcutPath(L"KestroDesk", kInstallModeUser),
            Utils::GetUserDesktopPath(L"KestroDesk.lnk"));
  EXPECT_EQ(ProjUtils::GetDesktopShortcutPath(L"KestroDesk", kInstallModeMachine),
            Utils::GetCommonDesktopPath(L"KestroDesk.lnk"));
  // Without an install mode the user's folder is used, as in user mode.
  EXPECT_EQ(ProjUtils::GetStartMenuShortcutPath(L"KestroDesk", kInstallModeNone),
            Utils::GetUserProgramsPath(L"KestroDesk.lnk"));
  EXPECT_EQ(ProjUtils::GetStartMenuShortcutPath(L"KestroDesk", kInstallModeMachine),
            Utils::GetCommonProgramsPath(L"KestroDesk.lnk"));
  EXPECT_EQ(ProjUtils::GetStartMenuFolderPath(L"KestroDesk", kInstallModeMachine),
            Utils::GetCommonProgramsPath(L"KestroDesk"));
  // If both desktops were the same folder, the comparisons above could not tell the modes apart.
  EXPECT_NE(Utils::GetUserDesktopPath(L""), Utils::GetCommonDesktopPath(L""));
}

TEST(ProjUtilsRecords, ChannelFileAsJsonOrPlainText) {
  struct Case {
    const char* content;  // null: no file
    const wchar_t* expected;
  };
  // The whole content is the channel unless it is JSON with a channel_name that is not empty. So
  // an object without that member, or with an empty one, comes back as its own text. An empty file
  // and a missing one give the same result.
  const Case cases[] = {
      {R"({"channel_name":"store_01"})", L"store_01"},
      {"plain_channel", L"plain_channel"},
      {R"({"other":"x"})", LR"({"other":"x"})"},
      {R"({"channel_name":""})", LR"({"channel_name":""})"},
      {"", L""},
      {nullptr, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(no file)");
    // A product of its own for each case, so that the case without a file does not find the one
    // written before it.
    TestProduct product;
    if (c.content) WriteFile(product.DataDir() + L"channel_name", c.content);
    EXPECT_EQ(ProjUtils::ReadInstallChannel(product.config), c.expected);
  }
}

TEST(ProjUtilsRecords, UpdateReportAppendsOneObjectPerLine) {
  TestProduct product;
  const std::wstring report = Utils::GetLocalAppDataPath(product.config.dataDirName + L"\\update\\update_report.json");
  // Makes sure the append has to create the folder itself.
  ASSERT_FALSE(fs::exists(fs::path(report).parent_path()));
  ProjUtils::AppendUpdateReport(product.config.dataDirName, "update_install_admin_task", "", "version", "6.1.0",
                                "ret", "0");
  ProjUtils::AppendUpdateReport(product.config.dataDirName, "update_launcher_drag_file", "", "file_ex",
                                "\xE6\x96\x87.txt", "", "");
  std::istringstream lines(ReadFile(report));
  std::vector<std::string> records;
  for (std::string line; std::getline(lines, line);) records.push_back(line);
  ASSERT_EQ(records.size(), 2u);
  // All seven members are expected in this order, those with empty values too.
  const char* expectedNames[] = {"event_name", "fail_reason", "extra1_key", "extra1_val",
                                 "extra2_key", "extra2_val", "timestamp"};
  const char* expectedEvents[] = {"update_install_admin_task", "update_launcher_drag_file"};
  for (size_t i = 0; i < records.size(); ++i) {
    cJSON* record = cJSON_Parse(records[i].c_str());
    ASSERT_NE(record, nullptr) << records[i];
    size_t index = 0;
    // cJSON keeps members as a linked list in document order, so walking it checks the order as
    // well as the names. The bound is checked before expectedNames is indexed.
    for (cJSON* member = record->child; member; member = member->next, ++index) {
      ASSERT_LT(index, 7u);
      EXPECT_STREQ(member->string, expectedNames[index]);
    }
    EXPECT_EQ(index, 7u);
    EXPECT_STREQ(cJSON_GetObjectItem(record, "event_name")->valuestring, expectedEvents[i]);
    const double timestamp = cJSON_GetObjectItem(record, "timestamp")->valuedouble;
    // A rough lower bound that a zero or unset time would miss; the exact moment is not known
    // here.
    EXPECT_GT(timestamp, 1.7e9);
    cJSON_Delete(record);
  }
  EXPECT_NE(records[1].find("\xE6\x96\x87.txt"), std::string::npos);
}

// A copy of the sleeping test child under a folder, started from there.
struct RunningCopy {
  // Processes are told apart by the path of their image, so the program has to lie at exePath
  // before it starts; its file name there becomes the process's name.
  RunningCopy(const std::wstring& exePath) {
    fs::create_directories(fs::path(exePath).parent_path());
    fs::copy_file(testing_support::ChildPath(), exePath);
    testing_support::StartProgram(exePath, L"sleep", &child);
  }
  testing_support::Child child;
};

TEST(ProjUtilsProcesses, FindsTheApplicationOfAnInstallOnly) {
  TestProduct product;
  ScratchFolder scratch(L"processes");
  const std::wstring install = scratch / product.config.installDirName;
  const std::wstring sibling = install + L"2";
  WriteFile(install + L"\\KestroDesk.ini", "6.1.0");
  WriteFile(sibling + L"\\KestroDesk.ini", "6.1.0");
  // The copies are declared after scratch and so destroyed before it, which matters because
  // Windows does not delete the file of a running program. Two of them should be found; Helper.exe
  // has the wrong name, and the loose one has no KestroDesk.ini above its version folder.
  RunningCopy inVersion(install + L"\\6.1.0\\KestroDeskApp.exe");
  RunningCopy otherName(install + L"\\6.1.0\\Helper.exe");
  RunningCopy noIni(scratch / L"loose\\6.1.0\\KestroDeskApp.exe");
  RunningCopy inSibling(sibling + L"\\6.1.0\\KestroDeskApp.exe");
  ASSERT_NE(inVersion.child.pid, 0u);
  ASSERT_NE(inSibling.child.pid, 0u);

  auto pidsFound = [&](const std::wstring& filter) {
    std::vector<CFoundProcess> found;
    ProjUtils::FindProductProcesses(product.config, &found, filter);
    std::vector<DWORD> pids;
    for (const CFoundProcess& process : found) {
      // The search is not limited to this test, and the executable name is common to all
      // TestProduct objects, so processes outside the scratch folder are dropped.
      if (Utils::StartsWithNoCase(process.imagePath, scratch.path())) pids.push_back(process.pid);
    }
    // The order in which processes are listed is not fixed, so both sides are sorted before they
    // are compared.
    std::sort(pids.begin(), pids.end());
    return pids;
  };
  std::vector<DWORD> both = {inVersion.child.pid, inSibling.child.pid};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(pidsFound(L""), both);
  // The sibling's path begins with the same characters, so a plain prefix comparison would wrongly
  // find it too; the filter has to end at a folder boundary.
  EXPECT_EQ(pidsFound(install), std::vector<DWORD>{inVersion.child.pid});
  // The filter also has to work in other letter case and with a backslash at its end.
  std::wstring upper = sibling + L"\\";
  CharUpperW(upper.data());
  EXPECT_EQ(pidsFound(upper), std::vector<DWORD>{inSibling.child.pid});
}

}  // namespace
