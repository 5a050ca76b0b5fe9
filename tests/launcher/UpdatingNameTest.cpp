// Who may stop the launcher's start by holding the product's updating name: real launchers (signed
// by the test publisher, and as built) in an install folder of their own, and real processes
// holding a mutex or an event of that name, from a download folder or from the install itself.
// The launcher then reads the system's handle list: these tests run alone (tests/CMakeLists.txt).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/base/ScopedHandle.h"
#include "foundation/product/journal/UpdatingLock.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MessageBoxCloser.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StandInRecord.h"
#include "tests/support/TrustedTestCa.h"
#include "tests/support/WaitFor.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::RunResult;

std::wstring Signed(const wchar_t* name) { return BinDir() + L"launcher_signing\\" + name; }

std::string ReadFile(const std::wstring& path) {
  std::ifstream in{fs::path(path), std::ios::binary};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::wstring LauncherLog() {
  return Utils::GetLocalAppDataDir(L"KestroDesk\\User Data", true) + L"\\sdk_storage\\log\\KestroDesk-launcher.log";
}

// An install folder with the given launcher at its root and the stand-in application in "app",
// and a download folder beside it, from which a holder runs unless it is the application's.
class HolderWorld {
 public:
  explicit HolderWorld(const std::wstring& launcher) : scratch_(L"updating-name") {
    fs::create_directories(Path(L"app"));
    fs::copy_file(launcher, Launcher());
    fs::copy_file(BinDir() + L"standin\\KestroDesk.exe", Path(L"app\\KestroDesk.exe"));
    std::ofstream(fs::path(Path(L"KestroDesk.ini")), std::ios::binary) << "app";
    fs::create_directories(scratch_ / L"Downloads");
    callLog_ = scratch_ / L"calls.txt";
    SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", callLog_.c_str());
  }
  ~HolderWorld() { SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", nullptr); }
  std::wstring Path(const std::wstring& sub) const { return scratch_ / (L"KestroDesk\\" + sub); }
  std::wstring Launcher() const { return Path(L"KestroDesk.exe"); }
  std::wstring Download(const std::wstring& name) const { return scratch_ / (L"Downloads\\" + name); }
  // The stand-in application's recorded starts, waiting for the first when one is due.
  size_t Starts(bool due) const {
    if (due) testing_support::WaitFor([&] { return testing_support::StandInStarts(callLog_) > 0; });
    return testing_support::StandInStarts(callLog_);
  }

 private:
  ScratchFolder scratch_;
  std::wstring callLog_;
};

// Runs <program> as "orvik_test_child hold <kind> <name>" until the child ends; waits until it holds.
bool StartHolder(const std::wstring& program, const wchar_t* kind, const std::wstring& name,
                 testing_support::Child* child) {
  const std::wstring readyName = testing_support::UniqueName(L"OrvikHolderReady");
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  if (!ready) return false;
  if (!testing_support::StartProgram(program, std::wstring(L"hold ") + kind + L" " + name + L" " + readyName, child))
    return false;
  HANDLE waits[] = {ready.get(), child->process.get()};
  if (WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0) return true;
  ADD_FAILURE() << "the holder did not get ready, exit code " << child->WaitForExit();
  return false;
}

enum class From { kDownloads, kTheApplicationsFolder };

struct HolderCase {
  const char* name;
  std::wstring launcher;
  std::wstring holder;  // the program that holds the name, copied to where it runs from
  From from;
  const wchar_t* kind;  // "mutex" or "event"
  std::wstring objectName;
};

// The case's world, with its holder running; the holder's process is the caller's.
struct HeldWorld {
  explicit HeldWorld(const HolderCase& c) : world(c.launcher) {
    const std::wstring path = c.from == From::kDownloads ? world.Download(L"holder.exe")
                                                         : world.Path(L"app\\KestroDeskHelper.exe");
    fs::copy_file(c.holder, path);
    held = StartHolder(path, c.kind, c.objectName, &holder);
  }
  HolderWorld world;
  testing_support::Child holder;
  bool held = false;
};

const std::wstring kOurs = ProjUtils::UpdatingMutexName(kProductKindKestroDesk);

// The launcher starts the application with the case's holder running, and the log names the
// holder of the product's name: its process id and its image (the path only as the log's token).
void ExpectTheStartGoesOn(const HolderCase& c) {
  HeldWorld held(c);
  ASSERT_TRUE(held.held);
  const size_t logBefore = ReadFile(LauncherLog()).size();
  const RunResult result = testing_support::RunClosingBoxes(held.world.Launcher(), L"");
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_EQ(result.boxesClosed, 0);
  EXPECT_EQ(held.world.Starts(true), 1u);
  if (c.objectName != kOurs) return;
  const std::string logged = ReadFile(LauncherLog()).substr(logBefore);
  const std::string named = "the product's updating name is held by process " + std::to_string(held.holder.pid) +
                            ", holder.exe: foreign, image ";
  EXPECT_NE(logged.find(named), std::string::npos) << logged;
  EXPECT_NE(logged.find("no update of the product holds its updating name, the start goes on"), std::string::npos)
      << logged;
}

// Any other program's mutex or event of the product's name stops no start; another product
// kind's name never stops this launcher, even held by a program of ours.
TEST(LauncherUpdatingName, AnotherProgramsHoldStopsNoStart) {
  TrustedTestCa vendor(Signed(L"ca.der"));
  const HolderCase cases[] = {
      {"a program of another maker, mutex", Signed(L"KestroDesk.exe"), Signed(L"child-unsigned.exe"), From::kDownloads,
       L"mutex", kOurs},
      {"a program of another maker, event", Signed(L"KestroDesk.exe"), Signed(L"child-unsigned.exe"), From::kDownloads,
       L"event", kOurs},
      {"another kind's name, our publisher", Signed(L"KestroDesk.exe"), Signed(L"child-same.exe"), From::kDownloads,
       L"mutex", ProjUtils::UpdatingMutexName(kProductKindMabeTilo)},
      {"the other kinds' name, our publisher", Signed(L"KestroDesk.exe"), Signed(L"child-same.exe"),
       From::kDownloads, L"mutex", ProjUtils::UpdatingMutexName(kProductKindOther)},
  };
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTheStartGoesOn(c);
  }
}

// A holder that only looks like ours stops no start either: another publisher's signature, our
// installer's version block without our signature, our publisher's subject under a root the user
// added, and, for a development build, any program that is not its installer.
TEST(LauncherUpdatingName, AHolderThatOnlyLooksLikeOursStopsNoStart) {
  TrustedTestCa vendor(Signed(L"ca.der"));
  TrustedTestCa attacker(Signed(L"attacker-ca.der"), TrustedTestCa::Store::kUserOwn);
  const HolderCase cases[] = {
      {"another publisher's signed program", Signed(L"KestroDesk.exe"), Signed(L"child-other.exe"), From::kDownloads,
       L"mutex", kOurs},
      {"an unsigned copy of our installer's version block", Signed(L"KestroDesk.exe"),
       BinDir() + L"orvik_child_as_installer_6_1_0.exe", From::kDownloads, L"mutex", kOurs},
      {"our publisher's subject under a root the user added", Signed(L"KestroDesk.exe"),
       Signed(L"child-attacker.exe"), From::kDownloads, L"mutex", kOurs},
      {"a development build and another program", Signed(L"KestroDesk-unsigned.exe"), Signed(L"child-unsigned.exe"),
       From::kDownloads, L"mutex", kOurs},
  };
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTheStartGoesOn(c);
  }
}

// With the case's holder running, every command of the launcher shows the updating box and ends
// with -11, and nothing starts.
void ExpectEveryCommandStops(const HolderCase& c) {
  HeldWorld held(c);
  ASSERT_TRUE(held.held);
  for (const wchar_t* args : {L"", L"--command=run_update --run-type=run_install", L"--command=run_uninstall"}) {
    SCOPED_TRACE(Utils::WideToUtf8(args));
    const RunResult result = testing_support::RunClosingBoxes(held.world.Launcher(), args);
    EXPECT_EQ(static_cast<int>(result.exitCode), -11);
    EXPECT_EQ(result.boxesClosed, 1);
    EXPECT_EQ(result.boxCaption, L"KestroDesk");
  }
  EXPECT_EQ(held.world.Starts(false), 0u);
}

// The installed application (any program in the install folder but the launcher) stops every
// command.
TEST(LauncherUpdatingName, TheInstalledApplicationStopsEveryCommand) {
  TrustedTestCa vendor(Signed(L"ca.der"));
  ExpectEveryCommandStops({"the installed application", Signed(L"KestroDesk.exe"), Signed(L"child-unsigned.exe"),
                           From::kTheApplicationsFolder, L"mutex", kOurs});
}

// From anywhere else (our installer runs from where it was downloaded to), a program signed by
// the launcher's own publisher stops every command.
TEST(LauncherUpdatingName, OurPublishersProgramFromAnyFolderStopsEveryCommand) {
  TrustedTestCa vendor(Signed(L"ca.der"));
  ExpectEveryCommandStops({"our publisher's program from the downloads", Signed(L"KestroDesk.exe"),
                           Signed(L"child-same.exe"), From::kDownloads, L"mutex", kOurs});
}

// A development build carries no signature to compare with: it knows its installer by the
// installer's version block and carrying none either.
TEST(LauncherUpdatingName, ADevelopmentBuildKnowsItsInstallerByItsVersionBlock) {
  ExpectEveryCommandStops({"a development build's installer", Signed(L"KestroDesk-unsigned.exe"),
                           BinDir() + L"orvik_child_as_installer_6_1_0.exe", From::kDownloads, L"mutex", kOurs});
}

}  // namespace
