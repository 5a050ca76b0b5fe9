// Install stage and failure events through the process-wide reporter, and the failure notes.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/app/EventReporter.h"
#include "foundation/product/InstallStage.h"
#include "foundation/app/OrvikApp.h"

namespace {

// Puts a recording delegate behind the one process-wide EventReporter, drives it through an
// application object or directly, and compares what arrived. The journal belongs to the fixture
// and outlives the delegates that write to it, so even their destruction is recorded. The reporter
// outlives each test, so a test that installs a delegate must put the plain base one back before
// its own data goes away. The tests of the fixed names and of the failure notes need no delegate
// of their own.
struct Journal {
  std::vector<std::string> calls;
  std::vector<EventParams> events;
};

// Reports go to events and the other operations to calls, so the journal does not show how a
// report was ordered against an Init or a Flush.
class RecordingDelegate : public EventReporterDelegate {
 public:
  RecordingDelegate(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  ~RecordingDelegate() override { journal_.calls.push_back(name_ + ".destroy"); }
  void Init(const ConfigInfo&) override { journal_.calls.push_back(name_ + ".init"); }
  void Uninit() override { journal_.calls.push_back(name_ + ".uninit"); }
  void Report(const EventParams& params) override { journal_.events.push_back(params); }
  void Flush() override { journal_.calls.push_back(name_ + ".flush"); }

 private:
  Journal& journal_;
  std::string name_;
};

// The command line is parsed first so that options such as --lang are in place for the two steps
// after it. A failed configuration skips the language, and either failure gives -1.
class EventsApp : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override {
    _ParseCmdLine(cmdLine);
    return _InitConfigInfo() && _InitLanguage() ? 0 : -1;
  }
};

// Puts a fresh recording delegate in place and the do-nothing one back afterwards.
class EventsTest : public testing::Test {
 protected:
  void SetUp() override { EventReporter::Instance().SetDelegate(std::make_unique<RecordingDelegate>(journal_, "rec")); }
  // Runs while journal_ still exists: the replaced delegate writes its uninit and destroy entries
  // through a reference to it.
  void TearDown() override { EventReporter::Instance().SetDelegate(std::make_unique<EventReporterDelegate>()); }
  Journal journal_;
};

TEST(InstallNames, StagesAndCodesKeepTheirWireNames) {
  // The stages are written as plain numbers, so renumbering the enum shows up here. 15 and -1 lie
  // just outside the named range 0 to 14 and must give the fallback name.
  const std::pair<int, const char*> stages[] = {
      {0, "launch_downloader"}, {1, "click_install"}, {2, "kill_process"}, {3, "fetch_version"},
      {4, "download_package"}, {5, "check_package_md5"}, {6, "unzip_package"}, {7, "backup_old_dir"},
      {8, "release_uninstaller"}, {9, "release_launcher"}, {10, "update_ini"}, {11, "create_shortcut"},
      {12, "update_registry"}, {13, "install_success"}, {14, "install_canceled"}, {15, "unknown_stage"},
      {-1, "unknown_stage"}};
  for (const auto& [stage, name] : stages) EXPECT_EQ(GetInstallStageName(stage), name) << stage;
  // The eleven codes from -10000 to -9990 have names; -10001 and -9989, the neighbours on either
  // side, and 0 fall back to "Unknown error".
  const std::pair<int, const char*> codes[] = {
      {-10000, "KillProecessTimeout"}, {-9999, "FetchVersionFailed"}, {-9998, "DownloadPackageFailed"},
      {-9997, "CheckPackageMd5Failed"}, {-9996, "UnzipPackageFailed"}, {-9995, "BackupOldAppDirFailed"},
      {-9994, "ReleaseUninstallerFailed"}, {-9993, "ReleaseLauncherFailed"},
      {-9992, "UpdateLauncherIniFailed"}, {-9991, "CreateShortcutFailed"}, {-9990, "UpdateRegistryFailed"},
      {-9989, "Unknown error"}, {-10001, "Unknown error"}, {0, "Unknown error"}};
  for (const auto& [code, name] : codes) EXPECT_EQ(GetInstallStateCodeName(code), name) << code;
}

// SetInstallStage sends an event by itself, which is the first one expected. An empty third
// argument leaves unzip_error_code out altogether, and last_error_code is text, so it carries
// either a number such as "-5" or a message. Whole events are compared, so an additional member
// fails the test as well.
TEST_F(EventsTest, StageAndFailureEventsCarryExactlyTheirMembers) {
  EventsApp app;
  app.SetInstallStage(kStageFetchVersion);
  EXPECT_EQ(COrvikApp::GetInstallStage(), kStageFetchVersion);
  app.ReportInstallError(kUnzipPackageFailed, -5, "");
  app.ReportInstallError(kUnzipPackageFailed, 2, "tar header broken");
  app.ReportDownloadError("HTTP status 500");
  const std::vector<EventParams> expected = {
      {{"install_stage", "fetch_version"}},
      {{"error", "UnzipPackageFailed"}, {"last_error_code", "-5"}},
      {{"error", "UnzipPackageFailed"}, {"last_error_code", "2"}, {"unzip_error_code", "tar header broken"}},
      {{"error", "DownloadPackageFailed"}, {"last_error_code", "HTTP status 500"}},
  };
  EXPECT_EQ(journal_.events, expected);
}

TEST_F(EventsTest, ReplacingTheDelegateUninitialisesThenDestroysTheOldOne) {
  EventReporter::Instance().Init(ConfigInfo());
  EventReporter::Instance().SetDelegate(std::make_unique<RecordingDelegate>(journal_, "second"));
  EventReporter::Instance().Flush();
  EventReporter::Instance().Uninit();
  EventReporter::Instance().Report({{"k", "v"}});  // still reaches the delegate after Uninit
  // There is no "second.init": SetDelegate does not initialise the new delegate, even though the
  // old one had been. What TearDown adds to the journal comes after this check.
  EXPECT_EQ(journal_.calls, (std::vector<std::string>{"rec.init", "rec.uninit", "rec.destroy", "second.flush",
                                                       "second.uninit"}));
  EXPECT_EQ(journal_.events.size(), 1u);
}

// The threads of this process now; a delegate that starts a worker of its own shows here.
int OwnThreadCount() {
  int count = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry = {};
  // Thread32First fails unless the structure's size is filled in beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// The base delegate takes every call and does nothing with it. Each call goes through the front
// to the base class's own operation; after each one its initialised flag is still down, no thread
// was started, nothing was thrown, and the front keeps the delegate until the next one replaces
// it.
TEST(EventReporterDefault, BaseDelegateAcceptsEverything) {
  // Notes each call and then runs the base class's own version by its qualified name, so the test
  // exercises the real base code. Deriving also gives access to initialized_. The references point
  // to locals of the test, which therefore has to replace the probe before it ends.
  struct Probe : EventReporterDelegate {
    Probe(std::vector<std::string>& calls, int& destroyed) : calls_(calls), destroyed_(destroyed) {}
    ~Probe() override { ++destroyed_; }
    void Init(const ConfigInfo& config) override {
      calls_.push_back("init");
      EventReporterDelegate::Init(config);
    }
    void Uninit() override {
      calls_.push_back("uninit");
      EventReporterDelegate::Uninit();
    }
    void Report(const EventParams& params) override {
      calls_.push_back("report");
      EventReporterDelegate::Report(params);
    }
    void Flush() override {
      calls_.push_back("flush");
      EventReporterDelegate::Flush();
    }
    bool Initialized() const { return initialized_; }
    std::vector<std::string>& calls_;
    int& destroyed_;
  };
  std::vector<std::string> calls;
  int destroyed = 0;
  auto owned = std::make_unique<Probe>(calls, destroyed);
  // Ownership moves to the reporter, so this pointer is only for looking and is dead once the next
  // SetDelegate destroys the probe.
  const Probe* probe = owned.get();
  EventReporter::Instance().SetDelegate(std::move(owned));
  ConfigInfo config;
  config.productAppId = 1190538;
  EventReporter& front = EventReporter::Instance();
  // The names must match what Probe records, because they build the expected list. The order
  // includes a report after Uninit and a second Init, which must be accepted as well.
  const struct {
    const char* name;
    std::function<void()> call;
  } steps[] = {
      {"init", [&] { front.Init(config); }},
      {"report", [&] { front.Report({{"install_stage", "x"}}); }},
      {"report", [&] { front.Report({}); }},
      {"flush", [&] { front.Flush(); }},
      {"uninit", [&] { front.Uninit(); }},
      {"report", [&] { front.Report({{"error", "after uninit"}}); }},
      {"init", [&] { front.Init(ConfigInfo()); }},
      {"flush", [&] { front.Flush(); }},
  };
  { SCOPED_TRACE("first trace"); }  // gtest starts its thread-local watcher on the first trace
  // The baseline for the comparison after each step, taken once the test framework's own thread is
  // running, so that thread is not blamed on the delegate.
  const int threads = OwnThreadCount();
  ASSERT_GT(threads, 0);
  std::vector<std::string> expected;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_NO_THROW(step.call());
    // The list grows with each step, so every call must arrive exactly once and in order: after
    // the third step it is init, report, report.
    expected.push_back(step.name);
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(probe->Initialized());
    EXPECT_EQ(OwnThreadCount(), threads);
    EXPECT_EQ(destroyed, 0);
  }
  EventReporter::Instance().SetDelegate(std::make_unique<EventReporterDelegate>());
  // Replacement calls Uninit again although a step already did; the probe's destruction then takes
  // the counter from 0 to 1.
  expected.push_back("uninit");
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(destroyed, 1);
}

// Codes -10000, -9997, -9996 and -1 share the antivirus note, -9999 and -9998 have notes of their
// own, and the others tried, among them 0 and 7, get the retry note. Run comes first because the
// texts depend on the language it loads.
TEST(InstallErrorNote, MapsCodesToTheirTexts) {
  EventsApp app;
  ASSERT_EQ(app.Run(L"--lang=en"), 0);
  const std::wstring antivirus = app.GetLocaleText("Orvik_Installer_CloseAntivirusNote");
  const std::wstring retry = app.GetLocaleText("Orvik_Installer_RetryNote");
  const std::pair<int, std::wstring> cases[] = {
      {-10000, antivirus}, {-9997, antivirus}, {-9996, antivirus}, {-1, antivirus},
      {-9999, app.GetLocaleText("Orvik_Installer_FetchVersionFail")},
      {-9998, app.GetLocaleText("Orvik_Installer_DownloadPackageFail")},
      {-9995, retry}, {0, retry}, {7, retry}};
  for (const auto& [code, text] : cases) EXPECT_EQ(app.GetInstallErrorNote(code), text) << code;
  // The rows above compare looked-up texts with each other and would also agree if every lookup
  // came back empty; this pins one to real English wording.
  EXPECT_EQ(antivirus.substr(0, 5), L"Oops,");
}

}  // namespace
