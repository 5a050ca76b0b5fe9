// Locks that remember an abnormal end: when a holder's scope (a writer's, for the rw lock) is
// left by an exception, the lock is marked poisoned and every later lock() reports it instead
// of handing out the data, so that each caller decides what a half-done change means for it.
// Any thread; guards belong to the thread that took them.
#pragma once
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace telemetry {

// Ends the process: a broken internal invariant of the client (a poisoned lock where the code
// expects none, a runtime that cannot start a thread) is not something to carry on from.
[[noreturn]] inline void fail_invariant() noexcept { std::abort(); }

namespace detail {
// Marks the lock poisoned when the guard goes while an exception unwinds through its scope.
class PoisonWatch {
 public:
  explicit PoisonWatch(std::atomic<bool>* flag) : flag_(flag), exceptions_(std::uncaught_exceptions()) {}
  PoisonWatch(PoisonWatch&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), exceptions_(other.exceptions_) {}
  PoisonWatch(const PoisonWatch&) = delete;
  PoisonWatch& operator=(const PoisonWatch&) = delete;
  ~PoisonWatch() {
    if (flag_ && std::uncaught_exceptions() > exceptions_) flag_->store(true);
  }

 private:
  std::atomic<bool>* flag_;
  int exceptions_;
};
}  // namespace detail

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class PoisonMutex;
    Guard(std::unique_lock<std::mutex> lock, T* value, std::atomic<bool>* flag)
        : lock_(std::move(lock)), value_(value), watch_(flag) {}
    // Declared in this order so that the poison mark is set before the lock is released.
    std::unique_lock<std::mutex> lock_;
    T* value_;
    detail::PoisonWatch watch_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}

  // The guard, or nothing when the lock is poisoned.
  std::optional<Guard> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_.load()) return std::nullopt;
    return Guard(std::move(lock), &value_, &poisoned_);
  }
  // For callers to whom a poisoned lock is a broken invariant.
  Guard lock_or_die() {
    auto guard = lock();
    if (!guard) fail_invariant();
    return std::move(*guard);
  }
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

template <class T>
class PoisonRwLock {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class PoisonRwLock;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, const T* value)
        : lock_(std::move(lock)), value_(value) {}
    // A reader changes nothing, so a reader that ends abnormally leaves nothing half done.
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };
  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class PoisonRwLock;
    WriteGuard(std::unique_lock<std::shared_mutex> lock, T* value, std::atomic<bool>* flag)
        : lock_(std::move(lock)), value_(value), watch_(flag) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
    detail::PoisonWatch watch_;
  };

  PoisonRwLock() = default;
  explicit PoisonRwLock(T value) : value_(std::move(value)) {}

  std::optional<ReadGuard> read() {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (poisoned_.load()) return std::nullopt;
    return ReadGuard(std::move(lock), &value_);
  }
  std::optional<WriteGuard> write() {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (poisoned_.load()) return std::nullopt;
    return WriteGuard(std::move(lock), &value_, &poisoned_);
  }
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// The data-less kind, for locks that only order callers.
struct NoData {};

}  // namespace telemetry
