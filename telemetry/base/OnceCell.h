// A cell that is filled at most once and then read without a lock for the rest of the process.
// Any thread may set or read it; the first set wins and later ones are refused.
#pragma once
#include <atomic>
#include <utility>

namespace telemetry {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;
  // Cells live as long as the process: the value is never freed, so readers never race a free.
  ~OnceCell() = default;

  // False when the cell was already filled; the value is then dropped.
  bool set(T value) {
    T* fresh = new T(std::move(value));
    T* expected = nullptr;
    if (value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
  }
  // Null while the cell is empty.
  const T* get() const { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<T*> value_{nullptr};
};

}  // namespace telemetry
