// The install task runner with fake tasks: order, hold between tasks in window mode, stop, and
// the first failure ending a synchronous run.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/files/FileUtils.h"
#include "foundation/product/journal/SavedEntries.h"
#include "installer/pipeline/InstallTasks.h"
#include "tests/support/InstallTestApp.h"
#include "tests/support/ScratchFolder.h"

namespace {

// What the fake tasks did, shared with the worker thread.
struct Journal {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> ran;
  std::vector<std::pair<int, std::wstring>> done;

  void WaitForDone(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return done.size() >= count; });
  }
};

InstallTaskFn FakeTask(Journal& journal, int id, int code, std::wstring message = L"") {
  return [&journal, id, code, message](const InstallContext&, std::shared_ptr<CInstallConfig>,
                                       std::shared_ptr<InstallInfo>, const ProgressCallback& progress, int from, int) {
    progress(from, L"");  // tasks report unconditionally, with or without a progress function
    std::lock_guard<std::mutex> lock(journal.mutex);
    journal.ran.push_back(id);
    return InstallResult{static_cast<InstallStateCode>(code), message};
  };
}

class InstallTasksTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app_.loaded()); }
  CInstallConfig Options() const {
    CInstallConfig options;
    options.installDir = scratch_ / L"install";
    return options;
  }
  install_test::TestApp app_;
  ScratchFolder scratch_{L"tasks"};
};

TEST_F(InstallTasksTest, SyncRunStopsAtTheFirstFailureAndKeepsTheRestQueued) {
  const struct {
    std::vector<int> codes;
    std::vector<int> ran;
    int code;
    std::wstring message;
  } cases[] = {
      {{0, 0, 0, 0}, {1, 2, 3, 4}, 0, L"task 4"},
      {{0, -9995, 0, 0}, {1, 2}, -9995, L"task 2"},
      {{-10000, 0}, {1}, -10000, L"task 1"},
      {{}, {}, 0, L""},
  };
  for (const auto& c : cases) {
    Journal journal;
    CInstallTasks tasks(MakeInstallContext(app_), Options(), nullptr, false);
    for (size_t i = 0; i < c.codes.size(); ++i) {
      const int id = static_cast<int>(i) + 1;
      tasks.AddTask(FakeTask(journal, id, c.codes[i], L"task " + std::to_wstring(id)), nullptr, 0, 0);
    }
    const InstallResult result = tasks.RunAllTasksSync();
    EXPECT_EQ(journal.ran, c.ran);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(tasks.HasTasks(), c.ran.size() < c.codes.size());
  }
}

TEST_F(InstallTasksTest, SyncRunNextRunsOneTaskAndReportsIt) {
  Journal journal;
  CInstallTasks tasks(
      MakeInstallContext(app_), Options(),
      [&](int code, const std::wstring& message) { journal.done.push_back({code, message}); }, false);
  tasks.AddTask(FakeTask(journal, 1, 0, L"one"), nullptr, 0, 0);
  tasks.AddTask(FakeTask(journal, 2, -9992, L"two"), nullptr, 0, 0);
  tasks.RunNext();
  EXPECT_EQ(journal.ran, std::vector<int>({1}));
  tasks.RunNext();
  tasks.RunNext();  // an empty queue: nothing happens
  EXPECT_EQ(journal.ran, std::vector<int>({1, 2}));
  EXPECT_EQ(journal.done, (std::vector<std::pair<int, std::wstring>>{{0, L"one"}, {-9992, L"two"}}));
}

TEST_F(InstallTasksTest, WindowModeHoldsAfterEachTaskUntilRunNext) {
  Journal journal;
  CInstallTasks tasks(MakeInstallContext(app_), Options(),
                      [&](int code, const std::wstring& message) {
                        std::lock_guard<std::mutex> lock(journal.mutex);
                        journal.done.push_back({code, message});
                        journal.changed.notify_all();
                      },
                      true);
  CInstallTasks* runner = &tasks;
  // The first task asks for the next one while it runs: that has no lasting effect.
  tasks.AddTask(
      [&, runner](const InstallContext& x, std::shared_ptr<CInstallConfig> c, std::shared_ptr<InstallInfo> i,
                  const ProgressCallback& p, int from, int to) {
        runner->RunNext();
        return FakeTask(journal, 1, 0, L"first")(x, c, i, p, from, to);
      },
      nullptr, 0, 0);
  tasks.AddTask(FakeTask(journal, 2, 0, L"second"), nullptr, 0, 0);
  tasks.AddTask(FakeTask(journal, 3, 0, L"third"), nullptr, 0, 0);
  EXPECT_TRUE(journal.ran.empty());  // nothing runs before the first RunNext

  tasks.RunNext();
  journal.WaitForDone(1);
  tasks.RunNext();
  journal.WaitForDone(2);
  tasks.Stop();  // the worker was holding: the third task never starts
  EXPECT_EQ(journal.ran, std::vector<int>({1, 2}));
  EXPECT_TRUE(tasks.HasTasks());
  EXPECT_EQ(journal.done, (std::vector<std::pair<int, std::wstring>>{{0, L"first"}, {0, L"second"}}));
  EXPECT_EQ(tasks.RunAllTasksSync().code, -1);  // not in window mode
}

TEST_F(InstallTasksTest, WindowModeChainedFromTheCompletionStopsAtAFailure) {
  Journal journal;
  std::unique_ptr<CInstallTasks> tasks;
  bool failed = false;
  tasks = std::make_unique<CInstallTasks>(
      MakeInstallContext(app_), Options(),
      [&](int code, const std::wstring& message) {
        std::lock_guard<std::mutex> lock(journal.mutex);
        journal.done.push_back({code, message});
        // As the window does: the next task on success, nothing more after a failure.
        if (code != 0) failed = true;
        if (code == 0 && tasks->HasTasks()) tasks->RunNext();
        journal.changed.notify_all();
      },
      true);
  const int codes[] = {0, 0, -9996, 0};
  for (int i = 0; i < 4; ++i) tasks->AddTask(FakeTask(journal, i + 1, codes[i], L""), nullptr, 0, 0);
  tasks->RunNext();
  journal.WaitForDone(3);
  tasks->Stop();
  EXPECT_TRUE(failed);
  EXPECT_EQ(journal.ran, std::vector<int>({1, 2, 3}));
  EXPECT_EQ(journal.done.back().first, -9996);
}

TEST_F(InstallTasksTest, TasksShareTheRunnersCopyOfTheOptionsAndTheInstallFacts) {
  CInstallConfig options = Options();
  std::filesystem::create_directories(options.installDir + L"\\app");  // an existing version folder
  CInstallTasks tasks(MakeInstallContext(app_), options, nullptr, false);
  options.createDesktopShortcut = false;  // after the copy: the tasks do not see it
  std::shared_ptr<InstallInfo> seen;
  bool desktop = false;
  tasks.AddTask(
      [&](const InstallContext&, std::shared_ptr<CInstallConfig> config, std::shared_ptr<InstallInfo> info,
          const ProgressCallback&, int, int) {
        desktop = config->createDesktopShortcut;
        config->createStartMenuFolder = true;  // seen by the runner and the later tasks
        seen = info;
        return InstallResult{};
      },
      nullptr, 0, 0);
  EXPECT_EQ(tasks.RunAllTasksSync().code, 0);
  EXPECT_TRUE(desktop);
  EXPECT_TRUE(tasks.GetConfig()->createStartMenuFolder);
  ASSERT_TRUE(seen);
  const std::wstring dir = options.installDir;
  EXPECT_EQ(seen->installDir, dir);
  EXPECT_EQ(seen->installKind, "install_cur_cover");
  EXPECT_EQ(seen->versionDir, dir + L"\\app");
  EXPECT_EQ(seen->versionIniPath, dir + L"\\KestroDesk.ini");
  EXPECT_EQ(seen->launcherPath, dir + L"\\KestroDesk.exe");
  EXPECT_EQ(seen->uninstallerPath, dir + L"\\uninstall.exe");
  EXPECT_EQ(seen->iconPath, dir + L"\\icon.ico");
  EXPECT_EQ(seen->mainExePath, dir + L"\\app\\KestroDesk.exe");
  EXPECT_EQ(seen->backupDir, dir + L"\\app.todelete");
  EXPECT_TRUE(seen->packagePath.empty());

  // A folder that does not exist yet is made, and without a version folder the kind is "new".
  CInstallConfig fresh;
  fresh.installDir = scratch_ / L"fresh\\deeper";
  CInstallTasks second(MakeInstallContext(app_), fresh, nullptr, false);
  EXPECT_TRUE(std::filesystem::is_directory(fresh.installDir));
  EXPECT_EQ(second.GetInfo()->installKind, "install_cur_new");
}

}  // namespace

namespace {

// A task that records the file as it is in the install journal and then writes its own number
// into it; a failing task changes nothing.
// The file is the install's version file: the journal puts back only the install's own entries.
InstallTaskFn RecordingTask(Journal& journal, int id, int code) {
  return [&journal, id, code](const InstallContext&, std::shared_ptr<CInstallConfig>,
                              std::shared_ptr<InstallInfo> info, const ProgressCallback&, int, int) {
    std::lock_guard<std::mutex> lock(journal.mutex);
    journal.ran.push_back(id);
    if (code == 0) {
      ProjUtils::SavedInstallEntries before;
      before.files.push_back(ProjUtils::SaveFile(info->versionIniPath));
      if (!info->journal->RecordSaved(L" change", before)) return InstallResult{static_cast<InstallStateCode>(-1), L"journal"};
      Utils::WriteWholeFile(info->versionIniPath, std::to_string(id), false);
    }
    return InstallResult{static_cast<InstallStateCode>(code), L""};
  };
}

}  // namespace

// A failing task makes the runner take back every recorded change, newest first, before the
// result goes out (the file is as it was before the first task, and taken back oldest first it
// would hold the first task's number); after the last task succeeded the changes stay. Either
// way the journal is gone from the install folder. The same in both modes.
TEST_F(InstallTasksTest, AFailureTakesBackTheRecordedChangesNewestFirst) {
  const struct {
    std::vector<int> codes;
    const char* content;  // the file's content after the run; nullptr: no file
  } cases[] = {
      {{0, 0, 0}, "3"},
      {{0, 0, -9993}, nullptr},
      {{-9995, 0, 0}, nullptr},
  };
  for (const bool windowMode : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << (windowMode ? "window mode, " : "sync, ") << c.codes.back());
      Journal journal;
      const std::wstring file = scratch_ / L"install\\KestroDesk.ini";
      DeleteFileW(file.c_str());
      const auto content = [&file] {
        std::string bytes;
        return Utils::ReadWholeFile(file, bytes) < 0 ? std::string("no file") : bytes;
      };
      std::string atCompletion;
      std::unique_ptr<CInstallTasks> tasks;
      tasks = std::make_unique<CInstallTasks>(
          MakeInstallContext(app_), Options(),
          [&](int code, const std::wstring& message) {
            std::lock_guard<std::mutex> lock(journal.mutex);
            journal.done.push_back({code, message});
            atCompletion = content();
            if (windowMode && code == 0 && tasks->HasTasks()) tasks->RunNext();
            journal.changed.notify_all();
          },
          windowMode);
      for (size_t i = 0; i < c.codes.size(); ++i)
        tasks->AddTask(RecordingTask(journal, static_cast<int>(i) + 1, c.codes[i]), nullptr, 0, 0);
      size_t expectedResults = 0;
      for (int code : c.codes) {
        ++expectedResults;
        if (code != 0) break;
      }
      if (windowMode) {
        tasks->RunNext();
        journal.WaitForDone(expectedResults);
        tasks->Stop();
      } else {
        tasks->RunAllTasksSync();
      }
      const std::string expected = c.content ? c.content : "no file";
      EXPECT_EQ(content(), expected);
      if (windowMode) {
        EXPECT_EQ(atCompletion, expected);  // settled before the window hears
      }
      EXPECT_FALSE(std::filesystem::exists(scratch_ / L"install\\install.journal"));
      EXPECT_FALSE(std::filesystem::exists(scratch_ / L"install\\install.journal.saved"));
    }
  }
}
