// Runs the blocking calls of one request attempt on a worker thread of the attempt's own, so that
// the attempt ends at its deadline however long the platform waits inside one call (some wait per
// socket read, and a server that sends a byte now and then never lets such a call end). A call
// that outlives its deadline is left to end on its own: it must own everything it touches (capture
// handles and shared buffers by value). One caller thread; once a call was left, every later call
// fails at once.
#pragma once
#include <chrono>
#include <functional>
#include <memory>

class BoundedCalls {
 public:
  using Clock = std::chrono::steady_clock;

  BoundedCalls();
  // The worker ends after its current call; a worker that was left ends when its call returns.
  ~BoundedCalls();
  BoundedCalls(const BoundedCalls&) = delete;
  BoundedCalls& operator=(const BoundedCalls&) = delete;

  // Runs <call> on the worker and waits until it returned or <deadline> passed; false when the
  // deadline passed first (or a call was left before).
  bool Run(std::function<void()> call, Clock::time_point deadline);
  bool LeftACall() const { return left_; }

 private:
  struct State;
  // The worker's loop: it takes each call in turn until it is told to stop.
  static void Serve(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
  bool left_ = false;
};
