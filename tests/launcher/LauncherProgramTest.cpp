// The launcher program run for real under Wine: from an install folder of its own, with the
// stand-in application in version folders, real compatibility-layer values, and elevated run
// requests checked against real Authenticode signatures (the updating name's holders:
// UpdatingNameTest.cpp).
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/trust/AdminOnlyFolder.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MessageBoxCloser.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SparseFile.h"
#include "tests/support/StandInTaskScheduler.h"
#include "tests/support/TrustedTestCa.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinDir;

const wchar_t kLayersKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

std::wstring Signed(const wchar_t* name) { return BinDir() + L"launcher_signing\\" + name; }
std::wstring StandInApp() { return BinDir() + L"standin\\KestroDesk.exe"; }

std::string ReadFile(const std::wstring& path) {
  std::ifstream in{fs::path(path), std::ios::binary};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::wstring& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(fs::path(path), std::ios::binary) << bytes;
}

using testing_support::RunResult;

RunResult RunProgram(const std::wstring& program, const std::wstring& args) {
  return testing_support::RunClosingBoxes(program, args);
}

// An install folder: the signed launcher at its root, version folders with the stand-in
// application, and the stand-in's call log named through the environment.
class LauncherInstall {
 public:
  LauncherInstall() : scratch_(L"launcher") {
    dir_ = scratch_ / L"KestroDesk";
    fs::create_directories(dir_);
    fs::copy_file(Signed(L"KestroDesk.exe"), Launcher());
    callLog_ = scratch_ / L"calls.txt";
    SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", callLog_.c_str());
  }
  ~LauncherInstall() {
    SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", nullptr);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kLayersKey, Launcher().c_str());
  }
  std::wstring Launcher() const { return dir_ + L"\\KestroDesk.exe"; }
  std::wstring Path(const std::wstring& sub) const { return dir_ + L"\\" + sub; }
  void AddVersion(const std::wstring& name) const {
    fs::create_directories(Path(name));
    fs::copy_file(StandInApp(), Path(name + L"\\KestroDesk.exe"));
  }
  void SetVersionFile(const std::string& text) const { WriteFile(Path(L"KestroDesk.ini"), text); }
  // The stand-in's recorded command lines, waiting up to 10 s for the first.
  std::vector<std::string> Calls(bool wait = true) const {
    for (int i = 0; wait && i < 100 && !fs::exists(callLog_); ++i) Sleep(100);
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(callLog_));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
  std::vector<std::wstring> Entries() const {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  ScratchFolder scratch_;
  std::wstring dir_;
  std::wstring callLog_;
};

// A program the launcher copied for a task request: in a folder of its own below the machine's
// temp folder, "KestroDeskRun-<16 hex digits>".
bool IsTaskProgramCopy(const std::wstring& path) {
  const std::wstring prefix = Utils::GetMachineTempDir() + L"KestroDeskRun-";
  if (path.size() < prefix.size() + 17 || _wcsnicmp(path.c_str(), prefix.c_str(), prefix.size()) != 0) return false;
  return path[prefix.size() + 16] == L'\\';
}

std::vector<std::wstring> TaskProgramFolders() {
  std::vector<std::wstring> folders;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(Utils::GetMachineTempDir(), ignored)) {
    if (IsTaskProgramCopy(entry.path().wstring() + L"\\")) folders.push_back(entry.path().wstring());
  }
  return folders;
}

// Test clean-up: the copies' folders, once their programs have ended (up to 5 s).
void RemoveTaskProgramFolders() {
  std::vector<CFoundProcess> running;
  for (int i = 0; i < 50; ++i, Sleep(100)) {
    running.clear();
    Utils::FindProcessesUnderDir(Utils::GetMachineTempDir(), &running);
    if (std::none_of(running.begin(), running.end(),
                     [](const CFoundProcess& p) { return IsTaskProgramCopy(p.imagePath); }))
      break;
  }
  for (const std::wstring& folder : TaskProgramFolders()) testing_support::RemoveTree(folder);
}

std::wstring UpdateMarkerPath() { return Utils::GetLocalAppDataPath(L"KestroDesk\\User Data\\update\\update.task"); }

TEST(LauncherLaunch, StartsCurrentVersionFromAppAndRemovesOthers) {
  LauncherInstall install;
  install.AddVersion(L"2.37.19");
  install.AddVersion(L"2.37.20");
  install.AddVersion(L"app");  // an older "app" that the current version replaces
  install.AddVersion(L"2.0.0.todelete-5");
  fs::create_directories(install.Path(L"leftover"));
  install.SetVersionFile("2.37.20");

  EXPECT_EQ(RunProgram(install.Launcher(), L"--foo \"bar baz\" /debugbreak").exitCode, 0u);
  const std::vector<std::string> calls = install.Calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string expectedStart = "\"" + Utils::WideToUtf8(install.Path(L"app\\KestroDesk.exe")) +
                                    "\" --foo \"bar baz\" /debugbreak --start_time=";
  EXPECT_EQ(calls[0].substr(0, expectedStart.size()), expectedStart) << calls[0];
  EXPECT_EQ(ReadFile(install.Path(L"KestroDesk.ini")), "app");
  EXPECT_EQ(install.Entries(), (std::vector<std::wstring>{L"KestroDesk.exe", L"KestroDesk.ini", L"app"}));
}

// An administrator's own run (under Wine every run is one) tests the paths dragged onto the
// launcher and reports each kind it finds; only a run elevated for a caller leaves them alone.
TEST(LauncherLaunch, AnAdministratorsOwnRunReportsDraggedPaths) {
  LauncherInstall install;
  install.AddVersion(L"app");
  install.SetVersionFile("app");
  ScratchFolder dragged(L"dragged");
  WriteFile(dragged / L"notes.txt", "x");
  WriteFile(dragged / L"Start.LNK", "x");
  const std::wstring report = Utils::GetLocalAppDataPath(L"KestroDesk\\User Data\\update\\update_report.json");
  const std::wstring log = Utils::GetLocalAppDataDir(L"KestroDesk\\User Data", true) +
                           L"\\sdk_storage\\log\\KestroDesk-launcher.log";
  const size_t reportBefore = ReadFile(report).size();
  const size_t logBefore = ReadFile(log).size();

  const std::wstring args = L"\"" + (dragged / L"notes.txt") + L"\" \"" + dragged.path() + L"\" \"" +
                            (dragged / L"Start.LNK") + L"\" \"" + (dragged / L"gone.txt") + L"\"";
  EXPECT_EQ(RunProgram(install.Launcher(), args).exitCode, 0u);
  EXPECT_EQ(install.Calls().size(), 1u);
  const std::string logged = ReadFile(log).substr(logBefore);
  for (const char* line : {"CmdLine size is 4", "CmdLine[0] is other path", "CmdLine[1] is dir path",
                           "CmdLine[2] is lnk path"})
    EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
  std::vector<std::string> kinds;
  std::istringstream records(ReadFile(report).substr(reportBefore));
  for (std::string line; std::getline(records, line);) {
    if (line.find("\"update_launcher_drag_file\"") == std::string::npos) continue;
    const size_t at = line.find("\"extra1_val\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    const size_t start = at + 14;
    kinds.push_back(line.substr(start, line.find('"', start) - start));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"file", "dir", "lnk"})) << "a missing path is only logged";
}

// What an ended or failed install leaves beside the version folder never keeps the launcher from
// starting the install's version, and the start removes it: a set-aside folder or an unfinished
// unpack whatever it holds, and an old version that was set aside when the new one never came.
TEST(LauncherLaunch, LeftoversOfAnEndedUpgradeGoAtTheNextStart) {
  const struct {
    const char* name;
    std::vector<const wchar_t*> versions;  // folders with the main executable
    std::vector<const wchar_t*> files;     // other leftovers
  } cases[] = {
      {"set aside and unfinished beside the version", {L"app"}, {L"app.todelete\\left.txt", L"app.tmp\\half.bin"}},
      {"set-aside copies with a main executable", {L"app", L"app.todelete", L"app.todelete-1700000000"}, {}},
      {"the version only under its set-aside name", {L"app.todelete"}, {L"app.tmp\\KestroDesk.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherInstall install;
    for (const wchar_t* version : c.versions) install.AddVersion(version);
    for (const wchar_t* file : c.files) WriteFile(install.Path(file), "x");
    install.SetVersionFile("app");
    EXPECT_EQ(RunProgram(install.Launcher(), L"").exitCode, 0u);
    const std::vector<std::string> calls = install.Calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string expectedStart = "\"" + Utils::WideToUtf8(install.Path(L"app\\KestroDesk.exe")) + "\"";
    EXPECT_EQ(calls[0].substr(0, expectedStart.size()), expectedStart) << calls[0];
    EXPECT_EQ(install.Entries(), (std::vector<std::wstring>{L"KestroDesk.exe", L"KestroDesk.ini", L"app"}));
  }
}

// A journal that only looks huge (sparse, 64 GB) is refused from its size, as a damaged one is,
// and the application starts.
TEST(LauncherLaunch, AHugeSparseJournalIsRefusedAndTheApplicationStarts) {
  LauncherInstall install;
  // The user's own start of a per-user install: a run without administrator rights, which may
  // follow the folder's journal and so reads it.
  fs::copy_file(Signed(L"KestroDesk-notadmin.exe"), install.Launcher(), fs::copy_options::overwrite_existing);
  install.AddVersion(L"app");
  install.SetVersionFile("app");
  ASSERT_TRUE(testing_support::MakeSparseFile(install.Path(L"install.journal"), 64LL << 30));
  EXPECT_EQ(RunProgram(install.Launcher(), L"").exitCode, 0u);
  const std::vector<std::string> calls = install.Calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string expectedStart = "\"" + Utils::WideToUtf8(install.Path(L"app\\KestroDesk.exe")) + "\"";
  EXPECT_EQ(calls[0].substr(0, expectedStart.size()), expectedStart) << calls[0];
  EXPECT_EQ(install.Entries(),
            (std::vector<std::wstring>{L"KestroDesk.exe", L"KestroDesk.ini", L"app", L"install.journal.refused"}));
}

std::wstring LauncherLogPath() {
  return Utils::GetLocalAppDataDir(L"KestroDesk\\User Data", true) + L"\\sdk_storage\\log\\KestroDesk-launcher.log";
}

// The lines that one launcher run wrote to the user's launcher log after <from>, which other
// runs and parallel tests write too.
std::string LinesOf(DWORD pid, size_t from) {
  const std::string log = ReadFile(LauncherLogPath());
  const std::string tag = Utils::WideToUtf8(Utils::Format(L"[%5d][", static_cast<int>(pid)));
  std::string lines;
  std::istringstream in(from < log.size() ? log.substr(from) : "");
  for (std::string line; std::getline(in, line);)
    if (line.find(tag) != std::string::npos) lines += line + "\n";
  return lines;
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

constexpr char kWaitingLine[] = "is locked by another run, waiting";
constexpr char kNotWaitedLine[] = "not waited for";
constexpr char kStalledLine[] = "has shown no progress";
constexpr char kTakenBackLine[] = "an interrupted install is taken back";

// Starts that run at once: each to its end, its boxes closed as a user would; exit codes in order.
struct StartsAtOnce {
  std::vector<testing_support::Child> children;
  std::vector<DWORD> codes;
  int boxes = 0;
  StartsAtOnce(const std::wstring& launcher, size_t count) : children(count) {
    for (testing_support::Child& child : children)
      EXPECT_TRUE(testing_support::StartProgram(launcher, L"", &child));
  }
  void WaitAll() {
    std::vector<testing_support::MessageBoxCloser> closers;
    for (const testing_support::Child& child : children) closers.emplace_back(child.pid);
    for (size_t i = 0; i < children.size(); ++i) {
      for (int tick = 0; tick < 1200 && WaitForSingleObject(children[i].process.get(), 100) == WAIT_TIMEOUT; ++tick)
        for (testing_support::MessageBoxCloser& closer : closers) closer.CloseShown();
      DWORD code = 0xDEADBEEF;
      GetExitCodeProcess(children[i].process.get(), &code);
      codes.push_back(code);
    }
    for (const testing_support::MessageBoxCloser& closer : closers) boxes += static_cast<int>(closer.closed().size());
  }
};

// <install> with the signed launcher of a standard user's build and version "app" current; the
// journal scope that names it.
ProjUtils::JournalScope SignedAppInstall(LauncherInstall& install) {
  fs::copy_file(Signed(L"KestroDesk-notadmin.exe"), install.Launcher(), fs::copy_options::overwrite_existing);
  install.AddVersion(L"app");
  install.SetVersionFile("app");
  ProjUtils::JournalScope scope;
  scope.productKey = L"KestroDesk";
  scope.installDir = ProjUtils::WithoutTrailingSlash(install.Path(L""));
  scope.versionDirName = L"app";
  return scope;
}

// Ten starts at once (a double click, several files opened with the product) on an install whose
// interrupted upgrade one of them settles: the others wait while the settle goes on and start once
// it has ended; none gives up, none says the product updates, none starts the application on the
// folder being settled, and every one starts it.
void TenStartsWhileOneSettles(size_t savedBytes) {  // the old icon the journal saved; 0: none
  {
    const struct {
      size_t savedBytes;
    } c = {savedBytes};
    LauncherInstall install;
    const ProjUtils::JournalScope scope = SignedAppInstall(install);
    std::string oldIcon;
    {
      ProjUtils::InstallJournal journal(scope, ProjUtils::kInstallModeUser);
      if (c.savedBytes) {
        oldIcon.resize(c.savedBytes);
        for (size_t i = 0; i < oldIcon.size(); ++i) oldIcon[i] = static_cast<char>('A' + (i * 7919) % 26);
        WriteFile(install.Path(L"icon.ico"), oldIcon);
        ProjUtils::SavedInstallEntries saved;
        saved.files = {ProjUtils::SaveFile(install.Path(L"icon.ico"))};
        ASSERT_TRUE(journal.RecordSaved(L" icon", saved));
        WriteFile(install.Path(L"icon.ico"), "icon B");
      }
      ASSERT_TRUE(journal.Record(ProjUtils::JournalStep::kStaging));
    }
    fs::create_directories(install.Path(L"app.tmp"));  // what the ended unpack left
    const size_t logFrom = ReadFile(LauncherLogPath()).size();

    StartsAtOnce starts(install.Launcher(), 10);
    starts.WaitAll();
    EXPECT_EQ(starts.codes, std::vector<DWORD>(10, 0u));
    EXPECT_EQ(starts.boxes, 0);
    std::vector<std::string> calls;
    for (int i = 0; i < 100 && (calls = install.Calls()).size() < starts.children.size(); ++i) Sleep(100);
    EXPECT_EQ(calls.size(), starts.children.size());
    int settled = 0;
    for (const testing_support::Child& child : starts.children) {
      const std::string lines = LinesOf(child.pid, logFrom);
      settled += Has(lines, kTakenBackLine) ? 1 : 0;
      EXPECT_FALSE(Has(lines, kNotWaitedLine)) << lines;
      EXPECT_FALSE(Has(lines, "install journal left in place")) << lines;
    }
    EXPECT_EQ(settled, 1);
    std::vector<std::wstring> expected = {L"KestroDesk.exe", L"KestroDesk.ini", L"app"};
    if (c.savedBytes) {
      expected.push_back(L"icon.ico");
      EXPECT_TRUE(ReadFile(install.Path(L"icon.ico")) == oldIcon) << "the old icon is back whole";
    }
    EXPECT_EQ(install.Entries(), expected);
  }
}

TEST(LauncherLaunch, TenStartsAtOnceWhileOneSettlesAJournalAllStartTheApplication) { TenStartsWhileOneSettles(0); }

// The same with a settle that takes long: the journal's saved copy of the old icon is 60 MB.
TEST(LauncherLaunch, TenStartsAtOnceWhileOneSettlesALargeSavedCopyAllWaitForItsEnd) {
  TenStartsWhileOneSettles(60u << 20);
}

// A same-user program that holds the folder's lock file (no sharing) changes nothing there: ten
// starts at once do at once what the folder says, without the lock and changing nothing. With no
// journal the application starts (from the version folder as it is: nothing is renamed); beside a
// journal each says the product is updating and the journal stays for its owner.
TEST(LauncherLaunch, AProgramHoldingTheFolderLockIsNotWaitedFor) {
  const struct {
    const char* name;
    bool journal;
    DWORD exitCode;
  } cases[] = {{"no journal", false, 0u}, {"beside a journal", true, static_cast<DWORD>(-11)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherInstall install;
    fs::copy_file(Signed(L"KestroDesk-notadmin.exe"), install.Launcher(), fs::copy_options::overwrite_existing);
    install.AddVersion(L"2.37.20");  // a start that may change the folder renames it to "app"
    install.SetVersionFile("2.37.20");
    if (c.journal) WriteFile(install.Path(L"install.journal"), "an upgrade's journal");
    UniqueHandle program(CreateFileW(install.Path(L"install.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(program);
    const size_t logFrom = ReadFile(LauncherLogPath()).size();

    StartsAtOnce starts(install.Launcher(), 10);
    starts.WaitAll();
    EXPECT_EQ(starts.codes, std::vector<DWORD>(10, c.exitCode));
    for (const testing_support::Child& child : starts.children) {
      const std::string lines = LinesOf(child.pid, logFrom);
      EXPECT_TRUE(Has(lines, "is locked by a run that changes nothing now: not waited for")) << lines;
      EXPECT_FALSE(Has(lines, kWaitingLine)) << lines;
    }
    if (c.journal) {
      EXPECT_EQ(starts.boxes, 10);
      EXPECT_TRUE(install.Calls(false).empty());
      EXPECT_EQ(ReadFile(install.Path(L"install.journal")), "an upgrade's journal");
    } else {
      std::vector<std::string> calls;
      for (int i = 0; i < 100 && (calls = install.Calls()).size() < starts.children.size(); ++i) Sleep(100);
      EXPECT_EQ(calls.size(), starts.children.size());
    }
    program.reset();
    DeleteFileW(install.Path(L"install.lock").c_str());
    EXPECT_EQ(ReadFile(install.Path(L"KestroDesk.ini")), "2.37.20");
    std::vector<std::wstring> expected = {L"2.37.20", L"KestroDesk.exe", L"KestroDesk.ini"};
    if (c.journal) expected.push_back(L"install.journal");
    EXPECT_EQ(install.Entries(), expected);
  }
}

// The holder of a journal's folder is waited for while it shows progress and no longer: one that
// went quiet (stuck, or not ours) gets the updating box once the stall bound has passed, with
// nothing changed; one that keeps showing progress past that bound is waited for to its end,
// and the start then settles what it left and starts the application.
TEST(LauncherLaunch, TheHolderOfAJournalsFolderIsWaitedForOnlyWhileItShowsProgress) {
  const struct {
    const char* name;
    bool beats;
    DWORD exitCode;
    const char* logged;
  } cases[] = {
      {"a holder that went quiet", false, static_cast<DWORD>(-11), kStalledLine},
      {"a holder that beats past the stall bound, then ends", true, 0u, "taken once the other run let it go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherInstall install;
    const ProjUtils::JournalScope scope = SignedAppInstall(install);
    ProjUtils::InstallFolderLock holder;
    ASSERT_TRUE(holder.Take(scope.installDir, false, ProjUtils::LockUse::kChangeNow));
    {
      ProjUtils::InstallJournal journal(scope, ProjUtils::kInstallModeUser);
      journal.BeatOn(&holder);
      ASSERT_TRUE(journal.Record(ProjUtils::JournalStep::kStaging));
    }
    fs::create_directories(install.Path(L"app.tmp"));
    const size_t logFrom = ReadFile(LauncherLogPath()).size();

    StartsAtOnce start(install.Launcher(), 1);
    if (c.beats) {
      // The holder goes on beating until the start waits, then for longer than the stall bound.
      const DWORD pid = start.children[0].pid;
      for (int i = 0; i < 600 && !Has(LinesOf(pid, logFrom), kWaitingLine); ++i) {
        holder.Beat();
        Sleep(50);
      }
      const ULONGLONG until = GetTickCount64() + ProjUtils::kInstallLockStallMs + 3000;
      while (GetTickCount64() < until) {
        holder.Beat();
        Sleep(50);
      }
      holder.Release();
    }
    start.WaitAll();
    const std::string lines = LinesOf(start.children[0].pid, logFrom);
    EXPECT_EQ(start.codes, std::vector<DWORD>{c.exitCode});
    EXPECT_TRUE(Has(lines, c.logged)) << lines;
    EXPECT_TRUE(Has(lines, kWaitingLine)) << lines;
    if (c.beats) {
      EXPECT_TRUE(Has(lines, kTakenBackLine)) << lines;
      EXPECT_EQ(install.Calls().size(), 1u);
      EXPECT_EQ(install.Entries(), (std::vector<std::wstring>{L"KestroDesk.exe", L"KestroDesk.ini", L"app"}));
    } else {
      EXPECT_TRUE(holder.held());
      EXPECT_EQ(start.boxes, 1);
      EXPECT_TRUE(install.Calls(false).empty());
      EXPECT_TRUE(fs::exists(install.Path(L"install.journal")));
      EXPECT_TRUE(fs::exists(install.Path(L"app.tmp")));
    }
  }
}

TEST(LauncherLaunch, PendingUpdateKeepsOtherVersions) {
  LauncherInstall install;
  install.AddVersion(L"2.37.19");
  install.AddVersion(L"app");
  install.SetVersionFile("APP");
  WriteFile(UpdateMarkerPath(), "");
  const DWORD exitCode = RunProgram(install.Launcher(), L"").exitCode;
  fs::remove(UpdateMarkerPath());
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(install.Calls().size(), 1u);
  EXPECT_EQ(ReadFile(install.Path(L"KestroDesk.ini")), "APP");  // same name in other case: no rewrite
  EXPECT_EQ(install.Entries(),
            (std::vector<std::wstring>{L"2.37.19", L"KestroDesk.exe", L"KestroDesk.ini", L"app"}));
}

TEST(LauncherLaunch, NoMainExecutableShowsTheBoxAndFails) {
  LauncherInstall install;
  fs::create_directories(install.Path(L"2.37.20"));
  install.SetVersionFile("2.37.20");
  const RunResult result = RunProgram(install.Launcher(), L"");
  EXPECT_EQ(static_cast<int>(result.exitCode), -4);
  EXPECT_EQ(result.boxesClosed, 1);
  EXPECT_TRUE(fs::exists(install.Path(L"2.37.20")));
}

// A configuration that names the main executable otherwise: the launcher renames the file it
// found by the fallback name before it starts it; a file named by the version's manifest keeps
// its name and place.
TEST(LauncherLaunch, TheFoundMainExecutableTakesTheConfiguredName) {
  const struct {
    const char* name;
    const wchar_t* manifest;  // null: none
    const wchar_t* file;      // the stand-in's place in "app"
    const wchar_t* started;   // what starts, relative to "app"
    const wchar_t* gone;      // what no longer exists, or null
  } cases[] = {
      {"fallback name", nullptr, L"KestroDesk.exe", L"KestroDeskApp.exe", L"KestroDesk.exe"},
      {"manifest name", LR"({"launchName":"bin\\Main.exe"})", L"bin\\Main.exe", L"bin\\Main.exe", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherInstall install;
    fs::remove(install.Launcher());
    fs::copy_file(BinDir() + L"OrvikLauncher_renamedexe.exe", install.Launcher());
    fs::create_directories(fs::path(install.Path(std::wstring(L"app\\") + c.file)).parent_path());
    fs::copy_file(StandInApp(), install.Path(std::wstring(L"app\\") + c.file));
    if (c.manifest) WriteFile(install.Path(L"app\\manifest.json"), Utils::WideToUtf8(c.manifest));
    install.SetVersionFile("app");
    EXPECT_EQ(RunProgram(install.Launcher(), L"").exitCode, 0u);
    const std::vector<std::string> calls = install.Calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string expectedStart = "\"" + Utils::WideToUtf8(install.Path(std::wstring(L"app\\") + c.started)) + "\"";
    EXPECT_EQ(calls[0].substr(0, expectedStart.size()), expectedStart) << calls[0];
    EXPECT_TRUE(fs::exists(install.Path(std::wstring(L"app\\") + c.started)));
    if (c.gone) {
      EXPECT_FALSE(fs::exists(install.Path(std::wstring(L"app\\") + c.gone)));
    }
  }
}

// A main executable that Windows cannot start: the "Failed" box, exit -4, and the version file
// is not rewritten.
TEST(LauncherLaunch, AnApplicationThatCannotStartShowsTheFailedBox) {
  LauncherInstall install;
  WriteFile(install.Path(L"2.37.20\\KestroDesk.exe"), "not a program");
  install.SetVersionFile("2.37.20");
  const RunResult result = RunProgram(install.Launcher(), L"");
  EXPECT_EQ(static_cast<int>(result.exitCode), -4);
  EXPECT_EQ(result.boxesClosed, 1);
  EXPECT_EQ(result.boxCaption, L"Failed");
  // The switch to the default folder happened before the start and stays.
  EXPECT_TRUE(fs::exists(install.Path(L"app\\KestroDesk.exe")));
  EXPECT_EQ(ReadFile(install.Path(L"KestroDesk.ini")), "2.37.20");
  EXPECT_TRUE(install.Calls(false).empty());
}

TEST(LauncherStartUp, CompatibilityLayersLoseOnlyTheListedWords) {
  struct Case {
    const wchar_t* before;
    const wchar_t* after;  // null: value deleted
    const wchar_t* extraArgs;
  };
  const Case cases[] = {
      {L"FOO WIN7RTM HIGHDPIAWARE", L"FOO", L""},
      {L"WIN8RTM", nullptr, L""},
      {L"FOO  BAR", L"FOO BAR", L""},
      {L"FOO BAR", L"FOO BAR", L""},
      {L"~ win7rtm RUNASADMIN vistasp2", L"~ RUNASADMIN", L""},
      {L"WIN8RTM", L"WIN8RTM", L"--ignore_remove_compat_flag"},
  };
  LauncherInstall install;  // no uninstall.exe: "run_uninstall" ends at once with -1
  for (const Case& c : cases) {
    SCOPED_TRACE(Utils::WideToUtf8(c.before));
    RegSetKeyValueW(HKEY_CURRENT_USER, kLayersKey, install.Launcher().c_str(), REG_SZ, c.before,
                    static_cast<DWORD>((wcslen(c.before) + 1) * sizeof(wchar_t)));
    EXPECT_EQ(static_cast<int>(RunProgram(install.Launcher(), std::wstring(L"--command=run_uninstall ") + c.extraArgs)
                                   .exitCode),
              -1);
    wchar_t value[256] = {};
    DWORD size = sizeof(value);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kLayersKey, install.Launcher().c_str(), RRF_RT_REG_SZ,
                                        nullptr, value, &size);
    if (c.after) {
      ASSERT_EQ(status, ERROR_SUCCESS);
      EXPECT_STREQ(value, c.after);
    } else {
      EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    }
  }
}

TEST(LauncherCommands, RunUninstallStartsTheUninstallerBesideIt) {
  LauncherInstall install;
  fs::copy_file(StandInApp(), install.Path(L"uninstall.exe"));
  EXPECT_EQ(RunProgram(install.Launcher(), L"--command=run_uninstall").exitCode, 0u);
  const std::vector<std::string> calls = install.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("uninstall.exe"), std::string::npos) << calls[0];
}

// A folder of its own below Program Files, the one place the task may run a launcher from.
class ProgramFilesFolder {
 public:
  ProgramFilesFolder()
      : path_(Utils::GetProgramFilesPath(testing_support::UniqueName(L"OrvikTest"))) {
    fs::create_directories(path_);
  }
  ~ProgramFilesFolder() {
    testing_support::RemoveTree(path_);
  }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

TEST(LauncherCommands, RebuildTaskScheduleRegistersOnlyALauncherInProgramFiles) {
  const std::wstring taskKey = L"Software\\OrvikTest\\TaskStandIn\\KestroDeskUpdateTaskMachineUA";
  ProgramFilesFolder programFiles;
  ScratchFolder scratch(L"rebuild");
  struct Case {
    const char* name;
    std::wstring launcher;
    int exitCode;
    bool registered;
  };
  const Case cases[] = {
      {"in Program Files", programFiles / L"KestroDesk.exe", 0, true},
      {"in a user folder", scratch / L"KestroDesk.exe", -18, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(BinDir() + L"OrvikLauncher_standintask.exe", c.launcher);
    RegDeleteTreeW(HKEY_CURRENT_USER, taskKey.c_str());
    EXPECT_EQ(static_cast<int>(RunProgram(c.launcher, L"--command=rebuild_taskschedule").exitCode), c.exitCode);
    wchar_t value[1024] = {};
    DWORD size = sizeof(value);
    const bool registered = RegGetValueW(HKEY_CURRENT_USER, taskKey.c_str(), L"Path", RRF_RT_REG_SZ, nullptr, value,
                                         &size) == ERROR_SUCCESS;
    ASSERT_EQ(registered, c.registered);
    if (!registered) continue;
    EXPECT_TRUE(Utils::EqualsNoCase(value, c.launcher)) << Utils::WideToUtf8(value);
    size = sizeof(value);
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, taskKey.c_str(), L"Arguments", RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(value, L"--command=run_update $(Arg0)");
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, taskKey.c_str());
}

// Without administrator rights the launcher registers nothing: it starts itself once more,
// elevated, with the same arguments and "--tried_admin_user", and that instance, should it
// still lack the rights, ends with -6 instead of trying again.
TEST(LauncherCommands, RebuildTaskScheduleWithoutRightsHandsOverToOneElevatedInstance) {
  const std::wstring taskKey = L"Software\\OrvikTest\\TaskStandIn\\KestroDeskUpdateTaskMachineUA";
  const std::wstring log = Utils::GetLocalAppDataDir(L"KestroDesk\\User Data", true) +
                          L"\\sdk_storage\\log\\KestroDesk-launcher.log";
  const std::string notAdminLine = "AddTaskSchedule cur is not admin";
  ProgramFilesFolder programFiles;
  const std::wstring launcher = programFiles / L"KestroDesk.exe";
  fs::copy_file(BinDir() + L"OrvikLauncher_notadmin_standintask.exe", launcher);
  const struct {
    const char* name;
    const wchar_t* extra;
    int exitCode;
    size_t instances;  // launchers that found themselves without rights
  } cases[] = {
      {"first try", L"", 0, 2},
      {"the elevated instance, still without rights", L" --tried_admin_user", -6, 1},
      // The relaunch's own marker comes first, where an open quote at the end of the caller's
      // line cannot swallow it: one elevated instance, which does not relaunch again.
      {"a caller line ending in an open quote", L" --x=\"", 0, 2},
  };
  const auto count = [&](size_t from) {
    const std::string text = ReadFile(log);
    size_t found = 0;
    for (size_t at = text.find(notAdminLine, from); at != std::string::npos; at = text.find(notAdminLine, at + 1))
      ++found;
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeW(HKEY_CURRENT_USER, taskKey.c_str());
    const size_t before = ReadFile(log).size();
    EXPECT_EQ(static_cast<int>(RunProgram(launcher, std::wstring(L"--command=rebuild_taskschedule") + c.extra).exitCode),
              c.exitCode);
    // The elevated instance is not waited for: up to 10 s for it to have said so.
    for (int i = 0; i < 100 && count(before) < c.instances; ++i) Sleep(100);
    // Then for every launcher started from there to end, so that a further one would have shown.
    std::vector<CFoundProcess> running;
    for (int i = 0; i < 100; ++i, Sleep(100)) {
      running.clear();
      Utils::FindProcessesUnderDir(programFiles / L"", &running);
      if (running.empty()) break;
    }
    EXPECT_TRUE(running.empty());
    EXPECT_EQ(count(before), c.instances);
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, taskKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    if (key) RegCloseKey(key);
  }
}

// A message-mode pipe that the test serves; Receive waits for the launcher's one message.
class PidPipe {
 public:
  PidPipe() : name_(L"\\\\.\\pipe\\" + testing_support::UniqueName(L"orvik-pid")) {
    pipe_.reset(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 64, 64, 0, nullptr));
    connected_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlapped_.hEvent = connected_.get();
    ConnectNamedPipe(pipe_.get(), &overlapped_);
  }
  const std::wstring& name() const { return name_; }
  // Whether a client has connected so far.
  bool Connected() const { return WaitForSingleObject(connected_.get(), 0) == WAIT_OBJECT_0; }
  bool Receive(uint32_t* pid) {
    if (WaitForSingleObject(connected_.get(), 5000) != WAIT_OBJECT_0 && GetLastError() != ERROR_PIPE_CONNECTED)
      return false;
    DWORD read = 0;
    OVERLAPPED overlapped = {};
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlapped.hEvent = done.get();
    if (!ReadFile(pipe_.get(), pid, sizeof(*pid), &read, &overlapped) && GetLastError() != ERROR_IO_PENDING)
      return false;
    return GetOverlappedResult(pipe_.get(), &overlapped, &read, TRUE) && read == sizeof(*pid);
  }

 private:
  std::wstring name_;
  UniqueHandle pipe_;
  UniqueHandle connected_;
  OVERLAPPED overlapped_ = {};
};

// The SHA-256 thumbprint of the test publisher's certificate, made with the fixtures.
std::wstring AllowedThumbprint() {
  std::string text = ReadFile(Signed(L"allowed.sha256"));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return Utils::Utf8ToWide(text);
}

// The vendor CA in the machine's Root store, an attacker's CA in the user's own Root store.
class TrustedVendorAndUserCa {
 public:
  TrustedVendorAndUserCa()
      : vendor_(Signed(L"ca.der")), attacker_(Signed(L"attacker-ca.der"), TrustedTestCa::Store::kUserOwn) {}
  bool added() const { return vendor_.added() && attacker_.added(); }

 private:
  TrustedTestCa vendor_;
  TrustedTestCa attacker_;
};

// A table row's words as its test's name: "the same subject, no usage" -> "TheSameSubjectNoUsage".
std::string CaseName(const char* words) {
  std::string name;
  bool upper = true;
  for (const char* at = words; *at; ++at) {
    const unsigned char c = static_cast<unsigned char>(*at);
    if (std::isalnum(c)) {
      name += upper ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
      upper = false;
    } else if (c != '\'') {
      upper = true;
    }
  }
  return name;
}
template <typename Case>
std::string CaseNameOf(const testing::TestParamInfo<Case>& info) {
  return CaseName(info.param.name);
}

// One run of the launcher as the task starts it for one request: its exit code and whether it
// reported the start, and the copies' folders it leaves.
struct RunUpdateCase {
  const char* name;
  const wchar_t* launcher;
  const wchar_t* runType;
  const wchar_t* program;
  const wchar_t* params;
  const wchar_t* extra;
  int exitCode;
  bool eventSet;
};

// Each request of a table is a test of its own, so that a busy machine's slow launcher starts
// add up to no single test's limit.
class RunUpdateRequest : public testing::TestWithParam<RunUpdateCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ca_.added());
    SetEnvironmentVariableW(L"ORVIK_TEST_ALLOWED_SIGNER", AllowedThumbprint().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"ORVIK_TEST_ALLOWED_SIGNER", nullptr);
    // A still-running child of a request is ended by its image path.
    std::vector<CFoundProcess> left;
    Utils::FindProcessesUnderDir(Utils::GetMachineTempDir(), &left);
    for (const CFoundProcess& process : left) {
      if (IsTaskProgramCopy(process.imagePath)) Utils::ForceKillProcess(process);
    }
    RemoveTaskProgramFolders();
  }

  void RunRequest() {
    const RunUpdateCase& c = GetParam();
    ScratchFolder scratch(L"runupdate");
    const std::wstring launcher = scratch / L"KestroDesk.exe";
    fs::copy_file(Signed(c.launcher), launcher);
    UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, L"KestroDeskRunTaskScheduleSuccessEvent"));
    const std::wstring request = ProjUtils::BuildTaskRunRequest(c.runType, Signed(c.program), c.params);
    const size_t foldersBefore = TaskProgramFolders().size();
    const RunResult result = RunProgram(launcher, L"--command=run_update " + request + L" " + c.extra);
    EXPECT_EQ(static_cast<int>(result.exitCode), c.exitCode);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0, c.eventSet);
    // A copy's folder stays only while its program may still run: refused requests and programs
    // waited for to their end leave none.
    const bool mayRun = (c.exitCode == 1 || c.exitCode == 259) && !wcsstr(c.extra, L"20000");
    EXPECT_EQ(TaskProgramFolders().size(), foldersBefore + (mayRun ? 1 : 0));
  }

 private:
  TrustedVendorAndUserCa ca_;
};

const RunUpdateCase kRequestChecks[] = {
    {"not admin", L"KestroDesk-notadmin.exe", L"run_install", L"child-same.exe", L"exit 0", L"", -6, false},
    {"unknown run type", L"KestroDesk.exe", L"Run_install", L"child-same.exe", L"exit 0", L"", -12, false},
    {"unsigned program", L"KestroDesk.exe", L"run_install", L"child-unsigned.exe", L"exit 0", L"", -13, false},
    {"tampered program", L"KestroDesk.exe", L"run_install", L"child-tampered.exe", L"exit 0", L"", -13, false},
    {"unsigned launcher", L"KestroDesk-unsigned.exe", L"run_install", L"child-same.exe", L"exit 0", L"", -13, false},
    {"missing program", L"KestroDesk.exe", L"run_install", L"absent.exe", L"exit 0", L"", -13, false},
    {"other signer", L"KestroDesk.exe", L"run_uninstall", L"child-other.exe", L"exit 0", L"", -14, false},
    {"allowed signer", L"KestroDesk-allowed.exe", L"run_unzip", L"child-allowed.exe", L"exit 0", L"", 1, true},
    {"no program to start", L"KestroDesk.exe", L"run_install", L"probe-same.dll", L"", L"", -16, false},
    {"started, not waited", L"KestroDesk.exe", L"run_update", L"child-same.exe", L"exit 3", L"", 1, true},
    {"waited, exit 0", L"KestroDesk.exe", L"run_computer_use", L"child-same.exe", L"exit 0", L"--wait-time-ms=20000",
     1, true},
    {"waited, exit 7", L"KestroDesk.exe", L"run_update", L"child-same.exe", L"exit 7", L"--wait-time-ms=20000", 7,
     false},
    {"still running", L"KestroDesk.exe", L"run_update", L"child-same.exe", L"sleep", L"--wait-time-ms=0", 259, false},
    {"wait time no number", L"KestroDesk.exe", L"run_update", L"child-same.exe", L"exit 0", L"--wait-time-ms=soon", 1,
     true},
};

class LauncherRunUpdateChecks : public RunUpdateRequest {};
TEST_P(LauncherRunUpdateChecks, ChecksRightsRunTypeAndSignaturesThenStarts) { RunRequest(); }
INSTANTIATE_TEST_SUITE_P(Requests, LauncherRunUpdateChecks, testing::ValuesIn(kRequestChecks),
                         CaseNameOf<RunUpdateCase>);

// A signer is the publisher as its CA verified it, under a root of the machine's own store: the
// launcher's own certificate, or one issued for code signing whose subject equals the
// launcher's in every identity attribute, whatever its key or issuing CA; or a certificate
// the build allows by its thumbprint. A name alone never is a publisher.
const RunUpdateCase kPublishers[] = {
    {"the same certificate", L"KestroDesk.exe", L"run_update", L"child-same.exe", L"exit 0", L"", 1, true},
    {"renewed: a new key, the same subject and CA", L"KestroDesk.exe", L"run_update", L"child-renewed.exe",
     L"exit 0", L"", 1, true},
    {"the same subject from a new issuing CA", L"KestroDesk.exe", L"run_update", L"child-newca.exe", L"exit 0", L"", 1,
     true},
    {"the same common name, another organisation", L"KestroDesk.exe", L"run_update", L"child-otherorg.exe",
     L"exit 0", L"", -14, false},
    {"the same subject without the locality", L"KestroDesk.exe", L"run_update", L"child-nolocality.exe", L"exit 0",
     L"", -14, false},
    {"the same subject without the serial number", L"KestroDesk.exe", L"run_update", L"child-noserial.exe",
     L"exit 0", L"", -14, false},
    {"the same subject, no extended key usage", L"KestroDesk.exe", L"run_update", L"child-nousage.exe", L"exit 0",
     L"", -13, false},
    {"the same subject, issued for servers only", L"KestroDesk.exe", L"run_update", L"child-serverusage.exe",
     L"exit 0", L"", -13, false},
    // A root of the user's own store under the vendor root's very subject.
    {"the same subject under a root only the user's store holds", L"KestroDesk.exe", L"run_update",
     L"child-attacker.exe", L"exit 0", L"", -13, false},
    {"an allowed thumbprint", L"KestroDesk-allowed.exe", L"run_update", L"child-allowed.exe", L"exit 0", L"", 1,
     true},
    {"a thumbprint another build allows", L"KestroDesk.exe", L"run_unzip", L"child-allowed.exe", L"exit 0", L"", -14,
     false},
    {"a subject that is only a name, another key", L"KestroDesk-nameonly.exe", L"run_update", L"child-nameonly.exe",
     L"exit 0", L"", -14, false},
    {"a subject that is only a name, the same certificate", L"KestroDesk-nameonly.exe", L"run_update",
     L"child-nameonly-same.exe", L"exit 0", L"", 1, true},
};

class LauncherRunUpdatePublisher : public RunUpdateRequest {};
TEST_P(LauncherRunUpdatePublisher, KnowsThePublisherByItsVerifiedSubjectUnderTheMachinesRoots) { RunRequest(); }
INSTANTIATE_TEST_SUITE_P(Signers, LauncherRunUpdatePublisher, testing::ValuesIn(kPublishers),
                         CaseNameOf<RunUpdateCase>);

// "run_install" and "run_uninstall" start only our installer and uninstaller, by their version
// block, at the launcher's version (6.1.0) or later.
const RunUpdateCase kOwnPrograms[] = {
    {"installer run, our installer", L"KestroDesk.exe", L"run_install", L"as-installer_6_1_0.exe", L"exit 0", L"", 1,
     true},
    {"installer run, our installer signed by the renewed certificate", L"KestroDesk.exe", L"run_install",
     L"as-installer_6_1_0-renewed.exe", L"exit 0", L"", 1, true},
    {"uninstaller run, our uninstaller", L"KestroDesk.exe", L"run_uninstall", L"as-uninstaller_6_1_0.exe", L"exit 0",
     L"", 1, true},
    {"uninstaller run, a newer uninstaller", L"KestroDesk.exe", L"run_uninstall", L"as-uninstaller_6_10_0.exe",
     L"exit 0", L"", 1, true},
    {"uninstaller run, an older uninstaller", L"KestroDesk.exe", L"run_uninstall", L"as-uninstaller_6_0_0.exe",
     L"exit 0", L"", -21, false},
    {"installer run, our uninstaller", L"KestroDesk.exe", L"run_install", L"as-uninstaller_6_1_0.exe", L"exit 0", L"",
     -20, false},
    {"uninstaller run, our installer", L"KestroDesk.exe", L"run_uninstall", L"as-installer_6_1_0.exe", L"exit 0", L"",
     -20, false},
    {"installer run, another signed program", L"KestroDesk.exe", L"run_install", L"child-same.exe", L"exit 0", L"",
     -20, false},
};

class LauncherRunUpdateOwnProgram : public RunUpdateRequest {};
TEST_P(LauncherRunUpdateOwnProgram, StartsOnlyOurOwnProgramForAnInstallOrUninstall) { RunRequest(); }
INSTANTIATE_TEST_SUITE_P(Programs, LauncherRunUpdateOwnProgram, testing::ValuesIn(kOwnPrograms),
                         CaseNameOf<RunUpdateCase>);

// Through the task as a same-user program runs it, with the signed launcher installed in Program
// Files: our own installer's previous release, signed by our publisher as it shipped, starts
// through no run type, and our programs start only through the run types that are theirs.
struct TaskRunCase {
  const char* name;
  const wchar_t* runType;
  const wchar_t* program;
  int exitCode;
};
const TaskRunCase kTaskRuns[] = {
    {"the previous installer, run_install", L"run_install", L"previous-installer.exe", -21},
    {"the previous installer, run_uninstall", L"run_uninstall", L"previous-installer.exe", -21},
    {"the previous installer, run_update", L"run_update", L"previous-installer.exe", -21},
    {"the previous installer, run_unzip", L"run_unzip", L"previous-installer.exe", -21},
    {"the previous installer, run_computer_use", L"run_computer_use", L"previous-installer.exe", -21},
    {"an older uninstaller, run_update", L"run_update", L"as-uninstaller_6_0_0.exe", -21},
    {"our installer, run_update", L"run_update", L"as-installer_6_1_0.exe", -20},
    {"our uninstaller, run_computer_use", L"run_computer_use", L"as-uninstaller_6_1_0.exe", -20},
    {"our launcher, run_update", L"run_update", L"KestroDesk.exe", -20},
    {"our installer, run_install", L"run_install", L"as-installer_6_1_0.exe", 1},
    {"our installer, run_unzip (the offline installer's unpack)", L"run_unzip", L"as-installer_6_1_0.exe", 1},
    {"a helper of the application, run_unzip", L"run_unzip", L"child-same.exe", 1},
};

class LauncherRunUpdateTask : public testing::TestWithParam<TaskRunCase> {};

TEST_P(LauncherRunUpdateTask, TheTaskStartsNoOlderBuildOfOursThroughAnyRunType) {
  const TaskRunCase& c = GetParam();
  TrustedVendorAndUserCa ca;
  ASSERT_TRUE(ca.added());
  InstallStandInTaskScheduler();
  ProgramFilesFolder programFiles;
  const std::wstring launcher = programFiles / L"KestroDesk.exe";
  fs::copy_file(Signed(L"KestroDesk.exe"), launcher);
  const std::wstring task = ProjUtils::GetMachineUpdateTaskName(L"KestroDesk");
  ASSERT_EQ(ProjUtils::CreateTaskSchedule(task, launcher, ProjUtils::kMachineUpdateTaskArguments, L"test"), S_OK);
  const size_t foldersBefore = TaskProgramFolders().size();
  const HRESULT hr =
      ProjUtils::RunTaskSchedule(L"KestroDesk", ProjUtils::BuildTaskRunRequest(c.runType, Signed(c.program), L"exit 0"));
  const UniqueHandle run = TakeStandInLastRunProcess();
  EXPECT_TRUE(run);
  if (run) {
    EXPECT_EQ(WaitForSingleObject(run.get(), 60000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeProcess(run.get(), &exitCode));
    EXPECT_EQ(static_cast<int>(exitCode), c.exitCode);
    EXPECT_EQ(hr == S_OK, c.exitCode == 1);
    // A refused request started nothing: no copy of the program was left to run.
    EXPECT_EQ(TaskProgramFolders().size(), foldersBefore + (c.exitCode == 1 ? 1 : 0));
  }
  ProjUtils::DeleteTaskSchedule(task, launcher);
  RemoveTaskProgramFolders();
}

INSTANTIATE_TEST_SUITE_P(RunTypes, LauncherRunUpdateTask, testing::ValuesIn(kTaskRuns), CaseNameOf<TaskRunCase>);
TEST(LauncherRunUpdate, TellsTheChildsProcessIdThroughThePipe) {
  TrustedTestCa ca(Signed(L"ca.der"));
  ASSERT_TRUE(ca.added());
  ScratchFolder scratch(L"runupdate-pipe");
  const std::wstring launcher = scratch / L"KestroDesk.exe";
  fs::copy_file(Signed(L"KestroDesk.exe"), launcher);
  PidPipe pipe;
  const std::wstring request = ProjUtils::BuildTaskRunRequest(L"run_update", Signed(L"child-same.exe"), L"sleep");
  const RunResult result = RunProgram(launcher, L"--command=run_update " + request + L" --pipe-name=" + pipe.name());
  EXPECT_EQ(result.exitCode, 1u);
  uint32_t pid = 0;
  ASSERT_TRUE(pipe.Receive(&pid));
  UniqueHandle child(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  ASSERT_TRUE(child);
  wchar_t image[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(child.get(), 0, image, &size));
  // What runs is the launcher's own copy of the named program, never the caller's file.
  EXPECT_TRUE(IsTaskProgramCopy(image)) << Utils::WideToUtf8(image);
  EXPECT_TRUE(Utils::EqualsNoCase(fs::path(image).filename().wstring(), L"child-same.exe")) << Utils::WideToUtf8(image);
  const std::wstring copyFolder = fs::path(image).parent_path().wstring();
  TerminateProcess(child.get(), 0);
  WaitForSingleObject(child.get(), 5000);
  child.reset();
  // The copy's folder stays while its program runs (a later request removes it: Wine keeps no
  // access lists, so that removal is shown where a test can state them).
  EXPECT_TRUE(fs::exists(copyFolder));
  testing_support::RemoveTree(copyFolder);

  // A name that is no local pipe is never opened; the request itself still succeeds.
  const std::wstring file = scratch / L"not-a-pipe.bin";
  const std::wstring fileRequest = ProjUtils::BuildTaskRunRequest(L"run_update", Signed(L"child-same.exe"), L"exit 0");
  EXPECT_EQ(RunProgram(launcher, L"--command=run_update " + fileRequest + L" --pipe-name=\"" + file + L"\"").exitCode,
            1u);
  EXPECT_FALSE(fs::exists(file));
}

// What a same-user program can hand the task's elevated launcher. Each row is refused or runs
// only the checked program: the unsigned stand-in application, which records every start of
// itself, plays whatever the attacker wants run and must never start.
struct HostileCase {
  const char* name;
  const wchar_t* launcher;  // in launcher_signing
  std::wstring program;     // run-exe, with "<s>" for the row's folder
  std::wstring extra;       // more arguments after the request, with "<pipe>" for a served pipe's name
  std::wstring swapTarget;  // moved aside between check and start ...
  std::wstring swapWith;    // ... and replaced by this
  int exitCode;
  std::wstring params = L"exit 0";  // the program's arguments
  const wchar_t* runType = L"run_update";
};
const HostileCase kHostileRequests[] = {
    {"name without .exe", L"KestroDesk.exe", L"<s>\\prog\\child", L"", L"", L"", -16},
    {"relative path", L"KestroDesk.exe", L"prog\\child.exe", L"", L"", L"", -16},
    {"UNC path", L"KestroDesk.exe", L"\\\\localhost\\C$\\<s>\\prog\\child.exe", L"", L"", L"", -16},
    {"device path", L"KestroDesk.exe", L"\\\\?\\<s>\\prog\\child.exe", L"", L"", L"", -16},
    {"parent part", L"KestroDesk.exe", L"<s>\\evil\\..\\prog\\child.exe", L"", L"", L"", -16},
    // What starts is the launcher's own copy: a swap of the caller's file or folder after the
    // check changes nothing.
    {"file swapped after the check", L"KestroDesk-swap.exe", L"<s>\\prog\\child.exe", L"", L"<s>\\prog\\child.exe",
     L"<s>\\evil\\child.exe", 1},
    {"folder swapped after the check", L"KestroDesk-swap.exe", L"<s>\\prog\\child.exe", L"", L"<s>\\prog",
     L"<s>\\evil", 1},
    {"second command", L"KestroDesk.exe", L"<s>\\prog\\child.exe", L"--command=run_uninstall", L"", L"", -17},
    {"second program", L"KestroDesk.exe", L"<s>\\prog\\child.exe", L"--run-exe=<s>\\evil\\child.exe", L"", L"", -17},
    // Our launcher starts through no run type (a copy started anyway refuses to run outside
    // Program Files: below).
    {"launcher copy in a user folder", L"KestroDesk.exe", L"<s>\\copy\\KestroDesk.exe", L"--wait-time-ms=30000", L"",
     L"", -20},
    {"pipe name leading out of the pipe folder", L"KestroDesk.exe", L"<s>\\prog\\child.exe",
     L"--pipe-name=\\\\.\\pipe\\..\\pipe\\<pipe>", L"", L"", 1},
    // Our signed uninstaller as its own temporary copy, told to remove a user folder: the
    // elevated run removes only the all-users install that HKLM registers.
    {"uninstaller copy pointed at a user folder", L"KestroDesk.exe", L"<s>\\copy\\unst1-copied.exe",
     L"--wait-time-ms=60000", L"", L"", 1, L"--quiet --source_path=\"<s>\\copy\\uninstall.exe\"", L"run_uninstall"},
};

class LauncherElevatedRequest : public testing::TestWithParam<HostileCase> {};

TEST_P(LauncherElevatedRequest, HostileRequestsAreRefused) {
  const HostileCase& c = GetParam();
  TrustedTestCa ca(Signed(L"ca.der"));
  ASSERT_TRUE(ca.added());
  ScratchFolder scratch(L"hostile");
  const std::wstring callLog = scratch / L"calls.txt";
  SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", callLog.c_str());
  PidPipe servedPipe;
  const std::wstring dir = scratch / L"row";
  const auto fill = [&](std::wstring text) {
    for (size_t at; (at = text.find(L"<s>")) != std::wstring::npos;) text.replace(at, 3, dir);
    for (size_t at; (at = text.find(L"<pipe>")) != std::wstring::npos;) text.replace(at, 6, servedPipe.name().substr(9));
    return text;
  };
  // The checked program, what the attacker wants run instead, and a signed launcher copy
  // with the attacker's program as its application and its uninstaller.
  fs::create_directories(dir + L"\\prog");
  fs::create_directories(dir + L"\\evil");
  fs::create_directories(dir + L"\\copy\\app");
  fs::copy_file(Signed(L"child-same.exe"), dir + L"\\prog\\child.exe");
  fs::copy_file(StandInApp(), dir + L"\\evil\\child.exe");
  fs::copy_file(Signed(L"KestroDesk.exe"), dir + L"\\copy\\KestroDesk.exe");
  fs::copy_file(Signed(L"uninstall-same.exe"), dir + L"\\copy\\unst1-copied.exe");
  fs::copy_file(StandInApp(), dir + L"\\copy\\app\\KestroDesk.exe");
  WriteFile(dir + L"\\copy\\KestroDesk.ini", "app");
  const std::wstring launcher = dir + L"\\KestroDesk.exe";
  fs::copy_file(Signed(c.launcher), launcher);
  fs::copy_file(StandInApp(), dir + L"\\uninstall.exe");
  SetEnvironmentVariableW(L"ORVIK_TEST_SWAP_TARGET", c.swapTarget.empty() ? nullptr : fill(c.swapTarget).c_str());
  SetEnvironmentVariableW(L"ORVIK_TEST_SWAP_WITH", c.swapWith.empty() ? nullptr : fill(c.swapWith).c_str());
  const std::wstring request = ProjUtils::BuildTaskRunRequest(c.runType, fill(c.program), fill(c.params));
  const RunResult result = RunProgram(launcher, L"--command=run_update " + request + L" " + fill(c.extra));
  SetEnvironmentVariableW(L"ORVIK_TEST_SWAP_TARGET", nullptr);
  SetEnvironmentVariableW(L"ORVIK_TEST_SWAP_WITH", nullptr);
  SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", nullptr);
  EXPECT_EQ(static_cast<int>(result.exitCode), c.exitCode);
  EXPECT_FALSE(fs::exists(callLog)) << ReadFile(callLog);
  // Nothing of the attacker's folder was removed.
  EXPECT_TRUE(fs::exists(dir + L"\\copy\\app\\KestroDesk.exe"));
  EXPECT_TRUE(fs::exists(dir + L"\\copy\\KestroDesk.ini"));
  EXPECT_FALSE(servedPipe.Connected());
  RemoveTaskProgramFolders();
}

INSTANTIATE_TEST_SUITE_P(Requests, LauncherElevatedRequest, testing::ValuesIn(kHostileRequests),
                         CaseNameOf<HostileCase>);
// A launcher elevated for another process, behind the prompt (the relaunch marker) or started
// for a task request: it never starts the application, and never tests the caller's paths as
// administrator to tell the caller what it found.
TEST(LauncherElevatedRun, StartsNoApplicationAndTestsNoPathOfItsCaller) {
  TrustedTestCa ca(Signed(L"ca.der"));
  ASSERT_TRUE(ca.added());
  const std::wstring log = Utils::GetLocalAppDataDir(L"KestroDesk\\User Data", true) +
                           L"\\sdk_storage\\log\\KestroDesk-launcher.log";
  ProgramFilesFolder programFiles;
  fs::create_directories(programFiles / L"app");
  fs::copy_file(Signed(L"KestroDesk.exe"), programFiles / L"KestroDesk.exe");
  fs::copy_file(StandInApp(), programFiles / L"app\\KestroDesk.exe");
  WriteFile(programFiles / L"KestroDesk.ini", "app");
  ScratchFolder scratch(L"elevated-launch");
  fs::create_directories(scratch / L"app");
  fs::copy_file(Signed(L"KestroDesk.exe"), scratch / L"KestroDesk.exe");
  fs::copy_file(StandInApp(), scratch / L"app\\KestroDesk.exe");
  WriteFile(scratch / L"KestroDesk.ini", "app");
  const std::wstring callLog = scratch / L"calls.txt";
  const std::wstring callerFile = scratch / L"mine.txt";
  WriteFile(callerFile, "x");
  const std::wstring paths = L" \"" + callerFile + L"\" \"" + scratch.path() + L"\"";
  const struct {
    const char* name;
    std::wstring launcher;
    std::wstring args;
    bool byTask;  // started as the task starts it, with its marker
    int exitCode;
  } cases[] = {
      {"relaunched elevated, no command", programFiles / L"KestroDesk.exe", L"--tried_admin_user --foo", false, -22},
      {"relaunched elevated, the caller's paths", programFiles / L"KestroDesk.exe",
       L"--tried_admin_user --command=run_uninstall" + paths, false, -1},
      {"started by the task, the caller's paths", programFiles / L"KestroDesk.exe",
       L"--command=run_update --run-type=none" + paths, true, -12},
      // The installed launcher as the program of a request is refused by its version block; a
      // copy started as the task starts programs refuses to run from outside Program Files.
      {"the installed launcher as the task's program", programFiles / L"KestroDesk.exe",
       L"--command=run_update " +
           ProjUtils::BuildTaskRunRequest(L"run_update", programFiles / L"KestroDesk.exe", L"--foo") +
           L" --wait-time-ms=30000",
       true, -20},
      {"a launcher copy outside Program Files started as the task starts programs", scratch / L"KestroDesk.exe",
       L"--foo", true, -18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", callLog.c_str());
    if (c.byTask) SetEnvironmentVariableW(ProjUtils::kStartedByUpdateTaskVariable, L"1");
    const size_t before = ReadFile(log).size();
    EXPECT_EQ(static_cast<int>(RunProgram(c.launcher, c.args).exitCode), c.exitCode);
    SetEnvironmentVariableW(ProjUtils::kStartedByUpdateTaskVariable, nullptr);
    SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", nullptr);
    EXPECT_FALSE(fs::exists(callLog)) << ReadFile(callLog);
    const std::string logged = ReadFile(log).substr(before);
    EXPECT_EQ(logged.find("CmdLine"), std::string::npos) << logged;
    std::error_code ignored;
    fs::remove(callLog, ignored);
  }
  RemoveTaskProgramFolders();
}

}  // namespace

namespace {


// One environment variable of this process and of HKCU\Environment set for a while.
class PlantedVariable {
 public:
  PlantedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t old[MAX_PATH] = {};
    if (GetEnvironmentVariableW(name, old, MAX_PATH)) old_ = old;
    SetEnvironmentVariableW(name, value.c_str());
    wchar_t stored[MAX_PATH] = {};
    DWORD size = sizeof(stored);
    hadStored_ = RegGetValueW(HKEY_CURRENT_USER, L"Environment", name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                              RRF_NOEXPAND, nullptr, stored, &size) == ERROR_SUCCESS;
    stored_ = stored;
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  ~PlantedVariable() {
    SetEnvironmentVariableW(name_, old_.empty() ? nullptr : old_.c_str());
    if (hadStored_)
      RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", name_, REG_EXPAND_SZ, stored_.c_str(),
                      static_cast<DWORD>((stored_.size() + 1) * sizeof(wchar_t)));
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", name_);
  }

 private:
  const wchar_t* name_;
  std::wstring old_;
  std::wstring stored_;
  bool hadStored_ = false;
};

// A same-user program points LOCALAPPDATA and TEMP (its environment and HKCU\Environment) at a
// folder below Program Files: the elevated launcher, as the task starts it, behind the prompt and
// with the task's command alone (no marker), writes its log and report only into the token's own
// folders.
TEST(LauncherElevatedRun, UserFoldersComeFromTheTokenNotTheCallersEnvironment) {
  const std::wstring victim = Utils::GetProgramFilesPath(L"Victim");
  testing_support::RemoveTree(victim);
  fs::create_directories(victim);
  const std::wstring ownLog = utils_test::TokenLocalAppData() + L"\\KestroDesk\\User Data\\sdk_storage\\log\\KestroDesk-launcher.log";
  LauncherInstall install;
  const struct {
    const char* name;
    bool taskMarker;
    const wchar_t* extra;
  } starts[] = {
      {"started by the task", true, L""},
      {"relaunched behind the prompt", false, L" --tried_admin_user"},
      {"the task's command alone", false, L""},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    PlantedVariable local(L"LOCALAPPDATA", victim);
    PlantedVariable temp(L"TEMP", victim);
    PlantedVariable tmp(L"TMP", victim);
    if (start.taskMarker) SetEnvironmentVariableW(ProjUtils::kStartedByUpdateTaskVariable, L"1");
    std::error_code ignored;
    const auto before = fs::exists(ownLog) ? fs::file_size(ownLog, ignored) : 0;
    const std::wstring request = ProjUtils::BuildTaskRunRequest(L"run_install", Signed(L"child-same.exe"), L"exit 0");
    RunProgram(install.Launcher(), L"--command=run_update " + request + start.extra);
    SetEnvironmentVariableW(ProjUtils::kStartedByUpdateTaskVariable, nullptr);
    EXPECT_TRUE(fs::is_empty(victim)) << "the caller's folder received the elevated run's files";
    ASSERT_TRUE(fs::exists(ownLog));
    EXPECT_GT(fs::file_size(ownLog, ignored), before);
  }
  testing_support::RemoveTree(victim);
}

// A user's own LocalAppData behind a directory link (a moved or redirected profile): the
// launcher's log is written where the link leads.
TEST(LauncherLaunch, WritesItsLogThroughTheUsersOwnLink) {
  ScratchFolder scratch(L"linkedlocal");
  const std::wstring real = scratch / L"moved";
  const std::wstring linked = scratch / L"AppData-Local";
  fs::create_directories(real);
  ASSERT_NE(utils_test::MakeFolderLink(linked, real), utils_test::LinkKind::kNone);
  wchar_t old[MAX_PATH] = {};
  GetEnvironmentVariableW(L"LOCALAPPDATA", old, MAX_PATH);
  SetEnvironmentVariableW(L"LOCALAPPDATA", linked.c_str());
  LauncherInstall install;
  install.AddVersion(L"app");
  install.SetVersionFile("app");
  const RunResult result = RunProgram(install.Launcher(), L"");
  SetEnvironmentVariableW(L"LOCALAPPDATA", old);
  EXPECT_EQ(result.exitCode, 0u);
  const std::wstring log = real + L"\\KestroDesk\\User Data\\sdk_storage\\log\\KestroDesk-launcher.log";
  ASSERT_TRUE(fs::exists(log));
  EXPECT_NE(ReadFile(log).find("Log start"), std::string::npos);
  RemoveDirectoryW(linked.c_str());
  DeleteFileW(linked.c_str());
}

}  // namespace
