// The quiet install as a test fixture: the shipped product installed by the installer program
// against the loopback settings and package services, from real packages of the stand-in
// application. It touches the shipped product's registry keys, shortcuts and data folder, so a
// test program that uses it holds the product lock and the settings lock.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/product/ProjUtils.h"
#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/Md5.h"
#include "foundation/text/StringUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpsService.h"
#include "tests/support/InstallTestApp.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitFor.h"

namespace quiet_test {

using https_test::ReadText;
using https_test::Scenario;

inline const wchar_t kProductKey[] = L"Software\\KestroDesk";
inline const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestroDesk";

inline std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline std::string Fixture(const std::wstring& name) { return ReadText(ExeFolder() + L"quiet_fixtures\\" + name); }

inline std::wstring RegText(HKEY root, const wchar_t* key, const wchar_t* value) {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof(buffer);
  if (RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return L"";
  return buffer;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every value of a key as text, by name; empty when the key is missing.
inline std::map<std::wstring, std::string> KeyValues(HKEY root, const wchar_t* key) {
  std::map<std::wstring, std::string> values;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD chars = 256;
    BYTE data[4096];
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegEnumValueW(opened, i, name, &chars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    values[name] = std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), size);
  }
  RegCloseKey(opened);
  return values;
}

// Starts a program and waits for its end; its exit code, or 0x7777 when it did not start.
inline int RunProgram(const std::wstring& exe, const std::wstring& args,
                      testing_support::StartAs as = testing_support::StartAs::kThisToken) {
  return testing_support::RunToEnd(exe, args, as);
}

// The shell registrations that the installed application makes for itself below HKCU (the
// installer makes none): key, value name, what the application writes there, and whether the key
// is the product's own or one that other programs share.
struct ShellRegistration {
  const wchar_t* key;
  const wchar_t* name;
  std::wstring data;
  bool ownKey;
};
inline std::vector<ShellRegistration> ApplicationShellRegistrations(const std::wstring& installDir) {
  return {{L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"KestroDesk",
           L"\"" + installDir + L"\\KestroDesk.exe\" --autorun", false},
          {L"Software\\Classes\\CLSID\\{E2B94F16-7C3A-4D59-8A21-3F6C0D9B7E54}", L"app_path", installDir + L"\\", true},
          {L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\{E2B94F16-7C3A-4D59-8A21-3F6C0D9B7E54}", L"",
           L"KestroDesk", true},
          {L"Software\\Classes\\KestroDesk.Image", L"", L"KestroDesk image", true},
          {L"Software\\Classes\\.png\\OpenWithProgids", L"KestroDesk.Image", L"", false},
          {L"Software\\RegisteredApplications", L"KestroDesk", L"Software\\KestroDesk\\Capabilities", false}};
}

// Writes them as the application does at its start.
inline void RegisterTheShellAsTheApplicationDoes(const std::wstring& installDir) {
  for (const ShellRegistration& r : ApplicationShellRegistrations(installDir)) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, r.key, r.name, REG_SZ, r.data.c_str(),
                              static_cast<DWORD>((r.data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
}

inline void RemoveTheApplicationsShellRegistrations() {
  for (const ShellRegistration& r : ApplicationShellRegistrations(L"")) {
    if (r.ownKey)
      RegDeleteTreeW(HKEY_CURRENT_USER, r.key);
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, r.key, r.name);
  }
}

// The shipped product's records of the current user and the machine, removed before and after.
class ProductInstall {
 public:
  ProductInstall() : scratch_(L"quiet-install") {
    Clean();
    dataDir_ = Utils::GetLocalAppDataDir(app_.GetConfigInfo().dataDirName, false);
    DeleteFileW((dataDir_ + L"\\update\\update_report.json").c_str());
  }
  ~ProductInstall() { Clean(); }

  // The service answers with this package, cut once at 40 % when dropped is set.
  void Serve(const std::string& version, const std::wstring& package, bool dropped = false) {
    const std::string bytes = Fixture(package);
    CMd5 md5;
    md5.Update(bytes.data(), bytes.size());
    package_.AddFile(L"pkg.zip", bytes);
    package_.ClearRequests();
    std::string config = R"({"file":"pkg.zip")";
    if (dropped) config += R"(,"drop_after":)" + std::to_string(bytes.size() * 40 / 100);
    package_.Configure(config + "}");
    const std::string answer = R"({"msg":"success","data":{"settings":{"orvik_update_address":{"version":")" +
                               version + R"(","win_url":")" + package_.Url("pkg.zip", true) +
                               R"(","win_md5":")" + md5.ToString() + R"("}}}})";
    settings_.Configure(R"({"body":)" + Quoted(answer) + "}");
  }
  int Install(const std::wstring& extra, const wchar_t* program = L"OrvikDownloader.exe",
              testing_support::StartAs as = testing_support::StartAs::kThisToken) {
    return RunProgram(ExeFolder() + program, Arguments(extra), as);
  }
  std::wstring Arguments(const std::wstring& extra) const {
    return L"--command=quiet_install --disallow_encode_log --log_dir=\"" + scratch_.path() + L"\" --target_dir=\"" +
           scratch_.path() + L"\" " + extra;
  }
  std::string Log() const { return ReadText(scratch_ / L"KestroDesk-installer.log"); }
  void ClearLog() const { DeleteFileW((scratch_ / L"KestroDesk-installer.log").c_str()); }
  // The last launcher run's log (each run starts it anew).
  std::string LauncherLog() const { return ReadText(dataDir_ + L"\\sdk_storage\\log\\KestroDesk-launcher.log"); }
  std::wstring Dir() const { return scratch_ / L"KestroDesk"; }
  std::wstring In(const std::wstring& name) const { return Dir() + L"\\" + name; }
  const std::wstring& Scratch() const { return scratch_.path(); }
  const std::wstring& DataDir() const { return dataDir_; }
  std::string Report() const { return ReadText(dataDir_ + L"\\update\\update_report.json"); }
  Scenario& Settings() { return settings_; }
  Scenario& Package() { return package_; }
  const ConfigInfo& Config() const { return app_.GetConfigInfo(); }

 private:
  static void Clean() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      RegDeleteTreeW(root, kProductKey);
      RegDeleteTreeW(root, kUninstallKey);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\OrvikTest\\TaskStandIn\\KestroDeskUpdateTaskMachineUA");
    RemoveTheApplicationsShellRegistrations();
    for (ProjUtils::InstallMode mode : {ProjUtils::kInstallModeUser, ProjUtils::kInstallModeMachine}) {
      DeleteFileW(ProjUtils::GetDesktopShortcutPath(L"KestroDesk", mode).c_str());
      DeleteFileW(ProjUtils::GetStartMenuShortcutPath(L"KestroDesk", mode).c_str());
    }
  }

  install_test::TestApp app_;
  ScratchFolder scratch_;
  std::wstring dataDir_;
  Scenario settings_{"settings", "settings443"};
  Scenario package_{"quiet-package"};
};

inline std::string ManifestOf(const ProductInstall& install) { return ReadText(install.In(L"app\\manifest.json")); }

// Runs the installed launcher as a shortcut does and waits until the version it started has
// recorded its start (the stand-in appends one line per start in its own folder, after the
// launcher has handed over); the number of recorded launcher starts, once it reaches <expected>.
inline size_t LaunchAndCountStarts(const ProductInstall& install, size_t expected,
                                   testing_support::StartAs as = testing_support::StartAs::kThisToken) {
  EXPECT_EQ(RunProgram(install.In(L"KestroDesk.exe"), L"", as), 0);
  size_t lines = 0;
  for (int i = 0; i < 400 && lines < expected; ++i) {
    if (i > 0) Sleep(50);
    lines = 0;
    // The launcher adds "--start_time"; the uninstaller's own start of the application does not.
    const std::string calls = ReadText(install.In(L"app\\standin-calls.txt"));
    for (size_t at = calls.find("--start_time="); at != std::string::npos; at = calls.find("--start_time=", at + 1))
      ++lines;
  }
  return lines;
}

// Where the installer's test variant says that it holds (tests/support/hooks/StopPointHook.cpp).
inline std::wstring SignalFile(const ProductInstall& install) { return install.Scratch() + L"\\stop-signal"; }

// Starts the installer's test variant on the upgrade, to hold at <stopAt> (null: nowhere). With
// <appStays> the old version's application, which its uninstaller starts for a clean-up call,
// stays up as a slow one would, so that what the installer started still runs when it ends.
inline bool StartHeldAt(const ProductInstall& install, const char* stopAt, bool appStays, testing_support::Child* installer) {
  install.ClearLog();
  const std::wstring signal = SignalFile(install);
  for (const wchar_t* end : {L"", L".go", L".points"}) DeleteFileW((signal + end).c_str());
  const std::wstring name = stopAt ? Utils::Utf8ToWide(stopAt) : L"";
  SetEnvironmentVariableW(L"ORVIK_STOP_AT", stopAt ? name.c_str() : nullptr);
  SetEnvironmentVariableW(L"ORVIK_STOP_SIGNAL", stopAt ? signal.c_str() : nullptr);
  SetEnvironmentVariableW(L"ORVIK_STANDIN_STAY", appStays ? L"1" : nullptr);
  const bool started =
      testing_support::StartProgram(ExeFolder() + L"OrvikDownloader_stoppoints.exe", install.Arguments(L""), installer);
  SetEnvironmentVariableW(L"ORVIK_STOP_AT", nullptr);
  SetEnvironmentVariableW(L"ORVIK_STOP_SIGNAL", nullptr);
  SetEnvironmentVariableW(L"ORVIK_STANDIN_STAY", nullptr);
  return started;
}

// Waits until <signal> exists; false when the installer ended first, or after a minute (an
// installer that neither gets there nor ends hangs).
inline bool WaitForSignal(const testing_support::Child& installer, const std::wstring& signal) {
  for (int i = 0; i < 6000; ++i) {
    if (GetFileAttributesW(signal.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    if (WaitForSingleObject(installer.process.get(), 10) != WAIT_TIMEOUT) break;
  }
  return GetFileAttributesW(signal.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// "running", "ended", or how the look failed (with the handle and the error), for messages that
// tell a stopped process from a handle that went bad.
inline std::string ProcessState(HANDLE process) {
  const DWORD result = WaitForSingleObject(process, 0);
  if (result == WAIT_TIMEOUT) return "running";
  if (result == WAIT_OBJECT_0) return "ended";
  const DWORD error = GetLastError();
  char text[96];
  std::snprintf(text, sizeof(text), "wait result %lu, handle=%p, error=%lu", result, static_cast<void*>(process), error);
  return text;
}

// Starts the stand-in that lies in the folder so that it stays up, and waits until it runs.
inline PROCESS_INFORMATION StartStayingStandIn(const std::wstring& folder) {
  static int count = 0;
  https_test::WriteText(folder + L"\\standin-stay", "");
  const std::wstring readyName =
      L"orvik-quiet-ready-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(count++);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
  SetEnvironmentVariableW(L"ORVIK_STANDIN_READY", readyName.c_str());
  std::wstring cmd = L"\"" + folder + L"\\KestroDesk.exe\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION started = {};
  const BOOL created = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &started);
  const DWORD error = GetLastError();
  SetEnvironmentVariableW(L"ORVIK_STANDIN_READY", nullptr);
  EXPECT_TRUE(created) << "error=" << error;
  if (created) {
    EXPECT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  }
  CloseHandle(ready);
  return started;
}

// The temporary copies that runs of the uninstaller leave in the temporary folder, or, for an
// administrator's run (every run under Wine), in admin-only folders below the machine's temp
// folder (each is deleted only at the next restart).
inline std::set<std::wstring> UninstallerCopies() {
  std::set<std::wstring> names;
  const auto collect = [&names](const std::wstring& pattern) {
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do names.insert(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
  };
  collect(Utils::GetTempPath(L"unst*-copied.exe"));
  WIN32_FIND_DATAW folder = {};
  const std::wstring machineTemp = Utils::GetMachineTempDir();
  HANDLE folders = FindFirstFileW((machineTemp + L"orvikunst-*").c_str(), &folder);
  if (folders == INVALID_HANDLE_VALUE) return names;
  do collect(machineTemp + folder.cFileName + L"\\unst*-copied.exe");
  while (FindNextFileW(folders, &folder));
  FindClose(folders);
  return names;
}

// What an install leaves outside its version folder, to compare before and after.
struct InstallEntries {
  std::string versionFile, launcher, uninstaller, desktopShortcut, startMenuShortcut;
  std::map<std::wstring, std::string> productKey, uninstallEntry;
  std::map<std::wstring, std::wstring> shell;  // the application's shell registrations, "key\\name"
  bool operator==(const InstallEntries&) const = default;

  static std::map<std::wstring, std::wstring> ShellOf(const ProductInstall& install) {
    std::map<std::wstring, std::wstring> found;
    for (const ShellRegistration& r : ApplicationShellRegistrations(install.Dir())) {
      wchar_t data[1024] = {};
      DWORD size = sizeof(data);
      if (RegGetValueW(HKEY_CURRENT_USER, r.key, r.name, RRF_RT_REG_SZ, nullptr, data, &size) == ERROR_SUCCESS)
        found[std::wstring(r.key) + L"\\" + r.name] = data;
    }
    return found;
  }

  static InstallEntries Of(const ProductInstall& install) {
    return {ReadText(install.In(L"KestroDesk.ini")),
            ReadText(install.In(L"KestroDesk.exe")),
            ReadText(install.In(L"uninstall.exe")),
            ReadText(ProjUtils::GetDesktopShortcutPath(L"KestroDesk", ProjUtils::kInstallModeUser)),
            ReadText(ProjUtils::GetStartMenuShortcutPath(L"KestroDesk", ProjUtils::kInstallModeUser)),
            KeyValues(HKEY_CURRENT_USER, kProductKey),
            KeyValues(HKEY_CURRENT_USER, kUninstallKey),
            ShellOf(install)};
  }
};

// The previous version (6.1.0.0, its programs of product version 6.0.0) installed for the
// current user by its own installer; what it left outside its version folder.
inline void InstallThePreviousVersion(ProductInstall& install, InstallEntries* entries) {
  install.Serve("6.1.0.0", L"old.zip");
  ASSERT_EQ(install.Install(L"", L"previous\\OrvikDownloader.exe"), 0) << install.Log();
  ASSERT_TRUE(ReadText(install.In(L"uninstall.exe")) == ReadText(ExeFolder() + L"previous\\OrvikUninstaller.exe"));
  ASSERT_EQ(RegText(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion"), L"6.0.0");
  RegisterTheShellAsTheApplicationDoes(install.Dir());
  *entries = InstallEntries::Of(install);
  ASSERT_EQ(entries->shell.size(), ApplicationShellRegistrations(install.Dir()).size());
}

// What an upgrade works with beside the version folder, and none of it may outlast the upgrade
// or its taking back: the unpacked package, the old version set aside, the journal of the
// upgrade and its saved copy, and the version file set aside.
inline std::set<std::wstring> UpgradeLeftovers(const ProductInstall& install) {
  std::set<std::wstring> left;
  for (const wchar_t* name :
       {L"app.tmp", L"app.todelete", L"install.journal", L"install.journal.saved", L"KestroDesk.ini.aside"}) {
    if (GetFileAttributesW(install.In(name).c_str()) != INVALID_FILE_ATTRIBUTES) left.insert(name);
  }
  return left;
}

inline std::string Names(const std::set<std::wstring>& names) {
  std::string text;
  for (const std::wstring& name : names) text += Utils::WideToUtf8(name) + " ";
  return text;
}

// The previous version as InstallThePreviousVersion left it: its launcher, uninstaller, version
// file, shortcuts, entries and version folder, and nothing of an upgrade beside them.
inline void ExpectThePreviousVersionAsBefore(const ProductInstall& install, const InstallEntries& before) {
  const InstallEntries after = InstallEntries::Of(install);
  EXPECT_TRUE(after.versionFile == before.versionFile && after.launcher == before.launcher &&
              after.uninstaller == before.uninstaller)
      << install.Log() << "\nlast launcher run:\n" << install.LauncherLog();
  EXPECT_TRUE(after.desktopShortcut == before.desktopShortcut && after.startMenuShortcut == before.startMenuShortcut);
  EXPECT_EQ(after.productKey, before.productKey);
  EXPECT_EQ(after.uninstallEntry, before.uninstallEntry);
  EXPECT_EQ(after.shell, before.shell);
  EXPECT_TRUE(ReadText(install.In(L"KestroDesk.exe")) == ReadText(ExeFolder() + L"previous\\OrvikLauncher.exe"));
  EXPECT_TRUE(Contains(ManifestOf(install), "\"6.1.0.0\"")) << ManifestOf(install);
  EXPECT_EQ(Names(UpgradeLeftovers(install)), "");
}

// The new version (6.2.0.0, the current programs of product version 6.1.0) installed or
// upgraded to by the current installer.
inline void InstallTheNewVersion(ProductInstall& install) {
  install.Serve("6.2.0.0", L"new.zip");
  ASSERT_EQ(install.Install(L""), 0) << install.Log();
  EXPECT_TRUE(Contains(ManifestOf(install), "\"6.2.0.0\"")) << ManifestOf(install);
  EXPECT_TRUE(ReadText(install.In(L"KestroDesk.exe")) == ReadText(ExeFolder() + L"OrvikLauncher.exe"));
  EXPECT_EQ(RegText(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion"), L"6.1.0");
}

// Runs the uninstall entry's own command quietly and waits until the install is gone.
inline void UninstallThroughTheEntry(const ProductInstall& install) {
  std::wstring commandLine = RegText(HKEY_CURRENT_USER, kUninstallKey, L"UninstallString") + L" --quiet";
  ASSERT_NE(commandLine.find(L"uninstall.exe"), std::wstring::npos);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &started));
  WaitForSingleObject(started.hProcess, INFINITE);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  EXPECT_TRUE(testing_support::WaitFor([&] { return !std::filesystem::exists(install.Dir()); }))
      << "left in the install folder";
  EXPECT_TRUE(KeyValues(HKEY_CURRENT_USER, kProductKey).empty());
  EXPECT_TRUE(KeyValues(HKEY_CURRENT_USER, kUninstallKey).empty());
  EXPECT_FALSE(std::filesystem::exists(ProjUtils::GetDesktopShortcutPath(L"KestroDesk", ProjUtils::kInstallModeUser)));
  EXPECT_FALSE(
      std::filesystem::exists(ProjUtils::GetStartMenuShortcutPath(L"KestroDesk", ProjUtils::kInstallModeUser)));
}

}  // namespace quiet_test
