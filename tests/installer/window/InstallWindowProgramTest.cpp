// The installer program without a command, end to end under Xvfb: it opens the install window,
// a second installer started meanwhile ends at once, the start button installs the shipped
// product from the loopback services, and the process ends by itself after the install; the
// telemetry client it runs reports the whole install to the loopback event-log service, or
// keeps it on disk for the next run when the service is down. It installs the shipped product,
// so this program holds the product lock and the settings lock. Each test gives the installers
// a local application data folder of its own, where the client keeps its storage.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/store/TelemetryStore.h"
#include "tests/installer/window/InstallWindowPoints.h"
#include "tests/support/OwnLocalAppData.h"
#include "tests/support/QuietInstallFixture.h"
#include "tests/telemetry/EventLogService.h"
#include "tests/support/SkinnedWindows.h"
#include "tests/support/WaitFor.h"
#include "tests/support/RemoveTree.h"

namespace {

using testing_support::WaitFor;

namespace fs = std::filesystem;
using namespace quiet_test;

HWND FindInstallWindow(DWORD pid) {
  HWND found = nullptr;
  for (HWND window = FindWindowW(L"OrvikInstallWindow", nullptr); window;
       window = FindWindowExW(nullptr, window, L"OrvikInstallWindow", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == pid && IsWindowVisible(window)) found = window;
  }
  return found;
}

// After a window install by an administrator under Wine (no shell window, so nothing starts
// the application as the desktop's user) the window says how to start it; its close button
// lies where the start button was. Presses it once the note shows, or returns at once when the
// window hid by itself; false when neither came.
bool CloseInstalledNote(HWND window, const ProductInstall& install) {
  bool note = false;
  if (!WaitFor([&] {
        note = Contains(install.Log(), "CDownloadWindow::_ShowInstalledNote");
        return note || !IsWindow(window) || !IsWindowVisible(window);
      }))
    return false;
  if (!note) return true;
  Sleep(300);  // its layout
  const POINT close = install_window_test::StartInstallPoint(window);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(close.x, close.y));
  PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(close.x, close.y));
  return true;
}

TEST(InstallWindowProgram, TheStartButtonInstallsAndASecondInstallerEndsAtOnce) {
  installer_test::OwnLocalAppData localAppData;
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  const std::wstring args = L"--disallow_encode_log --ignore_signature --log_dir=\"" + install.Scratch() +
                            L"\" --target_dir=\"" + install.Scratch() + L"\"";
  testing_support::Child first;
  ASSERT_TRUE(testing_support::StartProgram(ExeFolder() + L"OrvikDownloader.exe", args, &first));
  HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = FindInstallWindow(first.pid)) != nullptr; }))
      << install.Log();
  wchar_t caption[128] = {};
  GetWindowTextW(window, caption, 128);
  EXPECT_STREQ(caption, L"KestroDesk");

  // The second installer finds the first one's window and ends with 0, showing nothing.
  testing_support::Child second;
  ASSERT_TRUE(testing_support::StartProgram(ExeFolder() + L"OrvikDownloader.exe", args, &second));
  EXPECT_EQ(second.WaitForExit(), 0u);
  EXPECT_TRUE(Contains(install.Log(), "CheckIsInstallerRunning find wnd:0x"));
  EXPECT_TRUE(Contains(install.Log(), "CheckIsInstallerRunning terminate self"));
  EXPECT_EQ(WaitForSingleObject(first.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  const POINT start = install_window_test::StartInstallPoint(window);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(start.x, start.y));
  PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(start.x, start.y));
  EXPECT_TRUE(WaitFor([&] { return fs::exists(install.In(L"KestroDesk.ini")); })) << install.Log();
  // An administrator's install with no shell window to start the application as the desktop's
  // user: the window stays and says how to start it; nothing was started, and the log says why.
  ASSERT_TRUE(WaitFor([&] { return Contains(install.Log(), "CDownloadWindow::_ShowInstalledNote"); }))
      << install.Log();
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(WaitForSingleObject(first.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(fs::exists(install.In(L"app\\standin-calls.txt"))) << "the application was started";
  ASSERT_TRUE(CloseInstalledNote(window, install));
  // The window hides and the process ends itself 3 s later.
  EXPECT_EQ(first.WaitForExit(), 0u) << install.Log();
  const std::string log = install.Log();
  EXPECT_TRUE(Contains(log, "CDownloadWindow::_StartInstallThread install to"));
  EXPECT_TRUE(Contains(log, "CDownloadWindow::_OnInstallSuccess, launch"));
  EXPECT_TRUE(Contains(log, "_LaunchAgent, the application was not started: no start as the desktop user, error=1400"))
      << log;
  EXPECT_TRUE(Contains(ManifestOf(install), "\"6.1.0.0\""));
  EXPECT_EQ(ReadText(install.In(L"KestroDesk.ini")), "app");
  EXPECT_TRUE(fs::exists(install.In(L"KestroDesk.exe")));
  EXPECT_TRUE(fs::exists(install.In(L"uninstall.exe")));
  EXPECT_TRUE(fs::exists(ProjUtils::GetDesktopShortcutPath(L"KestroDesk", ProjUtils::kInstallModeUser)));
  EXPECT_FALSE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
}

using nlohmann::json;
using telemetry_test::EventLogRequest;
using telemetry_test::EventLogScenario;

// A copy of the installer in a folder of its own, tagged with the channel that names the test's
// event-log scenario: the client's requests go to the installer's fixed hosts, and the service
// files them under the channel.
class TaggedInstaller {
 public:
  explicit TaggedInstaller(const std::string& channel) : folder_(L"tagged-installer") {
    exe_ = folder_ / L"OrvikDownloader.exe";
    EXPECT_TRUE(CopyFileW((ExeFolder() + L"OrvikDownloader.exe").c_str(), exe_.c_str(), FALSE));
    const std::string block = "Tolvenark-PE-Tag={\"channel_name\":\"" + channel + "\"}" + std::string(1, '\0');
    const uint32_t length = static_cast<uint32_t>(block.size() + 4);
    std::ofstream out(fs::path(exe_), std::ios::binary | std::ios::app);
    out << block;
    for (int i = 0; i < 4; ++i) out << static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  const std::wstring& Exe() const { return exe_; }

 private:
  ScratchFolder folder_;
  std::wstring exe_;
};

// Every "install_info" event the service received, by the client's event id (ascending, the
// order the installer reported them in), with the number of times each id came.
struct ReceivedEvents {
  std::map<uint64_t, json> byId;
  std::map<uint64_t, int> copies;
  std::set<uint64_t> requestFrom;
  std::vector<std::string> Stages() const {
    std::vector<std::string> stages;
    for (const auto& [id, event] : byId)
      if (event["params"].contains("install_stage")) stages.push_back(event["params"]["install_stage"]);
    return stages;
  }
};

ReceivedEvents EventsOf(const std::vector<EventLogRequest>& requests) {
  ReceivedEvents received;
  for (const EventLogRequest& request : requests) {
    if (request.path != "/service/2/app_log/" || !request.body.is_object()) continue;
    received.requestFrom.insert(request.body["options"]["request_from"].get<uint64_t>());
    for (const json& event : request.body.value("event_v3", json::array())) {
      if (event.value("event", "") != "install_info") continue;
      const uint64_t id = event["event_id"].get<uint64_t>();
      received.byId[id] = event;
      ++received.copies[id];
    }
  }
  return received;
}

size_t CountPath(const std::vector<EventLogRequest>& requests, const std::string& path) {
  return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                           [&](const EventLogRequest& r) { return r.path == path; }));
}

// The map of a store file of the client, or nothing when it is missing.
std::map<std::string, std::string> StoreEntries(const std::wstring& path) {
  const std::string bytes = ReadText(path);
  if (bytes.empty()) return {};
  return telemetry::TelemetryStore::decode(bytes).map;
}

// The install stages a window install reports, in the order it reports them (the old version
// is set aside before the package is unpacked).
const std::vector<std::string> kInstallStages = {
    "launch_downloader", "click_install",       "kill_process",     "fetch_version",   "download_package",
    "check_package_md5", "backup_old_dir",      "unzip_package",    "release_uninstaller",
    "release_launcher",  "update_ini",          "create_shortcut",  "update_registry", "install_success"};

std::wstring WindowArgs(const ProductInstall& install) {
  return L"--disallow_encode_log --ignore_signature --log_dir=\"" + install.Scratch() + L"\" --target_dir=\"" +
         install.Scratch() + L"\"";
}

// Installs through the start button, pressed once <ready> holds, and waits for the end of the
// process; false when a step did not come.
template <typename Ready>
bool InstallThroughTheWindow(const std::wstring& exe, ProductInstall& install, Ready ready) {
  testing_support::Child installer;
  if (!testing_support::StartProgram(exe, WindowArgs(install), &installer)) return false;
  HWND window = nullptr;
  if (!WaitFor([&] { return (window = FindInstallWindow(installer.pid)) != nullptr; })) return false;
  if (!WaitFor(ready)) return false;
  const POINT start = install_window_test::StartInstallPoint(window);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(start.x, start.y));
  PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(start.x, start.y));
  // The window hides at the end of the install (once its note is closed); the process ends
  // itself soon after, whatever the client's threads are doing.
  if (!CloseInstalledNote(window, install)) return false;
  if (!WaitFor([&] { return !IsWindow(window) || !IsWindowVisible(window); })) return false;
  return installer.WaitForExit() == 0u;
}

const json kServiceAnswer = {{"device_id", 7001}, {"install_id", 9001}, {"message", "success"}, {"config", json::object()}};

TEST(InstallWindowProgram, TheClientReportsTheWholeInstallAndItsIdsStayOnDisk) {
  installer_test::OwnLocalAppData localAppData;
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  EventLogScenario service("window-telemetry");
  service.Answer(200, {{"answer", kServiceAnswer}});
  TaggedInstaller installer(service.Name());
  // The client registers while the window waits for the user (the device queries come first and
  // may take longer than the install itself); the user presses the button after that.
  ASSERT_TRUE(InstallThroughTheWindow(installer.Exe(), install, [&] {
    return CountPath(service.Requests(), "/service/2/device_register/") > 0;
  })) << install.Log();

  const auto requests = service.Requests();
  EXPECT_EQ(CountPath(requests, "/service/2/device_register/"), 1u);
  const ReceivedEvents events = EventsOf(requests);
  EXPECT_EQ(events.Stages(), kInstallStages);
  for (const auto& [id, count] : events.copies) EXPECT_EQ(count, 1) << "event " << id << " came more than once";
  bool packageVersion = false;
  for (const auto& [id, event] : events.byId) {
    const json& params = event["params"];
    EXPECT_EQ(params["app_version"], "6.1.0");
    EXPECT_EQ(params["product_name"], "KestroDesk online installer");
    if (params.contains("package_version")) packageVersion = params["package_version"] == "6.1.0.0";
  }
  EXPECT_TRUE(packageVersion) << "the settings answer's package version";
  EXPECT_EQ(requests.empty() ? json() : requests.front().body["header"]["custom"]["ug_utm_source"], service.Name());

  // The first run's ids are on disk for the next run, although the process was ended from inside.
  const auto cache = StoreEntries(localAppData.ClientStorage() + L"\\vintrel.cache2");
  ASSERT_TRUE(cache.count("cdid"));
  EXPECT_EQ(telemetry::decode_text(cache.at("cdid")).value_or("").size(), 36u);
  ASSERT_TRUE(cache.count("device_id"));
  EXPECT_EQ(telemetry::decode_u64(cache.at("device_id")), 7001u);
  EXPECT_TRUE(StoreEntries(localAppData.ClientStorage() + L"\\vintrel.db2").empty()) << "every event went out";
  // The product's own data folder of other tests never sees the client's storage.
  EXPECT_NE(localAppData.ClientStorage().find(localAppData.path()), std::string::npos);
}

TEST(InstallWindowProgram, WithTheServiceDownTheEventsWaitOnDiskAndTheNextRunSendsThemOnce) {
  installer_test::OwnLocalAppData localAppData;
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  EventLogScenario service("window-telemetry-down");
  service.Answer(503, {{"body", "down"}});
  TaggedInstaller installer(service.Name());
  ASSERT_TRUE(InstallThroughTheWindow(installer.Exe(), install, [&] {
    return CountPath(service.Requests(), "/service/2/device_register/") > 0;
  })) << install.Log();
  EXPECT_TRUE(EventsOf(service.Requests()).byId.empty());
  const auto stored = StoreEntries(localAppData.ClientStorage() + L"\\vintrel.db2");
  EXPECT_GE(stored.size(), kInstallStages.size()) << "every event of the run waits on disk";

  // The next run finds the service up: it registers and sends what the first run kept, once.
  service.ClearRequests();
  service.Answer(200, {{"answer", kServiceAnswer}});
  {
    testing_support::Child next;
    // Its window opens and stays; the test ends it.
    ASSERT_TRUE(testing_support::StartProgram(installer.Exe(), WindowArgs(install), &next));
    EXPECT_TRUE(WaitFor([&] { return EventsOf(service.Requests()).Stages().size() > kInstallStages.size(); }))
        << "the first run's events and the next run's first stage";
    // Sent rows leave the store once the service took them, so they cannot go out again.
    EXPECT_TRUE(WaitFor([&] {
      const auto left = StoreEntries(localAppData.ClientStorage() + L"\\vintrel.db2");
      return std::none_of(stored.begin(), stored.end(), [&](const auto& row) { return left.count(row.first) > 0; });
    }));
  }
  const ReceivedEvents events = EventsOf(service.Requests());
  std::vector<std::string> expected = kInstallStages;
  expected.push_back("launch_downloader");
  EXPECT_EQ(events.Stages(), expected);
  for (const auto& [id, count] : events.copies) EXPECT_EQ(count, 1) << "event " << id << " came more than once";
}

// How a window run ends for the event-log service: the start button is pressed at once (the
// install may well end before the client has registered), and the process, once its window
// hid, keeps going until the service has every event of the run or the bound has passed. With
// a good service every event arrives once before the process ends; a service that is down,
// hangs or answers late only holds the end up to the bound, and the events wait on disk.
TEST(InstallWindowDelivery, EveryEventArrivesOnceBeforeTheEndOrTheEndComesWithinTheBound) {
  const std::wstring skins = ExeFolder() + L"install_skins";
  const std::vector<std::string> failedStages = {"launch_downloader", "click_install", "kill_process",
                                                 "fetch_version"};
  const struct {
    const char* name;
    bool installs;      // else the settings request fails and the failure box is answered
    int status;         // of every event-log answer
    int stallMs;        // before the answers, on stallPath only when it is set
    const char* stallPath;
    bool delivered;     // every event of the run reached the service before the end
  } cases[] = {
      {"success, service up", true, 200, 0, "", true},
      {"failure, service up", false, 200, 0, "", true},
      {"success, service down", true, 503, 0, "", false},
      {"success, service hangs", true, 200, 120000, "", false},
      {"success, uploads answered late", true, 200, 8000, "/service/2/app_log/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installer_test::OwnLocalAppData localAppData;
    ProductInstall install;
    if (c.installs) install.Serve("6.1.0.0", L"old.zip");
    else install.Settings().Configure(R"({"body":"not json"})");
    EventLogScenario service("window-delivery");
    json config = {{"answer", c.status == 200 ? kServiceAnswer : json()}, {"body", "down"}};
    if (c.stallMs) config["stall_ms"] = c.stallMs;
    if (*c.stallPath) config["stall_path"] = c.stallPath;
    service.Answer(c.status, config);
    TaggedInstaller installer(service.Name());

    testing_support::Child run;
    ASSERT_TRUE(testing_support::StartProgram(installer.Exe(), WindowArgs(install), &run));
    HWND window = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (window = FindInstallWindow(run.pid)) != nullptr; })) << install.Log();
    const POINT start = install_window_test::StartInstallPoint(window);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(start.x, start.y));
    PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(start.x, start.y));
    if (!c.installs) {
      ASSERT_TRUE(WaitFor([&] {
        return testing_support::FindShownWindow(L"DuiMessageBox", L"\\OrvikDownloader.exe") != nullptr;
      }))
          << install.Log();
      Sleep(300);  // its first layout
      EXPECT_TRUE(testing_support::PressSkinnedControl(L"DuiMessageBox", skins, L"message_box_en.xml", L"yes",
                                                       L"\\OrvikDownloader.exe"));
    } else {
      ASSERT_TRUE(CloseInstalledNote(window, install)) << install.Log();
    }
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(window) || !IsWindowVisible(window); })) << install.Log();
    const ULONGLONG hidden = GetTickCount64();
    // Ends by itself: a wait for the service that never gives up would hold it here.
    ASSERT_EQ(run.WaitForExit(), 0u) << install.Log();
    const ULONGLONG ended = GetTickCount64();

    // What the service had when the process ended; a late answer's request is already recorded.
    const ReceivedEvents events = EventsOf(service.Requests());
    const auto stored = StoreEntries(localAppData.ClientStorage() + L"\\vintrel.db2");
    for (const auto& [id, count] : events.copies) EXPECT_EQ(count, 1) << "event " << id << " came more than once";
    const std::string log = install.Log();
    if (c.delivered) {
      EXPECT_EQ(events.Stages(), c.installs ? kInstallStages : failedStages);
      EXPECT_TRUE(stored.empty()) << stored.size() << " events were left on disk";
      EXPECT_TRUE(Contains(log, "CDownloadWindow::_Exit, events delivered:1")) << log;
      if (!c.installs) {
        bool failure = false;
        for (const auto& [id, event] : events.byId) {
          if (event["params"].value("error", "") == "FetchVersionFailed") failure = true;
        }
        EXPECT_TRUE(failure) << "the failure event";
      }
    } else {
      EXPECT_TRUE(Contains(log, "CDownloadWindow::_Exit, events delivered:0")) << log;
      EXPECT_FALSE(stored.empty()) << "what did not arrive waits on disk";
    }
    // A request whose answer came too late is on both sides: the events are told apart by id.
    std::set<uint64_t> made;
    for (const auto& [id, event] : events.byId) made.insert(id);
    for (const auto& [key, value] : stored) {
      const json row = json::parse(telemetry::decode_text(value).value_or(""), nullptr, false);
      if (row.is_object() && row.contains("event_id")) made.insert(row["event_id"].get<uint64_t>());
    }
    EXPECT_EQ(made.size(), (c.installs ? kInstallStages.size() + 1 : failedStages.size() + 1))
        << "the stages, and the package version or the failure";
    std::printf("[ delivery ] %s: %zu events made, %zu delivered, %.1f s from the hidden window to the end\n",
                c.name, made.size(), events.byId.size(), (ended - hidden) / 1000.0);
  }
}

// The window's start-up boxes as a user meets them: the signature box of an unsigned installer
// (its log names the cause), the Windows-version box on Windows 8.1 (Wine's per-program version
// for a copy of the installer), and the running-application box. Each box's button and its Esc
// lead where they should; the log tells which box was shown.
TEST(InstallWindowProgram, StartUpBoxesEndTheInstallerOrLetItGoOn) {
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  ASSERT_EQ(install.Install(L""), 0) << install.Log();  // an installed application to find running
  const std::wstring skins = ExeFolder() + L"install_skins";
  // A copy of the installer that Wine runs as on Windows 8.1.
  const std::wstring old81 = install.Scratch() + L"\\OrvikDownloader_win81.exe";
  ASSERT_TRUE(CopyFileW((ExeFolder() + L"OrvikDownloader.exe").c_str(), old81.c_str(), FALSE));
  const wchar_t kAppDefaults[] = L"Software\\Wine\\AppDefaults\\OrvikDownloader_win81.exe";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kAppDefaults, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"win81"), sizeof(L"win81"));
  RegCloseKey(key);
  // The box says only that the package is damaged; the log names the cause and the way out.
  const char* const kUnsigned =
      "the installer carries no signature, status=0x800B0100; a development build runs with --ignore_signature";
  const struct {
    const char* name;
    std::wstring program;
    const wchar_t* args;
    bool appRunning;
    const wchar_t* press;  // "yes" (the box's first button) or "escape"
    const char* logLine;   // the box's own line
    const char* causeLine;  // what the log says of the box's cause, or ""
    bool ends;             // the installer ends after the answer
  } cases[] = {
      {"unsigned, exit", ExeFolder() + L"OrvikDownloader.exe", L"", false, L"yes", "signatures error", kUnsigned, true},
      {"unsigned, closed", ExeFolder() + L"OrvikDownloader.exe", L"", false, L"escape", "signatures error", kUnsigned,
       false},
      {"Windows 8.1, exit", old81, L"--ignore_signature", false, L"yes", "os version is too low, version = 6.3", "",
       true},
      {"Windows 8.1, closed", old81, L"--ignore_signature", false, L"escape", "os version is too low", "", false},
      {"application running, closed", ExeFolder() + L"OrvikDownloader.exe", L"--ignore_signature", true,
       L"escape", "InstallUtils::Install, user choose abort", "", true},
      {"application running, install now", ExeFolder() + L"OrvikDownloader.exe", L"--ignore_signature", true,
       L"yes", "InstallUtils::Install, user choose kill", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PROCESS_INFORMATION app = {};
    if (c.appRunning) app = StartStayingStandIn(install.In(L"app"));
    install.ClearLog();
    const std::wstring args = std::wstring(c.args) + L" --disallow_encode_log --log_dir=\"" + install.Scratch() +
                              L"\" --target_dir=\"" + install.Scratch() + L"\"";
    testing_support::Child installer;
    ASSERT_TRUE(testing_support::StartProgram(c.program, args, &installer));
    const wchar_t* suffix = c.program == old81 ? L"OrvikDownloader_win81.exe" : L"\\OrvikDownloader.exe";
    ASSERT_TRUE(WaitFor([&] { return testing_support::FindShownWindow(L"DuiMessageBox", suffix) != nullptr; }))
        << install.Log();
    Sleep(300);  // its first layout
    const bool pressed = wcscmp(c.press, L"escape") == 0
                             ? testing_support::PressEscape(L"DuiMessageBox", suffix)
                             : testing_support::PressSkinnedControl(L"DuiMessageBox", skins, L"message_box_en.xml",
                                                                    c.press, suffix);
    EXPECT_TRUE(pressed);
    if (c.ends) {
      EXPECT_EQ(installer.WaitForExit(), 0u) << install.Log();
    } else {
      // It goes on to its install window.
      EXPECT_TRUE(WaitFor([&] { return FindInstallWindow(installer.pid) != nullptr; })) << install.Log();
      EXPECT_EQ(WaitForSingleObject(installer.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    EXPECT_TRUE(Contains(install.Log(), c.logLine)) << install.Log();
    EXPECT_TRUE(Contains(install.Log(), c.causeLine)) << install.Log();
    if (c.appRunning) {
      // Only "install now" ends the application; an aborted installer leaves it running.
      const bool ended = WaitForSingleObject(app.hProcess, wcscmp(c.press, L"yes") == 0 ? 10000 : 0) == WAIT_OBJECT_0;
      EXPECT_EQ(ended, wcscmp(c.press, L"yes") == 0);
      TerminateProcess(app.hProcess, 0);
      WaitForSingleObject(app.hProcess, 10000);
      CloseHandle(app.hThread);
      CloseHandle(app.hProcess);
    }
    DeleteFileW(install.In(L"app\\standin-stay").c_str());
    // The Child ends an installer that is still open.
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, kAppDefaults);
}

// How a window install ends: a failure shows its box, whose button ends the installer; a success
// starts the application (through the shell: a process without administrator rights); option "S"
// with an unpacked version folder installs at once into its parent, without page or checks. The
// folder named on the command line is only recognised: the install still takes the package from
// the service and checks its MD5, so nothing of that unchecked folder reaches the version folder.
TEST(InstallWindowProgram, FailureBoxApplicationStartAndTheAutomaticInstall) {
  ProductInstall install;
  const std::wstring skins = ExeFolder() + L"install_skins";
  const std::wstring versionDir = install.Dir() + L"\\6.1.0";
  const struct {
    const char* name;
    bool serviceBroken;
    std::wstring extra;  // before the other options
    bool pressStart;
    const char* logLine;
    bool installed;
  } cases[] = {
      {"settings service broken", true, L"", true, "CDownloadWindow::Install failed", false},
      {"success", false, L"", true, "CDownloadWindow::_OnInstallSuccess, launch", true},
      {"option S", false, L"--S \"" + versionDir + L"\"", false, "already unzipped to", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RemoveTree(install.Dir());
    if (c.serviceBroken) {
      install.Settings().Configure(R"({"body":"not json"})");
    } else {
      install.Serve("6.1.0.0", L"old.zip");
    }
    if (!c.extra.empty()) {
      fs::create_directories(versionDir);
      ASSERT_TRUE(CopyFileW((ExeFolder() + L"standin\\KestroDesk.exe").c_str(), (versionDir + L"\\KestroDesk.exe").c_str(),
                            FALSE));
      https_test::WriteText(versionDir + L"\\planted.txt", "not from the package");
    }
    install.ClearLog();
    const std::wstring args = c.extra + L" --ignore_signature --disallow_encode_log --log_dir=\"" + install.Scratch() +
                              L"\" --target_dir=\"" + install.Scratch() + L"\"";
    testing_support::Child installer;
    ASSERT_TRUE(testing_support::StartProgram(ExeFolder() + L"OrvikDownloader_notadmin.exe", args, &installer));
    if (c.pressStart) {
      HWND window = nullptr;
      ASSERT_TRUE(WaitFor([&] { return (window = FindInstallWindow(installer.pid)) != nullptr; })) << install.Log();
      Sleep(300);
      const POINT start = install_window_test::StartInstallPoint(window);
      PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(start.x, start.y));
      PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(start.x, start.y));
    }
    if (c.serviceBroken) {
      ASSERT_TRUE(WaitFor([&] {
        return testing_support::FindShownWindow(L"DuiMessageBox", L"OrvikDownloader_notadmin.exe") != nullptr;
      })) << install.Log();
      Sleep(300);
      EXPECT_TRUE(testing_support::PressSkinnedControl(L"DuiMessageBox", skins, L"message_box_en.xml", L"yes",
                                                       L"OrvikDownloader_notadmin.exe"));
    }
    EXPECT_EQ(installer.WaitForExit(), 0u) << install.Log();
    const std::string log = install.Log();
    EXPECT_TRUE(Contains(log, c.logLine)) << log;
    EXPECT_EQ(fs::exists(install.In(L"KestroDesk.ini")), c.installed) << log;
    if (!c.extra.empty()) {
      EXPECT_TRUE(Contains(log, "CDownloadWindow::OnUICreated, auto install to")) << log;
      EXPECT_FALSE(Contains(log, "CheckIsInstallerRunning")) << "no checks before an automatic install";
      EXPECT_EQ(install.Package().Requests("GET").size(), 1u) << "the package comes from the service";
      EXPECT_TRUE(Contains(ManifestOf(install), "\"6.1.0.0\"")) << log;
      EXPECT_FALSE(fs::exists(install.In(L"app\\planted.txt"))) << "the given folder's files are not installed";
    }
    if (c.pressStart && c.installed) {
      // The application the window starts records its start beside itself.
      const std::wstring calls = install.In(L"app\\standin-calls.txt");
      EXPECT_TRUE(WaitFor([&] { return fs::exists(calls); })) << log;
    }
  }
}

}  // namespace
