/*
 * Picks the log line by value alone: negative is a failure, exactly 100 is success, and anything
 * else, zero included, is progress.
 */
#include "foundation/archive/LogCallback.h"

#include "foundation/logging/Logger.h"

namespace Utils {

void _LogCallback::operator()(int value, const std::wstring& message) const {
  if (value < 0) {
    LogError(L"InstallUtils::%s failed, %s", name_.c_str(), message.c_str());
  } else if (value == 100) {
    LogInfo(L"InstallUtils::%s success, %s", name_.c_str(), message.c_str());
  } else {
    LogInfo(L"InstallUtils::%s progress %d, %s", name_.c_str(), value, message.c_str());
  }
}

}  // namespace Utils
