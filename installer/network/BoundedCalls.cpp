#include "installer/network/BoundedCalls.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

struct BoundedCalls::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> call;
  bool pending = false;
  bool returned = false;
  bool stop = false;
};

void BoundedCalls::Serve(const std::shared_ptr<State>& state) {
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return state->pending || state->stop; });
    if (!state->pending) return;
    std::function<void()> call = std::move(state->call);
    state->pending = false;
    lock.unlock();
    call();
    call = nullptr;  // what it captured goes before the caller hears of the end
    lock.lock();
    state->returned = true;
    state->changed.notify_all();
  }
}

BoundedCalls::BoundedCalls() : state_(std::make_shared<State>()) {
  // The worker holds the state too, so a worker that was left never touches freed memory.
  std::thread([state = state_] { Serve(state); }).detach();
}

BoundedCalls::~BoundedCalls() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->stop = true;
  state_->changed.notify_all();
}

bool BoundedCalls::Run(std::function<void()> call, Clock::time_point deadline) {
  if (left_) return false;
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->call = std::move(call);
  state_->pending = true;
  state_->returned = false;
  state_->changed.notify_all();
  if (state_->changed.wait_until(lock, deadline, [&] { return state_->returned; })) return true;
  // A call that was not taken yet is dropped; one that runs ends on its own, and the worker with it.
  state_->pending = false;
  state_->call = nullptr;
  state_->stop = true;
  left_ = true;
  return false;
}
