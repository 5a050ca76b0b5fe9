// A lock that serialises the work of every process of the user on one store file: a named
// mutex named after the file's path (any case) and what the lock is for. The owner holds it on
// one thread for one read-modify-write or one upload; released when the owner goes.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "foundation/base/ScopedHandle.h"
#include "telemetry/base/ClientError.h"

namespace telemetry {

// Long enough for a whole store file to be read and written by the other process.
inline constexpr std::chrono::milliseconds kStoreFileLockLimit{2000};

class StoreFileLock {
 public:
  // Waits at most <limit>; an IoError (ERROR_TIMEOUT when another process kept it) otherwise.
  static Result<StoreFileLock> acquire(const std::string& path, std::string_view purpose,
                                       std::chrono::milliseconds limit);
  StoreFileLock(StoreFileLock&&) = default;
  StoreFileLock& operator=(StoreFileLock&&) = delete;
  ~StoreFileLock();

  // The mutex name for <path> and <purpose>: the same for every spelling of the path's case.
  static std::wstring name_for(const std::string& path, std::string_view purpose);

 private:
  explicit StoreFileLock(UniqueHandle mutex) : mutex_(std::move(mutex)) {}
  UniqueHandle mutex_;
};

}  // namespace telemetry
