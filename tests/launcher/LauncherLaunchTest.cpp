// The launcher started as a user starts it, from an install folder of its own with the stand-in
// application in version folders: the current version starts, old ones go, an interrupted
// upgrade is settled, and the folder lock is waited for only while its holder shows progress.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/launcher/LauncherTestSupport.h"

namespace {

using namespace launcher_test;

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
