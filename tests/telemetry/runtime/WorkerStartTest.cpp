// Starting the client's runtime through its statics: one builder thread per start, its name,
// a failed build, the handle, the start thread and the stop at shutdown. The statics belong to
// the process, so each test leaves them as it found them.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>


#include "tests/telemetry/ClientThreads.h"
#include "tests/telemetry/TestSync.h"
#include "telemetry/api/StartSequence.h"
#include "telemetry/runtime/NamedThread.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/runtime/WorkerSlot.h"
#include "telemetry/state/DeviceIds.h"
#include "telemetry/state/HeaderRecord.h"

namespace {

// Starts every test with no runtime and the default runtime options, and ends it that way.
// The runtime stops as the client's shutdown stops it (its tasks waiting for a device id then
// give up), and the test goes on once every client thread, detached ones too, has ended.
class WorkerStartTest : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    telemetry::set_runtime_options_for_test({});
    EXPECT_FALSE(telemetry::shutdown_worker_runtime().has_value());
    telemetry::wake_device_id_waiters_for_stop();
    telemetry_test::WaitForClientThreadsToEnd();
    telemetry::statics::WORKER_STARTED.store(false);
    telemetry::statics::INITED.store(false);
    telemetry::statics::START_FN_STARTED.store(false);
  }
  static std::wstring builder_of_current_runtime() {
    std::wstring name;
    auto slot = telemetry::statics::WORKER_RUNTIME.lock();
    if (slot && **slot) name = (**slot)->built_by();
    return name;
  }
};

// The counter that ends a builder name.
int counter_of(const std::wstring& name) {
  const std::wstring prefix = L"vintrel-worker-";
  if (name.rfind(prefix, 0) != 0) return -1;
  return std::stoi(name.substr(prefix.size()));
}

}  // namespace

TEST_F(WorkerStartTest, OneBuilderThreadPerStartNamedWithTheNextCounter) {
  ASSERT_FALSE(telemetry::launch_worker_runtime().has_value());
  const std::wstring first = builder_of_current_runtime();
  const int counter = counter_of(first);
  ASSERT_GE(counter, 0) << "the runtime was not built on a named builder thread";
  EXPECT_TRUE(telemetry::statics::WORKER_STARTED.load());

  // A second launch finds the runtime started and makes no builder thread.
  ASSERT_FALSE(telemetry::launch_worker_runtime().has_value());
  EXPECT_EQ(builder_of_current_runtime(), first);

  // After the stop, the next builder carries the next counter: the second launch made none.
  ASSERT_FALSE(telemetry::shutdown_worker_runtime().has_value());
  EXPECT_FALSE(telemetry::statics::WORKER_STARTED.load());
  EXPECT_EQ(telemetry::get_worker_handle().error().text(), "error msg: WORKER_RUNTIME not set");
  ASSERT_FALSE(telemetry::launch_worker_runtime().has_value());
  EXPECT_EQ(builder_of_current_runtime(), telemetry::builder_thread_name(static_cast<uint8_t>(counter + 1)));
}

TEST_F(WorkerStartTest, BuilderNamesEndInTheEightBitCounter) {
  const std::pair<uint8_t, const wchar_t*> cases[] = {
      {0, L"vintrel-worker-0"}, {1, L"vintrel-worker-1"}, {255, L"vintrel-worker-255"}};
  for (const auto& [counter, name] : cases) EXPECT_EQ(telemetry::builder_thread_name(counter), name);
  EXPECT_EQ(telemetry::builder_thread_name(static_cast<uint8_t>(256)), L"vintrel-worker-0");
}

TEST_F(WorkerStartTest, TasksOnTheHandleRunOnTheRuntimesWorkers) {
  ASSERT_FALSE(telemetry::launch_worker_runtime().has_value());
  auto handle = telemetry::get_worker_handle();
  ASSERT_TRUE(handle.ok()) << handle.error().text();
  // Shared with the tasks: the runtime stops without waiting for its threads.
  struct Seen {
    std::wstring task_thread, blocking_thread;
    telemetry_test::CountDown done{2};
  };
  auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(handle.value().spawn([seen] {
    seen->task_thread = telemetry::current_thread_name();
    seen->done.count_down();
  }));
  ASSERT_TRUE(handle.value().spawn_blocking([seen] {
    seen->blocking_thread = telemetry::current_thread_name();
    seen->done.count_down();
  }));
  seen->done.wait();
  EXPECT_EQ(seen->task_thread, L"telemetry-worker");
  EXPECT_EQ(seen->blocking_thread, L"telemetry-blocking");
}

TEST_F(WorkerStartTest, AFailedBuildLeavesTheFlagSetAndNoRuntime) {
  telemetry::set_runtime_options_for_test({0, 0});
  EXPECT_FALSE(telemetry::launch_worker_runtime().has_value()) << "the builder drops its failure";
  EXPECT_TRUE(telemetry::statics::WORKER_STARTED.load());
  const auto handle = telemetry::get_worker_handle();
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().text(), "error msg: WORKER_RUNTIME not set");
  // A later launch does not try again until a shutdown clears the flag.
  telemetry::set_runtime_options_for_test({});
  EXPECT_FALSE(telemetry::launch_worker_runtime().has_value());
  EXPECT_FALSE(telemetry::get_worker_handle().ok());
}

TEST_F(WorkerStartTest, TheStartThreadRunsOnlyOnceTheClientIsInitialised) {
  telemetry::spawn_start_thread();
  EXPECT_FALSE(telemetry::statics::START_FN_STARTED.load()) << "not initialised: no start thread";

  // Members the header holds are not queried: no management command runs.
  for (const char* member : {"pc_uuid", "pc_serial", "device_model", "device_brand", "os_version"})
    telemetry::header_set(member, nlohmann::json(std::string("test-") + member));
  telemetry::header_set("mem_total", nlohmann::json(uint64_t{1024}));
  telemetry::statics::INITED.store(true);
  telemetry::spawn_start_thread();
  EXPECT_TRUE(telemetry::statics::START_FN_STARTED.load());
  // The start thread launches the runtime; the test's own timeout bounds the wait.
  // The flag is set once the builder thread has ended, after it stored the runtime.
  while (!telemetry::statics::WORKER_STARTED.load()) Sleep(5);
  EXPECT_TRUE(telemetry::get_worker_handle().ok());
  const std::wstring built_by = builder_of_current_runtime();
  EXPECT_GE(counter_of(built_by), 0);

  // Started once per start: a second call makes no thread and no runtime.
  telemetry::spawn_start_thread();
  Sleep(0);
  EXPECT_EQ(builder_of_current_runtime(), built_by);
  // The sequence ends by handing its two long tasks (the log settings and the sender, both
  // waiting for a device id) to the blocking pool.
  const auto handle = telemetry::get_worker_handle();
  ASSERT_TRUE(handle.ok());
  while (handle.value().blocking_threads() < 2) Sleep(5);
}
