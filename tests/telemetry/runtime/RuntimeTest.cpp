// The worker runtime with real threads: its pool, task order, timers, blocking pool and stop;
// the poisoning locks and the channels its tasks talk through.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/telemetry/TestSync.h"
#include "telemetry/base/PoisonLock.h"
#include "telemetry/runtime/Channel.h"
#include "telemetry/runtime/WakeSignal.h"
#include "telemetry/runtime/WorkerRuntime.h"

using namespace std::chrono_literals;
using telemetry::WorkerRuntime;

namespace {

std::unique_ptr<WorkerRuntime> build(telemetry::RuntimeOptions options = {}) {
  auto built = WorkerRuntime::build(options);
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().text());
  return built.ok() ? std::move(built.value()) : nullptr;
}

// Occupies all eight workers until <gate> lets them go; returns once each one runs. The count
// is shared with the tasks, which may still be leaving count_down when this returns.
template <class Handle>
void HoldEveryWorker(const Handle& handle, telemetry_test::Gate& gate) {
  auto holding = std::make_shared<telemetry_test::CountDown>(8);
  for (int i = 0; i < 8; ++i)
    handle.spawn([holding, &gate] {
      holding->count_down();
      gate.acquire();
    });
  holding->wait();
}

bool thread_ended(DWORD id) {
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
  if (!thread) return true;
  const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended;
}

}  // namespace

TEST(WorkerRuntimeTest, DefaultsAreEightWorkersAndABlockingBoundOf512) {
  const telemetry::RuntimeOptions defaults;
  EXPECT_EQ(defaults.workers, 8u);
  EXPECT_EQ(defaults.max_blocking, 512u);
  auto runtime = build();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->worker_count(), 8u);
}

TEST(WorkerRuntimeTest, EightTasksRunAtOnceOnTheEightWorkers) {
  auto runtime = build();
  ASSERT_TRUE(runtime);
  // Each task waits for all the others: this ends only when eight run side by side.
  telemetry_test::CountDown together(8);
  telemetry_test::CountDown done(8);
  std::mutex mutex;
  std::set<DWORD> seen;
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(runtime->handle().spawn([&] {
      together.arrive_and_wait();
      {
        std::lock_guard<std::mutex> lock(mutex);
        seen.insert(GetCurrentThreadId());
      }
      done.count_down();
    }));
  done.wait();
  const auto ids = runtime->worker_thread_ids();
  EXPECT_EQ(seen, std::set<DWORD>(ids.begin(), ids.end()));
  EXPECT_EQ(seen.size(), 8u);
  runtime->shutdown();  // joins the threads before the locals they use go
}

TEST(WorkerRuntimeTest, ManyTasksAllRunAndAThrowingTaskKeepsItsWorker) {
  auto runtime = build();
  ASSERT_TRUE(runtime);
  const auto handle = runtime->handle();
  for (int i = 0; i < 8; ++i) handle.spawn([] { throw std::runtime_error("task fails"); });
  constexpr int kTasks = 500;
  std::atomic<int> ran{0};
  telemetry_test::CountDown done(kTasks);
  for (int i = 0; i < kTasks; ++i)
    ASSERT_TRUE(handle.spawn([&] {
      ran.fetch_add(1);
      done.count_down();
    }));
  done.wait();
  EXPECT_EQ(ran.load(), kTasks);
  // All eight workers still serve after the throwing tasks.
  telemetry_test::CountDown together(8);
  for (int i = 0; i < 8; ++i) handle.spawn([&] { together.arrive_and_wait(); });
  together.wait();
  runtime->shutdown();  // joins the threads before the locals they use go
}

TEST(WorkerRuntimeTest, TimersFireInDeadlineOrder) {
  auto runtime = build();
  ASSERT_TRUE(runtime);
  const auto handle = runtime->handle();
  // All eight workers held; then one is let go, so the timers run one after the other on it
  // and the order seen is the order the runtime chose.
  telemetry_test::Gate gate;
  HoldEveryWorker(handle, gate);

  struct Timer {
    int id;
    std::chrono::milliseconds delay;
  };
  const Timer timers[] = {{0, 30ms}, {1, 10ms}, {2, 20ms}, {3, 0ms}, {4, 10ms}, {5, 5ms}};
  std::mutex mutex;
  std::vector<int> order;
  telemetry_test::CountDown fired(static_cast<int>(std::size(timers)));
  for (const Timer& timer : timers)
    ASSERT_TRUE(handle.spawn_after(timer.delay, [&, id = timer.id] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(id);
      }
      fired.count_down();
    }));
  gate.release(1);
  fired.wait();
  gate.release(7);
  EXPECT_EQ(order, (std::vector<int>{3, 5, 1, 4, 2, 0})) << "equal deadlines keep the order they were set";
  runtime->shutdown();  // joins the threads before the locals they use go
}

TEST(WorkerRuntimeTest, BlockingPoolStopsAtItsBoundAndQueuesTheRest) {
  auto runtime = build({2, 3});
  ASSERT_TRUE(runtime);
  const auto handle = runtime->handle();
  telemetry_test::Gate gate;
  telemetry_test::Counter started;
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(handle.spawn_blocking([&] {
      started.add();
      gate.acquire();
    }));
  started.wait_for(3);
  EXPECT_EQ(handle.blocking_threads(), 3u);
  EXPECT_EQ(handle.queued_blocking(), 1u) << "the fourth waits for a thread";
  gate.release(1);
  started.wait_for(4);
  EXPECT_EQ(handle.blocking_threads(), 3u) << "a freed thread takes the queued task";
  EXPECT_EQ(handle.queued_blocking(), 0u);
  gate.release(3);
  runtime->shutdown();  // joins the threads before the locals they use go
}

TEST(WorkerRuntimeTest, BlockingTasksRunWhileEveryWorkerIsBusy) {
  auto runtime = build();
  ASSERT_TRUE(runtime);
  const auto handle = runtime->handle();
  telemetry_test::Gate gate;
  HoldEveryWorker(handle, gate);
  telemetry_test::CountDown ran(1);
  ASSERT_TRUE(handle.spawn_blocking([&] { ran.count_down(); }));
  ran.wait();
  gate.release(8);
  runtime->shutdown();  // joins the threads before the locals they use go
}

TEST(WorkerRuntimeTest, ShutdownWaitsForRunningTasksAndDropsTheRest) {
  auto runtime = build({1, 2});
  ASSERT_TRUE(runtime);
  const auto handle = runtime->handle();
  const auto ids = runtime->worker_thread_ids();
  telemetry_test::Gate gate;
  telemetry_test::CountDown running(2);
  std::atomic<int> finished{0};
  auto slow = [&] {
    running.count_down();
    gate.acquire();
    Sleep(50);  // a join that did not wait would read the count before this ends
    finished.fetch_add(1);
  };
  ASSERT_TRUE(handle.spawn(slow));
  ASSERT_TRUE(handle.spawn_blocking(slow));
  running.wait();
  // Queued behind the busy worker and on a far timer: at the stop what they hold is freed,
  // whether they ran or not.
  auto held = std::make_shared<int>(1);
  ASSERT_TRUE(handle.spawn([held] {}));
  ASSERT_TRUE(handle.spawn_after(1h, [held] {}));
  EXPECT_EQ(held.use_count(), 3);

  gate.release(2);
  runtime->shutdown();
  EXPECT_EQ(finished.load(), 2);
  EXPECT_EQ(held.use_count(), 1);
  for (const DWORD id : ids) EXPECT_TRUE(thread_ended(id));
  EXPECT_FALSE(handle.spawn([] {}));
  EXPECT_FALSE(handle.spawn_blocking([] {}));
  EXPECT_FALSE(handle.spawn_after(1ms, [] {}));
  EXPECT_TRUE(handle.stopping());
}

TEST(WorkerRuntimeTest, BuildRefusesAnEmptyPool) {
  for (const telemetry::RuntimeOptions options : {telemetry::RuntimeOptions{0, 4}, telemetry::RuntimeOptions{4, 0}}) {
    auto built = WorkerRuntime::build(options);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().kind(), telemetry::ClientError::Kind::StrError);
  }
}

TEST(PoisonLockTest, AHolderLeftByAnExceptionPoisonsTheLock) {
  telemetry::PoisonMutex<int> mutex(1);
  telemetry::PoisonRwLock<int> rw(1);
  telemetry::PoisonRwLock<int> read_only(1);
  auto fail_holding = [](auto take) {
    std::thread([&] {
      try {
        auto guard = take();
        throw std::runtime_error("holder fails");
      } catch (const std::exception&) {
      }
    }).join();
  };
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::function<bool()> usable;
  };
  const Case cases[] = {
      {"mutex", [&] { fail_holding([&] { return mutex.lock(); }); }, [&] { return mutex.lock().has_value(); }},
      {"rw writer", [&] { fail_holding([&] { return rw.write(); }); },
       [&] { return rw.read().has_value() || rw.write().has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.usable());
    c.fail();
    EXPECT_FALSE(c.usable());
  }
  // A reader changes nothing and poisons nothing.
  fail_holding([&] { return read_only.read(); });
  EXPECT_TRUE(read_only.write().has_value());
  // A guard that leaves normally keeps the lock usable, and the change made.
  {
    telemetry::PoisonMutex<int> fine(1);
    { **fine.lock() = 2; }
    ASSERT_TRUE(fine.lock().has_value());
    EXPECT_EQ(**fine.lock(), 2);
  }
}

TEST(ChannelTest, ItemsArriveInOrderAndEitherEndClosesIt) {
  auto [sender, receiver] = telemetry::make_channel<int>();
  std::thread producer([s = sender]() mutable {
    for (int i = 0; i < 100; ++i) s.send(i);
  });
  for (int i = 0; i < 100; ++i) {
    const auto item = receiver.recv();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(*item, i);
  }
  producer.join();
  EXPECT_FALSE(receiver.try_recv().has_value());
  EXPECT_FALSE(receiver.recv_until(std::chrono::steady_clock::now()).has_value());
  EXPECT_FALSE(receiver.closed()) << "one sender is left";
  {
    auto gone = std::move(sender);
    gone.send(7);
  }
  EXPECT_TRUE(receiver.closed());
  EXPECT_EQ(receiver.recv(), 7) << "what was sent before the close still arrives";
  EXPECT_FALSE(receiver.recv().has_value());

  auto [orphan_sender, orphan_receiver] = telemetry::make_channel<int>();
  { auto drop = std::move(orphan_receiver); }
  EXPECT_FALSE(orphan_sender.send(1));
}

TEST(WakeSignalTest, OneStoresAPermitAndWaitersWakesOnlyThoseWaiting) {
  telemetry::WakeSignal signal;
  signal.notify_waiters();  // nobody waits: nothing is kept
  EXPECT_FALSE(signal.wait_until(std::chrono::steady_clock::now()));
  signal.notify_one();
  EXPECT_TRUE(signal.wait_until(std::chrono::steady_clock::now()));
  EXPECT_FALSE(signal.wait_until(std::chrono::steady_clock::now())) << "the permit was used";

  telemetry_test::Counter waiting;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      waiting.add();
      signal.wait();
      woken.fetch_add(1);
    });
  waiting.wait_for(3);
  // The waiters count themselves just before they wait: a broadcast that came between would
  // be lost, so it is repeated until all have woken.
  while (woken.load() < 3) {
    signal.notify_waiters();
    Sleep(1);
  }
  for (auto& waiter : waiters) waiter.join();
}
